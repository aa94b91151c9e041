#pragma once

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QByteArray>
#include <QString>

namespace Nuvex {

// Every question, warning and error of the system goes through this one object. Each box has
// a fixed identifier, so that unattended runs and scripts can answer it: per identifier (an
// automatic answer) or for all boxes (a default action). Otherwise the box is shown in a widget
// application, or answered on standard input in a console process.
class MessageBoxHandler : public QObject
{
    Q_OBJECT

public:
    enum DefaultAction { AskUser = 0, Accept = 1, Reject = 2, AcceptDefault = 3 };
    Q_ENUM(DefaultAction)

    enum MessageType { Critical = 0, Information = 1, Question = 2, Warning = 3 };
    Q_ENUM(MessageType)

    ~MessageBoxHandler() override;

    static MessageBoxHandler *instance();
    static QWidget *currentBestSuitParent();

    DefaultAction defaultAction() const { return m_defaultAction; }
    void setDefaultAction(DefaultAction defaultAction);
    void setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton answer);
    void clearAutomaticAnswer(const QString &identifier);

    // Whether the last box was answered by a person (in its window or on the terminal), not by
    // an automatic answer, a default action or the end of input.
    bool lastAnswerGivenByUser() const { return m_lastAnswerGivenByUser; }
    // Whether the last box's answer was chosen for it: by a person, or by an automatic answer
    // given for its identifier. A default action, the end of input, a stop signal and the bound
    // on automatic retries only pick an answer where nobody chose one.
    bool lastAnswerChosen() const { return m_lastAnswerChosen; }

    // The accept preference for automatic answers; the reject preference is its reverse.
    static QList<QMessageBox::StandardButton> orderedButtons();

    static QMessageBox::StandardButton critical(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton question(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);

    // The forms that scripts call; button values are those of QMessageBox::StandardButton.
    Q_INVOKABLE int critical(const QString &identifier, const QString &title, const QString &text,
        int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);
    Q_INVOKABLE int information(const QString &identifier, const QString &title,
        const QString &text, int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);
    Q_INVOKABLE int question(const QString &identifier, const QString &title, const QString &text,
        int buttons = QMessageBox::Yes | QMessageBox::No, int button = QMessageBox::NoButton);
    Q_INVOKABLE int warning(const QString &identifier, const QString &title, const QString &text,
        int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);

private slots:
    virtual void deleteLater();

private:
    explicit MessageBoxHandler(QObject *parent);

    QMessageBox::StandardButton showMessageBox(MessageType messageType, QWidget *parent,
        const QString &identifier, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button);
    QMessageBox::StandardButton autoReply(QMessageBox::StandardButtons buttons) const;
    QString availableAnswerOptions(QMessageBox::StandardButtons buttons) const;

    enum class ReadResult { Answered, Invalid, EndOfInput, Stopped };
    ReadResult readAnswerLine(QByteArray *line);
    ReadResult askAnswerFromUser(
        QMessageBox::StandardButton &button, QMessageBox::StandardButtons buttons);
    QMessageBox::StandardButton boundedRetry(const QString &identifier, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton answer);

    DefaultAction m_defaultAction = AskUser;
    QList<QMessageBox::StandardButton> m_buttonOrder;
    QHash<QString, QMessageBox::StandardButton> m_automaticAnswers;

    // Consecutive automatic Retry answers given to the same box (identifier and text).
    QString m_retryBox;
    int m_automaticRetries = 0;

    // The boxes are answered by default because the output is not on a terminal.
    bool m_answeredUnattended = false;

    bool m_lastAnswerGivenByUser = false;
    bool m_lastAnswerChosen = false;

    // Standard input read ahead of the current answer line, kept for the next question.
    QByteArray m_stdinBuffer;
    // The current line has grown past the length that is looked at; it is dropped to its end.
    bool m_discardingAnswerLine = false;
};

} // namespace Nuvex
