#pragma once
// Answers the next message box that a test provokes, from the event loop that
// the box runs, and keeps its title and text for the test to check.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

struct AnsweredBox {
    bool shown = false;
    QString title;
    QString text;
};

inline void AnswerNextMessageBox(AnsweredBox& seen, QMessageBox::StandardButton answer)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, &seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = {true, box->windowTitle(), box->text()};
        poll->stop();
        poll->deleteLater();
        if (QAbstractButton* button = box->button(answer))
            button->click();
        else
            box->accept();
    });
    poll->start();
}
