/*
 * Exercises the installer's message box handler from both ends: real boxes that are answered from
 * inside their own event loop, and silent answers taken from a default action or from an answer
 * stored per identifier. The box calls block, so a test that expects a box arms a polling timer
 * first, then makes the call, and checks the recorded findings once it has returned. The tests
 * share one handler instance: the default action is reset before every run, while stored automatic
 * answers persist, so identifiers must not be reused carelessly between tests. The last parts call
 * the handler from a script engine and destroy it to see a fresh one appear.
 */
#include "../../helpers/artefacts.h"
#include "logcapture.h"

#include "installer/interaction/messageboxhandler.h"
#include "installer/system/globals.h"

#include <QApplication>
#include <QDir>
#include <QJSEngine>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using Nuvex::MessageBoxHandler;

// QTest carries table columns as QVariant values, so each enum or flag type used with addColumn
// and QFETCH has to be known to the meta-type system.
Q_DECLARE_METATYPE(MessageBoxHandler::DefaultAction)
Q_DECLARE_METATYPE(MessageBoxHandler::MessageType)
Q_DECLARE_METATYPE(QMessageBox::Icon)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(QMessageBox::StandardButtons)

namespace {

// Goes through the application's top-level widgets and returns the first message box that is on
// screen, or null if there is none. It serves both to find a box to answer and to prove that none
// is left.
QMessageBox *visibleMessageBox()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Waits, inside the box's own event loop, for the box to appear and hands it to the answer.
void whenBoxAppears(QObject *context, std::function<void(QMessageBox *)> answer)
{
    // The context owns the timer. Arm this only ahead of a call that really opens a box: the
    // polling goes on until it finds one, so an unused timer would answer a box belonging to a
    // later test.
    auto *timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, context, [timer, answer] {
        if (QMessageBox *box = visibleMessageBox()) {
            // Stopped before the answer runs, so that events processed during the answer cannot
            // trigger it a second time. Deletion is deferred because the timer's own timeout
            // signal is still being delivered.
            timer->stop();
            timer->deleteLater();
            answer(box);
        }
    });
    timer->start();
}

// Maps a run-time kind to one of the four static calls, which lets a single data table cover them
// all. The parent is always null, so the handler gets no hint about which window to use.
QMessageBox::StandardButton showBox(MessageBoxHandler::MessageType kind, const QString &identifier,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton defaultButton)
{
    switch (kind) {
    case MessageBoxHandler::Critical:
        return MessageBoxHandler::critical(
            nullptr, identifier, title, text, buttons, defaultButton);
    case MessageBoxHandler::Information:
        return MessageBoxHandler::information(
            nullptr, identifier, title, text, buttons, defaultButton);
    case MessageBoxHandler::Question:
        return MessageBoxHandler::question(
            nullptr, identifier, title, text, buttons, defaultButton);
    case MessageBoxHandler::Warning:
        return MessageBoxHandler::warning(nullptr, identifier, title, text, buttons, defaultButton);
    }
    // Reached only by a value outside the four kinds.
    return QMessageBox::NoButton;
}

} // namespace

// QTest runs the slots in declaration order and pairs a test with the slot of the same name ending
// in _data. The test that destroys the shared handler stands last.
class tst_MessageBoxHandler : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void box_showsOfferedButtonsAndAnswersTheClick_data();
    void box_showsOfferedButtonsAndAnswersTheClick();
    void box_closedWithoutButtonAnswersCancel();
    void box_showsNoPasswordOfAUrl();
    void defaultAction_answersWithoutShowingABox_data();
    void defaultAction_answersWithoutShowingABox();
    void automaticAnswer_winsOverAskingAndDefaultAction();
    void defaultAction_neverAcceptsACertificate_data();
    void defaultAction_neverAcceptsACertificate();
    void defaultAction_switchingRebuildsTheOrder();
    void scriptForm_offersThirteenMethodsCallableFromScripts();
    void instance_isNeverADestroyedHandler();
};

void tst_MessageBoxHandler::init()
{
    // Called before every test and every data row. It undoes the default action a previous run
    // left on the shared handler, but does not touch automatic answers.
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser);
}

void tst_MessageBoxHandler::box_showsOfferedButtonsAndAnswersTheClick_data()
{
    QTest::addColumn<MessageBoxHandler::MessageType>("kind");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("defaultButton");
    QTest::addColumn<QMessageBox::Icon>("icon");
    // Differs from defaultButton where the box picks for itself: with Ok as the sole button and
    // NoButton passed, Ok is expected as the default, whereas Yes and No with NoButton passed stay
    // without one.
    QTest::addColumn<QMessageBox::StandardButton>("shownDefault");
    QTest::addColumn<QMessageBox::StandardButton>("click");

    QTest::newRow("overwrite target")
        << MessageBoxHandler::Warning << "OverwriteTargetDirectory"
        << "Warning" << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::NoButton
        << QMessageBox::Warning << QMessageBox::NoButton << QMessageBox::No;
    // The click is Retry while the default is Cancel, so the answer can only match if it comes
    // from the click.
    QTest::newRow("stop processes")
        << MessageBoxHandler::Warning << "stopProcessesForUpdates"
        << "Stop Processes" << (QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel)
        << QMessageBox::Cancel << QMessageBox::Warning << QMessageBox::Cancel << QMessageBox::Retry;
    // A lone button has the enum type, not the flags type of the column, and QTest rejects a
    // mismatching type. The explicit conversion is needed here; combining buttons with | already
    // yields the flags type.
    QTest::newRow("installation error")
        << MessageBoxHandler::Critical << "installationError"
        << "Error" << QMessageBox::StandardButtons(QMessageBox::Ok) << QMessageBox::NoButton
        << QMessageBox::Critical << QMessageBox::Ok << QMessageBox::Ok;
    QTest::newRow("cancel installation")
        << MessageBoxHandler::Question << "cancelInstallation"
        << "Sandrel Question" << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::NoButton
        << QMessageBox::Question << QMessageBox::NoButton << QMessageBox::Yes;
    QTest::newRow("authorization fallback")
        << MessageBoxHandler::Critical << "AuthorizationError"
        << "Cannot get authorization." << (QMessageBox::Abort | QMessageBox::Ok) << QMessageBox::Ok
        << QMessageBox::Critical << QMessageBox::Ok << QMessageBox::Abort;
    QTest::newRow("unable to start")
        << MessageBoxHandler::Information << "UnableToStart"
        << "Unable to start installer" << QMessageBox::StandardButtons(QMessageBox::Ok)
        << QMessageBox::NoButton << QMessageBox::Information << QMessageBox::Ok << QMessageBox::Ok;
}

void tst_MessageBoxHandler::box_showsOfferedButtonsAndAnswersTheClick()
{
    QFETCH(MessageBoxHandler::MessageType, kind);
    QFETCH(QString, identifier);
    QFETCH(QString, title);
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QMessageBox::StandardButton, defaultButton);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QMessageBox::StandardButton, shownDefault);
    QFETCH(QMessageBox::StandardButton, click);

    const QString text = QLatin1String("Something needs an answer.");
    // What the shown box looked like; checked once it is gone, since a failed check inside its
    // event loop would leave it open.
    struct Shown
    {
        // Checked before anything else, since without a box bestParent and box would both be null
        // and compare equal.
        bool seen = false;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        Qt::WindowModality modality = Qt::NonModal;
        Qt::WindowFlags flags;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QWidget *bestParent = nullptr;
        QWidget *box = nullptr;
        bool screenshotSaved = false;
    } shown;
    // Runs while showBox below is still blocked, so the captured locals are alive and the call
    // returns only after this has closed the box.
    whenBoxAppears(this, [&](QMessageBox *box) {
        shown.seen = true;
        shown.buttons = box->standardButtons();
        shown.icon = box->icon();
        shown.title = box->windowTitle();
        shown.text = box->text();
        shown.modality = box->windowModality();
        shown.flags = box->windowFlags();
        shown.defaultButton = box->standardButton(box->defaultButton());
        // Has to be asked while the box is open: the box itself is then expected to be the best
        // parent for a further dialog.
        shown.bestParent = MessageBoxHandler::currentBestSuitParent();
        shown.box = box;
        // The identifier is part of the file name, and it differs in every row, so no row
        // overwrites another's picture.
        shown.screenshotSaved = box->grab().save(
            TestArtefacts::path(QLatin1String("messagebox-") + identifier + QLatin1String(".png")));
        // If the expected button is missing, the box is closed anyway. The test then fails in the
        // comparisons below instead of hanging in the box.
        if (QAbstractButton *button = box->button(click))
            button->click();
        else
            box->done(-1);
    });

    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    const QMessageBox::StandardButton answer
        = showBox(kind, identifier, title, text, buttons, defaultButton);
    QVERIFY(shown.seen);
    QCOMPARE(shown.buttons, buttons);
    QCOMPARE(shown.icon, icon);
    QCOMPARE(shown.title, title);
    QCOMPARE(shown.text, text);
    QCOMPARE(shown.modality, Qt::WindowModal);
    QVERIFY(shown.flags.testFlag(Qt::Dialog));
    QCOMPARE(shown.defaultButton, shownDefault);
    QCOMPARE(shown.bestParent, shown.box);
    QVERIFY(shown.screenshotSaved);
    QCOMPARE(answer, click);
    // Only the start of the first logged line is fixed, for example "installationError : Error :
    // Something needs an answer. " with its trailing space; what follows is left open. With
    // nothing logged, value(0) gives an empty string and the check fails without an out-of-range
    // access.
    QVERIFY2(log.lines().value(0).startsWith(identifier + QLatin1String(" : ") + title
                 + QLatin1String(" : ") + text + QLatin1Char(' ')),
        qPrintable(log.lines().join(QLatin1Char('\n'))));
    QVERIFY(!visibleMessageBox());
}

void tst_MessageBoxHandler::box_closedWithoutButtonAnswersCancel()
{
    // Retry and Ignore both accept; the box has no escape button and its run ends with -1.
    whenBoxAppears(this, [](QMessageBox *box) { box->done(-1); });
    // Cancel is not among the offered buttons and Ignore is the default, so this answer shows that
    // the handler turns the -1 into Cancel by itself.
    QCOMPARE(MessageBoxHandler::warning(nullptr, QLatin1String("installationErrorWithIgnore"),
                 QLatin1String("Installer Error"), QLatin1String("Undo failed"),
                 QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Ignore),
        QMessageBox::Cancel);
}

void tst_MessageBoxHandler::box_showsNoPasswordOfAUrl()
{
    QString shownTitle;
    QString shownText;
    whenBoxAppears(this, [&](QMessageBox *box) {
        shownTitle = box->windowTitle();
        shownText = box->text();
        box->button(QMessageBox::Cancel)->click();
    });
    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    // Both passwords contain characters that could end a naive match early. The title's "t i/t@le"
    // has a space, a slash and an @, so the cut must reach the last @ before the host. The text's
    // password has a space, percent escapes and a second colon. User, host, path and the closing
    // full stop must survive.
    QCOMPARE(MessageBoxHandler::critical(nullptr, QLatin1String("archiveDownloadError"),
                 QLatin1String("ftp://bob:t i/t@le@host"),
                 QLatin1String("Cannot download https://alice:p a%2Fs%40s:w@host/a.7z."),
                 QMessageBox::Retry | QMessageBox::Cancel),
        QMessageBox::Cancel);
    QCOMPARE(shownTitle, QLatin1String("ftp://bob@host"));
    QCOMPARE(shownText, QLatin1String("Cannot download https://alice@host/a.7z."));
    const QString logged = log.lines().join(QLatin1Char('\n'));
    // These fragments begin the two passwords, so even a partly removed password would be noticed
    // in the log.
    QVERIFY2(!logged.contains(QLatin1String("p a")) && !logged.contains(QLatin1String("t i")),
        qPrintable(logged));
}

void tst_MessageBoxHandler::defaultAction_answersWithoutShowingABox_data()
{
    QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
    QTest::addColumn<QMessageBox::StandardButton>("expected");

    QTest::newRow("accept") << MessageBoxHandler::Accept << QMessageBox::Retry;
    QTest::newRow("reject") << MessageBoxHandler::Reject << QMessageBox::Cancel;
    // In a window the default action takes the accept order, not the default button.
    QTest::newRow("accept default") << MessageBoxHandler::AcceptDefault << QMessageBox::Retry;
}

void tst_MessageBoxHandler::defaultAction_answersWithoutShowingABox()
{
    QFETCH(MessageBoxHandler::DefaultAction, action);
    QFETCH(QMessageBox::StandardButton, expected);

    MessageBoxHandler::instance()->setDefaultAction(action);
    bool seen = false;
    // Keeps a wrongly shown box from blocking the run. The flag is needed besides the answer,
    // because a box closed with -1 may also yield Cancel, which is just what the reject row
    // expects.
    QTimer watchdog;
    watchdog.setInterval(10);
    connect(&watchdog, &QTimer::timeout, this, [&seen] {
        if (QMessageBox *box = visibleMessageBox()) {
            seen = true;
            box->done(-1);
        }
    });
    watchdog.start();
    // A separate identifier for each row, none of which has an automatic answer that would take
    // precedence over the action under test.
    const QString identifier
        = QLatin1String("windowDefault_") + QLatin1String(QTest::currentDataTag());
    QCOMPARE(
        MessageBoxHandler::warning(nullptr, identifier, QLatin1String("Installer Error"),
            QLatin1String("Failed"), QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel,
            QMessageBox::Cancel),
        expected);
    QVERIFY(!seen);
}

void tst_MessageBoxHandler::automaticAnswer_winsOverAskingAndDefaultAction()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // The default action is still AskUser from init() here, so only the stored answer can keep the
    // box away.
    handler->setAutomaticAnswer(QLatin1String("TargetDirectoryInUse"), QMessageBox::Ok);
    // No box may appear: with a box the call would wait for a click that never comes.
    QCOMPARE(MessageBoxHandler::critical(nullptr, QLatin1String("TargetDirectoryInUse"),
                 QLatin1String("Error"), QLatin1String("In use")),
        QMessageBox::Ok);

    // Accept alone would choose Retry from these buttons, as the last call of this test shows.
    // Getting Cancel therefore proves that the stored answer comes first.
    handler->setAutomaticAnswer(QLatin1String("DownloadError"), QMessageBox::Cancel);
    handler->setDefaultAction(MessageBoxHandler::Accept);
    QCOMPARE(MessageBoxHandler::critical(nullptr, QLatin1String("DownloadError"),
                 QLatin1String("Download Error"), QLatin1String("Hash"),
                 QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel),
        QMessageBox::Cancel);
    // An identifier without an answer falls back to the default action.
    QCOMPARE(MessageBoxHandler::critical(nullptr, QLatin1String("archiveDownloadError"),
                 QLatin1String("Download Error"), QLatin1String("Gone"),
                 QMessageBox::Retry | QMessageBox::Cancel),
        QMessageBox::Retry);
}

void tst_MessageBoxHandler::defaultAction_neverAcceptsACertificate_data()
{
    QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
    // Zero equals QMessageBox::NoButton and means that the row stores no answer.
    QTest::addColumn<int>("automaticAnswer");
    QTest::addColumn<QMessageBox::StandardButton>("expected");

    QTest::newRow("accept") << MessageBoxHandler::Accept << 0 << QMessageBox::Cancel;
    QTest::newRow("accept default") << MessageBoxHandler::AcceptDefault << 0 << QMessageBox::Cancel;
    QTest::newRow("reject") << MessageBoxHandler::Reject << 0 << QMessageBox::Cancel;
    // An automatic answer stays for the rest of the run: this row comes last.
    QTest::newRow("answer for the box")
        << MessageBoxHandler::Accept << int(QMessageBox::Yes) << QMessageBox::Yes;
}

void tst_MessageBoxHandler::defaultAction_neverAcceptsACertificate()
{
    QFETCH(MessageBoxHandler::DefaultAction, action);
    QFETCH(int, automaticAnswer);
    QFETCH(QMessageBox::StandardButton, expected);

    MessageBoxHandler *handler = MessageBoxHandler::instance();
    handler->setDefaultAction(action);
    if (automaticAnswer) {
        handler->setAutomaticAnswer(
            QLatin1String("SecureConnectionFailed"), QMessageBox::StandardButton(automaticAnswer));
    }
    // Yes is both offered and the default button, yet the first three rows expect Cancel, even
    // under Accept and AcceptDefault. Only an answer stored for this very identifier may yield
    // Yes.
    const QMessageBox::StandardButton answer = MessageBoxHandler::warning(nullptr,
        QLatin1String("SecureConnectionFailed"), QLatin1String("Secure Connection Failed"),
        QLatin1String("There was an error during connection to: https://127.0.0.1/."),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    QCOMPARE(answer, expected);
}

void tst_MessageBoxHandler::defaultAction_switchingRebuildsTheOrder()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    const auto ask = [] {
        return MessageBoxHandler::question(nullptr, QLatin1String("orderCheck"),
            QLatin1String("Question"), QLatin1String("Go on?"));
    };
    handler->setDefaultAction(MessageBoxHandler::Reject);
    QCOMPARE(ask(), QMessageBox::No);
    // Setting the same action again must leave both the action and the resulting answers as they
    // were.
    handler->setDefaultAction(MessageBoxHandler::Reject);
    QCOMPARE(handler->defaultAction(), MessageBoxHandler::Reject);
    QCOMPARE(ask(), QMessageBox::No);
    handler->setDefaultAction(MessageBoxHandler::Accept);
    QCOMPARE(ask(), QMessageBox::Yes);
    // The list is reached through the class and rebuilt on a switch. After going from Reject to
    // Accept it must still hold 18 entries; appending to the old list would give more. In accept
    // order YesToAll leads and NoToAll ends.
    QCOMPARE(MessageBoxHandler::orderedButtons().size(), 18);
    QCOMPARE(MessageBoxHandler::orderedButtons().first(), QMessageBox::YesToAll);
    QCOMPARE(MessageBoxHandler::orderedButtons().last(), QMessageBox::NoToAll);
}

void tst_MessageBoxHandler::scriptForm_offersThirteenMethodsCallableFromScripts()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    const QMetaObject *metaObject = handler->metaObject();
    QStringList signatures;
    // Starting at methodOffset() leaves out inherited methods, so deleteLater() shows up only
    // because the handler declares its own. With four kinds in three forms each, that makes 1 + 4
    // * 3 = 13.
    for (int i = metaObject->methodOffset(); i < metaObject->methodCount(); ++i)
        signatures.append(QString::fromLatin1(metaObject->method(i).methodSignature()));
    QStringList expected { QStringLiteral("deleteLater()") };
    for (const char *kind : { "critical", "information", "question", "warning" }) {
        // Default arguments give a method one meta-object entry per callable form, the longest
        // first. The list comparison depends on that order and on the order of declaration.
        expected << QString::fromLatin1("%1(QString,QString,QString,int,int)").arg(kind)
                 << QString::fromLatin1("%1(QString,QString,QString,int)").arg(kind)
                 << QString::fromLatin1("%1(QString,QString,QString)").arg(kind);
    }
    QCOMPARE(signatures, expected);
    // Offset 0 is deleteLater(), so offset 1 is the five-argument form of critical.
    const QMetaMethod full = metaObject->method(metaObject->methodOffset() + 1);
    QCOMPARE(full.parameterNames(),
        (QList<QByteArray> { "identifier", "title", "text", "buttons", "button" }));

    // Scripts run without anybody to click, so a default action other than AskUser has to be set
    // before evaluating.
    handler->setDefaultAction(MessageBoxHandler::Accept);
    QJSEngine engine;
    // The handler has the application as its parent, which keeps the engine's garbage collector
    // from deleting it.
    engine.globalObject().setProperty(QStringLiteral("QMessageBox"), engine.newQObject(handler));
    const QJSValue three = engine.evaluate(
        QStringLiteral("QMessageBox.question('scriptQuestion', 'Title', 'Text')"));
    QCOMPARE(three.toInt(), int(QMessageBox::Yes));
    // Buttons cross into the script as plain integers. Neither offered button accepts, but Accept
    // still has to pick one of them, and Cancel ranks ahead of Close.
    const QJSValue four = engine.evaluate(
        QString::fromLatin1("QMessageBox.warning('scriptWarning', 'Title', 'Text', %1)")
            .arg(int(QMessageBox::Cancel | QMessageBox::Close)));
    QCOMPARE(four.toInt(), int(QMessageBox::Cancel));
    handler->setDefaultAction(MessageBoxHandler::Reject);
    // Under Reject the answer is Abort, although Ok is passed as the default button.
    const QJSValue five = engine.evaluate(
        QString::fromLatin1("QMessageBox.critical('scriptCritical', 'Title', 'Text', %1, %2)")
            .arg(int(QMessageBox::Ok | QMessageBox::Abort))
            .arg(int(QMessageBox::Ok)));
    QCOMPARE(five.toInt(), int(QMessageBox::Abort));
}

void tst_MessageBoxHandler::instance_isNeverADestroyedHandler()
{
    QPointer<MessageBoxHandler> first = MessageBoxHandler::instance();
    QCOMPARE(first->parent(), QCoreApplication::instance());
    // Invoked by name through the meta-object, the same way a script could reach it.
    QVERIFY(QMetaObject::invokeMethod(first, "deleteLater"));
    // No event loop is running here to carry out the deferred deletion, so it is forced. The
    // QPointer turns null once the handler is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());

    MessageBoxHandler *second = MessageBoxHandler::instance();
    QVERIFY(second);
    // The replacement starts with AskUser, so a default action set on the old handler has to be
    // set again.
    QCOMPARE(second->defaultAction(), MessageBoxHandler::AskUser);
}

// Provides the QApplication that the message boxes need. The moc output is included below because
// the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(tst_MessageBoxHandler)
#include "tst_messageboxhandler.moc"
