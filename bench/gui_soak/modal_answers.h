#pragma once
// The operator's answers to the modal dialogs that a click opens: a message
// box is read and confirmed, a file dialog is given the file the operator
// meant to choose, the Setup dialog gets the operator's changes and OK. The
// click runs inside answerDuring(); its dialog is answered from the dialog's
// own event loop.

#include <QMap>
#include <QString>
#include <QTimer>
#include <functional>

class QDialog;
class QWidget;

class ModalAnswers {
public:
    using SetupChange = std::function<void(QDialog* setup)>;

    ModalAnswers();

    // Runs `click`; a file dialog it opens takes `file` (rejected when empty),
    // the Setup dialog gets `setup` and OK.
    void answerDuring(const std::function<void()>& click, const QString& file = {}, const SetupChange& setup = {});

    // Message box texts seen, with how often.
    const QMap<QString, int>& messages() const { return messages_; }
    // Dialogs that no answer fits (closed unanswered).
    int unexpected() const { return unexpected_; }

private:
    void answer(QWidget* modal);

    QTimer poll_;
    QString file_;
    SetupChange setup_;
    QMap<QString, int> messages_;
    int unexpected_ = 0;
};
