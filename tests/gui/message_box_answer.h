#pragma once
// Answers the next message box that a test provokes, from the event loop that
// the box runs, and keeps its title and text for the test to check.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <functional>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

struct AnsweredBox {
    bool shown = false;
    QString title;
    QString text;
};

// Hands the next modal dialog of type `Dialog` to `handle`, which must close it.
template <typename Dialog>
void HandleNextModal(std::function<void(Dialog*)> handle)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, handle] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        handle(dialog);
    });
    poll->start();
}

inline void AnswerNextMessageBox(AnsweredBox& seen, QMessageBox::StandardButton answer)
{
    HandleNextModal<QMessageBox>([&seen, answer](QMessageBox* box) {
        seen = {true, box->windowTitle(), box->text()};
        if (QAbstractButton* button = box->button(answer))
            button->click();
        else
            box->accept();
    });
}
