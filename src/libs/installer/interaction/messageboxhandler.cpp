/*
 * Finds the answer to each question put to it: from an answer set for its identifier, from a
 * default action, from a dialog, or from a line on standard input. The entry points all lead to
 * showMessageBox, which tries these sources in a fixed order and turns to a person only while the
 * default action is AskUser. Answers taken from the settings can pass through boundedRetry, which
 * ends a run of automatic retries. The object keeps the settings, the retry count, unread input
 * and two flags about the last answer between calls, so one question can affect the next.
 */
#include "messageboxhandler.h"

#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "installer/system/stopsignals.h"
#include "installer/system/utils.h"

#include <QApplication>
#include <QMetaEnum>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Nuvex {

namespace {

// Turns null by itself when the object is destroyed, which is how instance() notices that it needs
// a new one.
QPointer<MessageBoxHandler> s_instance;

// The longest answer line that is looked at; the rest of a longer one is read and dropped, so a
// line without end cannot fill the memory.
const int MaxAnswerLineLength = 4096;

QMetaEnum standardButtonEnum()
{
    return QMetaEnum::fromType<QMessageBox::StandardButtons>();
}

// Gives an empty string for a value without a key, such as several buttons combined.
QString buttonName(QMessageBox::StandardButton button)
{
    return QString::fromLatin1(standardButtonEnum().valueToKey(button));
}

// NoButton is 0, so the mask test alone would find it in any set; it is ruled out first.
bool isOffered(QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button)
{
    return button != QMessageBox::NoButton && (buttons & button) == button;
}

// The first offered button of the reject order, Retry left out when asked: an answer that cannot
// start another round of the same failing step.
QMessageBox::StandardButton firstRejectingButton(
    QMessageBox::StandardButtons buttons, bool withoutRetry)
{
    // Works on a reversed copy of the accept order. Retry, Ignore and Cancel together give Cancel;
    // Retry and Ignore give Ignore; Retry alone gives NoButton when it is to be left out.
    QList<QMessageBox::StandardButton> order = MessageBoxHandler::orderedButtons();
    std::reverse(order.begin(), order.end());
    for (const QMessageBox::StandardButton button : qAsConst(order)) {
        if (withoutRetry && button == QMessageBox::Retry)
            continue;
        if (isOffered(buttons, button))
            return button;
    }
    return QMessageBox::NoButton;
}

// Boxes whose acceptance lowers the system's guard: only an answer given for that very box (by
// the user, or automatically for its identifier) may accept them, never a default action.
bool needsExplicitAnswer(const QString &identifier)
{
    return identifier == QLatin1String("SecureConnectionFailed");
}

QMessageBox::StandardButton showNewMessageBox(QWidget *parent, QMessageBox::Icon icon,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton defaultButton)
{
    // Built without buttons: the loop below adds them one at a time, so that it can look at each
    // one's role and choose the default.
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    // Each standard button is a single bit, so doubling the value visits them all, from the lowest
    // to the highest.
    for (uint value = QMessageBox::Ok; value <= QMessageBox::RestoreDefaults; value <<= 1) {
        const auto button = QMessageBox::StandardButton(value);
        if (!isOffered(buttons, button))
            continue;
        QPushButton *pushButton = box.addButton(button);
        // The first match stays the default. The test comes after addButton, since the remaining
        // buttons must still be added.
        if (box.defaultButton())
            continue;
        // Without a requested default, the first button with the accept role is taken. Yes has a
        // role of its own, so a box with just Yes and No gets no default here.
        if ((defaultButton == QMessageBox::NoButton
                && box.buttonRole(pushButton) == QMessageBox::AcceptRole)
            || (defaultButton != QMessageBox::NoButton && button == defaultButton)) {
            box.setDefaultButton(pushButton);
        }
    }

    box.setWindowModality(Qt::WindowModal);
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

QMessageBox::Icon iconOf(MessageBoxHandler::MessageType messageType)
{
    switch (messageType) {
    case MessageBoxHandler::Critical:
        return QMessageBox::Critical;
    case MessageBoxHandler::Information:
        return QMessageBox::Information;
    case MessageBoxHandler::Question:
        return QMessageBox::Question;
    case MessageBoxHandler::Warning:
        return QMessageBox::Warning;
    }
    // A type without a case above gets a box without an icon.
    return QMessageBox::NoIcon;
}

} // namespace

MessageBoxHandler::MessageBoxHandler(QObject *parent)
    : QObject(parent)
{
}

MessageBoxHandler::~MessageBoxHandler() = default;

// Created at the first call and owned by the application object, which deletes it at its own end.
// Callers must not keep the pointer beyond that or after deleteLater().
MessageBoxHandler *MessageBoxHandler::instance()
{
    if (!s_instance)
        s_instance = new MessageBoxHandler(QCoreApplication::instance());
    return s_instance;
}

// An active modal widget comes before the active window, because it blocks input to the windows
// behind it. Null without a QApplication, where no widget can exist.
QWidget *MessageBoxHandler::currentBestSuitParent()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return nullptr;
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

void MessageBoxHandler::setDefaultAction(DefaultAction defaultAction)
{
    // Setting the same action again changes nothing, and so also leaves m_answeredUnattended as it
    // is.
    if (m_defaultAction == defaultAction)
        return;
    m_defaultAction = defaultAction;
    m_answeredUnattended = false;
    // While the user is asked the order stays empty, and autoReply then finds no button. Accept
    // walks the list from its accepting end, Reject from the other: for Yes, No and Cancel they
    // give Yes and No.
    m_buttonOrder.clear();
    if (m_defaultAction != AskUser) {
        m_buttonOrder = orderedButtons();
        if (m_defaultAction == Reject)
            std::reverse(m_buttonOrder.begin(), m_buttonOrder.end());
    }
}

// Replaces an earlier answer for the same identifier. The answer is not compared with a box's
// buttons here; showMessageBox does that when the box comes up, as the set is known only then.
void MessageBoxHandler::setAutomaticAnswer(
    const QString &identifier, QMessageBox::StandardButton answer)
{
    m_automaticAnswers.insert(identifier, answer);
}

// From here on the default action or the user decides about this identifier again.
void MessageBoxHandler::clearAutomaticAnswer(const QString &identifier)
{
    m_automaticAnswers.remove(identifier);
}

// Runs from the most accepting button to the most rejecting one. autoReply and
// firstRejectingButton both take the first offered button of this list or of its reverse, so
// moving an entry changes unattended answers.
QList<QMessageBox::StandardButton> MessageBoxHandler::orderedButtons()
{
    static const QList<QMessageBox::StandardButton> buttons { QMessageBox::YesToAll,
        QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Apply, QMessageBox::SaveAll,
        QMessageBox::Save, QMessageBox::Retry, QMessageBox::Ignore, QMessageBox::Help,
        QMessageBox::RestoreDefaults, QMessageBox::Reset, QMessageBox::Open, QMessageBox::Cancel,
        QMessageBox::Close, QMessageBox::Abort, QMessageBox::Discard, QMessageBox::No,
        QMessageBox::NoToAll };
    return buttons;
}

// The static forms take the parent from the caller and go through the shared instance, so they use
// the same settings and retry count as the int forms below.
QMessageBox::StandardButton MessageBoxHandler::critical(QWidget *parent, const QString &identifier,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button)
{
    return instance()->showMessageBox(Critical, parent, identifier, title, text, buttons, button);
}

QMessageBox::StandardButton MessageBoxHandler::information(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button)
{
    return instance()->showMessageBox(
        Information, parent, identifier, title, text, buttons, button);
}

QMessageBox::StandardButton MessageBoxHandler::question(QWidget *parent, const QString &identifier,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button)
{
    return instance()->showMessageBox(Question, parent, identifier, title, text, buttons, button);
}

QMessageBox::StandardButton MessageBoxHandler::warning(QWidget *parent, const QString &identifier,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button)
{
    return instance()->showMessageBox(Warning, parent, identifier, title, text, buttons, button);
}

// The int forms find a parent themselves and cast both numbers without a check. Bits that name no
// standard button match nothing when an answer is looked for.
int MessageBoxHandler::critical(
    const QString &identifier, const QString &title, const QString &text, int buttons, int button)
{
    return showMessageBox(Critical, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::information(
    const QString &identifier, const QString &title, const QString &text, int buttons, int button)
{
    return showMessageBox(Information, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::question(
    const QString &identifier, const QString &title, const QString &text, int buttons, int button)
{
    return showMessageBox(Question, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::warning(
    const QString &identifier, const QString &title, const QString &text, int buttons, int button)
{
    return showMessageBox(Warning, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

// The object lives on until the event loop deletes it. Until then instance() still returns it;
// afterwards s_instance is null and the next call creates another.
void MessageBoxHandler::deleteLater()
{
    QObject::deleteLater();
}

QString MessageBoxHandler::availableAnswerOptions(QMessageBox::StandardButtons buttons) const
{
    // Each button by its own key: the enumeration's aliases (FirstButton, YesAll, ...) would
    // otherwise stand for some of them.
    QStringList names;
    // Ok and Cancel give "Ok|Cancel": the names follow the bit values, not the accept order.
    for (uint value = QMessageBox::Ok; value <= QMessageBox::RestoreDefaults; value <<= 1) {
        if (buttons & value)
            names.append(buttonName(QMessageBox::StandardButton(value)));
    }
    if (names.size() > 1)
        return names.join(QLatin1Char('|'));
    // With one button, or none, the whole value is looked up. An empty set therefore gives
    // "NoButton" and not an empty text, which matters to the check in showMessageBox before it
    // reads a line.
    if (const char *key = standardButtonEnum().valueToKey(int(buttons)))
        return QString::fromLatin1(key);
    // value(0) gives an empty string when no name was found, where plain indexing would go out of
    // range.
    return names.value(0);
}

// Depends on the order that setDefaultAction built. Retry and Cancel give Retry under Accept and
// Cancel under Reject; an empty order gives NoButton.
QMessageBox::StandardButton MessageBoxHandler::autoReply(QMessageBox::StandardButtons buttons) const
{
    if (buttons == QMessageBox::NoButton)
        return QMessageBox::NoButton;
    for (const QMessageBox::StandardButton button : m_buttonOrder) {
        if (isOffered(buttons, button))
            return button;
    }
    // A set of bits that name no standard button: nothing can answer it.
    return QMessageBox::NoButton;
}

// Looks for a complete line in the buffer first and reads more only when there is none. The buffer
// and the discarding flag are members because one read can bring several lines, and because a call
// can end in the middle of a line.
MessageBoxHandler::ReadResult MessageBoxHandler::readAnswerLine(QByteArray *line)
{
    char chunk[4096];
    forever
    {
        const int end = m_stdinBuffer.indexOf('\n');
        if (end >= 0) {
            *line = m_stdinBuffer.left(end);
            // What follows the line feed stays for the next question: if "Yes" and "No" arrive in
            // one read, this call returns "Yes" and the next one "No".
            m_stdinBuffer.remove(0, end + 1);
            // A line can pass the limit in the same read that brings its line feed: 4000 bytes
            // buffered and 200 more before the line feed make 4200. It has already been removed,
            // so the next call starts behind it.
            return end > MaxAnswerLineLength ? ReadResult::Invalid : ReadResult::Answered;
        }
        if (m_stdinBuffer.size() > MaxAnswerLineLength) {
            m_stdinBuffer.clear();
            // Stays set if a stop signal ends the call, so that a later call goes on dropping the
            // same line and does not take its tail for an answer.
            m_discardingAnswerLine = true;
        }

        // Standard input may be non-blocking (a terminal shared with a parent that made it so):
        // its flags are not ours to change, so wait for input instead of taking "no input yet"
        // for the end of it. A stop signal ends the wait: nobody is to be asked any more.
        if (!StopSignals::waitForInput(STDIN_FILENO))
            return ReadResult::Stopped;
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0)
            return ReadResult::EndOfInput;
        if (n == 0) {
            // The end of input also ends the line that it cuts short.
            if (m_discardingAnswerLine) {
                // The long line ends here without a line feed. It counts as one invalid answer,
                // and the next call reads again and sees the end of input for itself.
                m_discardingAnswerLine = false;
                return ReadResult::Invalid;
            }
            // Text before the end of input is a last line without a line feed and still counts.
            // Clearing the buffer keeps the next call from returning it again.
            if (m_stdinBuffer.isEmpty())
                return ReadResult::EndOfInput;
            *line = m_stdinBuffer;
            m_stdinBuffer.clear();
            return ReadResult::Answered;
        }

        if (!m_discardingAnswerLine) {
            m_stdinBuffer.append(chunk, int(n));
            // Back to the top, where the longer buffer is searched for a line feed and measured
            // again.
            continue;
        }
        const char *const lineFeed = static_cast<const char *>(std::memchr(chunk, '\n', size_t(n)));
        if (!lineFeed)
            continue;
        m_discardingAnswerLine = false;
        m_stdinBuffer.append(lineFeed + 1, int(chunk + n - (lineFeed + 1)));
        return ReadResult::Invalid;
    }
}

// The button is meaningful only when the result is Answered: an existing name that this box does
// not offer is also stored before Invalid is returned.
MessageBoxHandler::ReadResult MessageBoxHandler::askAnswerFromUser(
    QMessageBox::StandardButton &button, QMessageBox::StandardButtons buttons)
{
    QByteArray line;
    const ReadResult result = readAnswerLine(&line);
    if (result != ReadResult::Answered)
        return result;
    // Input with Windows line ends leaves a carriage return, which would make the name unknown.
    if (line.endsWith('\r'))
        line.chop(1);
    // The name is looked up as a C string: a NUL would cut "Yes\0anything" down to "Yes".
    if (line.contains('\0'))
        return ReadResult::Invalid;

    // The user types the bare key, such as "Yes". The lookup is case-sensitive, so "yes" is not an
    // answer.
    const QByteArray key = QByteArray("QMessageBox::") + line;
    bool known = false;
    const int value = standardButtonEnum().keyToValue(key.constData(), &known);
    if (!known)
        return ReadResult::Invalid;
    button = QMessageBox::StandardButton(value);
    // "NoButton" is a known key too; isOffered turns it down along with the buttons this box
    // lacks.
    return isOffered(buttons, button) ? ReadResult::Answered : ReadResult::Invalid;
}

// Lets an automatic Retry through three times in a row for the same box. With Retry and Cancel
// offered, calls one to three return Retry and the fourth returns Cancel. The count then starts
// again at 0, so a fifth call gets Retry once more.
QMessageBox::StandardButton MessageBoxHandler::boundedRetry(const QString &identifier,
    const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton answer)
{
    static const int maximumAutomaticRetries = 3;

    // The text is part of the key, so two different failures under one identifier are counted
    // apart.
    const QString box = identifier + QLatin1Char('\n') + text;
    // Another answer, to whatever box, breaks the run.
    if (answer != QMessageBox::Retry) {
        m_automaticRetries = 0;
        return answer;
    }
    if (box != m_retryBox) {
        m_retryBox = box;
        m_automaticRetries = 0;
    }
    if (m_automaticRetries < maximumAutomaticRetries) {
        ++m_automaticRetries;
        return answer;
    }

    // Can be NoButton when Retry is the only button offered, so callers may get an answer that is
    // not in the set.
    const QMessageBox::StandardButton bounded = firstRejectingButton(buttons, true);
    qCDebug(lcInstallerInstallLog).noquote()
        << "Retry was answered automatically" << maximumAutomaticRetries << "times in a row for"
        << QLatin1Char('"') + identifier + QLatin1Char('"') << "- answering"
        << QLatin1Char('"') + buttonName(bounded) + QLatin1Char('"') << "instead.";
    m_automaticRetries = 0;
    return bounded;
}

// The sources in order: the automatic answer for the identifier, the refusal of boxes that need an
// explicit answer, then a dialog or the default action with a QApplication, and standard input or
// the default action without one.
QMessageBox::StandardButton MessageBoxHandler::showMessageBox(MessageType messageType,
    QWidget *parent, const QString &identifier, const QString &rawTitle, const QString &rawText,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button)
{
    // Texts of boxes often carry URLs (a failed download, a repository).
    const QString title = withoutUrlPasswords(rawTitle);
    const QString text = withoutUrlPasswords(rawText);
    const QString options = availableAnswerOptions(buttons);
    const auto quoted
        = [](const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); };

    qCDebug(lcInstallerInstallLog).noquote()
        << identifier + QLatin1String(" : ") + title + QLatin1String(" : ") + text << options;
    // Both flags are cleared before any way out, so the paths that return without setting them
    // report an answer that nobody chose.
    m_lastAnswerGivenByUser = false;
    m_lastAnswerChosen = false;

    const auto automaticAnswer = m_automaticAnswers.constFind(identifier);
    if (automaticAnswer != m_automaticAnswers.constEnd()) {
        // An answer set for an identifier may name a button this box does not have; it then gives
        // way to the caller's default.
        if (isOffered(buttons, *automaticAnswer)) {
            qCDebug(lcInstallerInstallLog).noquote()
                << "Automatic answer for" << quoted(identifier) + QLatin1Char(':')
                << quoted(buttonName(*automaticAnswer));
            const QMessageBox::StandardButton answer
                = boundedRetry(identifier, text, buttons, *automaticAnswer);
            // False when boundedRetry replaced the configured Retry with another button.
            m_lastAnswerChosen = answer == *automaticAnswer;
            return answer;
        }
        qCDebug(lcInstallerInstallLog).noquote()
            << "Invalid answer" << quoted(buttonName(*automaticAnswer)) << "for"
            << quoted(identifier) + QLatin1String(". Using default value")
            << quoted(buttonName(button)) << "instead.";
        // The caller's default can itself be Retry, so it is counted as well.
        return boundedRetry(identifier, text, buttons, button);
    }

    if (m_defaultAction != AskUser && needsExplicitAnswer(identifier)) {
        const QMessageBox::StandardButton refused = firstRejectingButton(buttons, false);
        qCDebug(lcInstallerInstallLog).noquote()
            << "No explicit answer for" << quoted(identifier) + QLatin1String(". Answer:")
            << quoted(buttonName(refused));
        return refused;
    }

    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        if (m_defaultAction != AskUser)
            return boundedRetry(identifier, text, buttons, autoReply(buttons));
        // A person is answering, so the run of automatic retries is over and a later one gets its
        // full three.
        m_automaticRetries = 0;
        const QMessageBox::StandardButton shown
            = showNewMessageBox(parent, iconOf(messageType), title, text, buttons, button);
        // Set only after the dialog has closed: it runs an event loop, and another box shown in
        // the meantime clears both flags.
        m_lastAnswerGivenByUser = true;
        m_lastAnswerChosen = true;
        return shown;
    }

    // The caller's default remains the answer where no line could answer the box, and under a
    // default action other than Accept and Reject.
    QMessageBox::StandardButton answer = button;
    if (LoggingHandler::instance().outputRedirected() && m_defaultAction == AskUser) {
        // The change outlasts this box: later ones find Reject already set. The flag has to be set
        // after the call, because setDefaultAction clears it when the action changes.
        setDefaultAction(Reject);
        m_answeredUnattended = true;
    }

    if (m_defaultAction == AskUser) {
        m_automaticRetries = 0;
        // Both tests are needed: an empty set has the option text "NoButton", which is not empty,
        // yet holds no button that could be typed.
        if (options.isEmpty() || firstRejectingButton(buttons, false) == QMessageBox::NoButton)
            return answer; // no line could ever answer this box
        forever
        {
            QMessageBox::StandardButton typed = QMessageBox::NoButton;
            const ReadResult result = askAnswerFromUser(typed, buttons);
            if (result == ReadResult::Answered) {
                m_lastAnswerGivenByUser = true;
                m_lastAnswerChosen = true;
                return typed;
            }
            if (result == ReadResult::EndOfInput || result == ReadResult::Stopped) {
                // Nobody is left to answer; the least committing offered choice ends the wait.
                answer = firstRejectingButton(buttons, false);
                const char *reason = result == ReadResult::Stopped ? "Stopped by a signal. Answer:"
                                                                   : "End of input. Answer:";
                qCDebug(lcInstallerInstallLog).noquote() << reason << quoted(buttonName(answer));
                return answer;
            }
            // From a pipe or a file (`yes | installer ...`) the next line would be no better:
            // asked again as long as input comes, the question would never end.
            if (::isatty(STDIN_FILENO) != 1) {
                // One invalid line is enough here; on a terminal the loop asks again.
                answer = firstRejectingButton(buttons, false);
                qCDebug(lcInstallerInstallLog).noquote()
                    << "Invalid answer: the answers are" << options
                    << "- no valid answer from input that is not a terminal. Answer:"
                    << quoted(buttonName(answer));
                return answer;
            }
            qCDebug(lcInstallerInstallLog).noquote()
                << "Invalid answer, please retry: the answers are" << options;
        }
    }

    if (m_defaultAction == Accept || m_defaultAction == Reject)
        answer = autoReply(buttons);
    // Under Accept, a box with Retry and Cancel would get Retry each time its step fails; the
    // limit turns the fourth into Cancel.
    answer = boundedRetry(identifier, text, buttons, answer);
    qCDebug(lcInstallerInstallLog).noquote() << "Answer:" << quoted(buttonName(answer));
    // Still set for later boxes, so each question answered this way logs the option with its own
    // identifier.
    if (m_answeredUnattended) {
        qCDebug(lcInstallerInstallLog).noquote()
            << QStringLiteral("Nobody is asked while the output is not on a terminal: "
                              "--auto-answer %1=<button> answers this question.")
                   .arg(identifier);
    }
    return answer;
}

} // namespace Nuvex
