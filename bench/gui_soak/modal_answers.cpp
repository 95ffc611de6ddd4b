/*
 * Answers modal dialogs while a click runs: a 5 ms timer, running only inside answerDuring(),
 * looks for the active modal widget and answers it by kind. The clicked dialog runs its own event
 * loop, so the timer fires inside it.
 */
#include "bench/gui_soak/modal_answers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "download/download_setup_dialog.h"

ModalAnswers::ModalAnswers()
{
    poll_.setInterval(5);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
        if (QWidget* modal = QApplication::activeModalWidget())
            answer(modal);
    });
}

void ModalAnswers::answerDuring(const std::function<void()>& click, const QString& file, const SetupChange& setup)
{
    file_ = file;
    setup_ = setup;
    poll_.start();
    // The poll is stopped only after click() returns.
    click();
    poll_.stop();
}

void ModalAnswers::answer(QWidget* modal)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        ++messages_[box->text()];
        // A box with no Ok button is accepted directly.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->accept();
    } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
        // An empty file stands for the operator canceling the choice.
        if (file_.isEmpty()) {
            files->reject();
            return;
        }
        files->selectFile(file_);
        static_cast<QDialog*>(files)->accept(); // public there; it checks the chosen file
    } else if (auto* setup = qobject_cast<DownloadSetupDialog*>(modal)) {
        if (setup_)
            setup_(setup);
        setup->accept();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        // Any other dialog is counted and rejected.
        ++unexpected_;
        dialog->reject();
    }
}
