/*
 * Tests how the installer asks for download credentials and for consent to a faulty certificate.
 * The credentials form blocks its caller, so a polling timer is started first, and it fills in and
 * closes the form from inside the form's own event loop. The certificate rows instead set a
 * default action or an automatic answer on the message box handler and compare the returned
 * decision. That handler is shared by the whole run, so the order of the rows matters.
 */
#include "installer/interaction/messageboxhandler.h"
#include "installer/questions/networkquestions.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

using Nuvex::MessageBoxHandler;
using Nuvex::NetworkQuestions;

Q_DECLARE_METATYPE(MessageBoxHandler::DefaultAction)

namespace {

// Waits, inside the dialog's own event loop, for the credentials form and hands it over.
void whenFormAppears(QObject *context, std::function<void(QDialog *)> answer)
{
    auto *timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, context, [timer, answer] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(widget);
            if (dialog && dialog->isVisible() && dialog->objectName() == QLatin1String("Dialog")) {
                // The timer stops before the answer runs, because the answer closes the dialog and
                // another tick could answer twice. Deletion is deferred, since this code runs from
                // the timer's own signal.
                timer->stop();
                timer->deleteLater();
                answer(dialog);
                return;
            }
        }
    });
    timer->start();
}

// Gives the cell as (row, column), so x holds the row and y the column. A missing grid or widget
// gives (-1, -1), which matches no expected cell.
QPoint cellOf(QDialog *dialog, const char *name)
{
    auto *layout = dialog->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QWidget *widget = dialog->findChild<QWidget *>(QLatin1String(name));
    if (!layout || !widget)
        return QPoint(-1, -1);
    int row, column, rowSpan, columnSpan;
    layout->getItemPosition(layout->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
    return QPoint(row, column);
}

} // namespace

class tst_NetworkQuestions : public QObject
{
    Q_OBJECT

private slots:
    // The default action outlives a test, so it is set back before each data row. An automatic
    // answer is not undone here.
    void init() { MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser); }

    void downloadCredentials_showsTheFormAndTakesItsEntries_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("rejected") << false;
    }

    void downloadCredentials_showsTheFormAndTakesItsEntries()
    {
        QFETCH(bool, accept);
        QString title, site, prefilled;
        bool passwordHidden = false;
        QList<QPoint> cells;
        // This has to come before downloadCredentials(), which returns only once the form is
        // closed. The answer runs within that call, so the locals captured by reference are still
        // alive.
        whenFormAppears(this, [&](QDialog *dialog) {
            title = dialog->windowTitle();
            site = dialog->findChild<QLabel *>(QStringLiteral("siteDescription"))->text();
            auto *user = dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"));
            auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
            prefilled = user->text() + QLatin1Char('/') + password->text();
            passwordHidden = password->echoMode() == QLineEdit::Password;
            for (const char *name : { "label", "label_4", "siteDescription", "label_2", "userEdit",
                     "label_3", "passwordEdit", "buttonBox" }) {
                cells.append(cellOf(dialog, name));
            }
            user->setText(QStringLiteral("ali"));
            password->setText(QStringLiteral("sesame"));
            auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        const NetworkQuestions::Credentials answer
            = NetworkQuestions::instance()->downloadCredentials(QStringLiteral("Test area"),
                QStringLiteral("127.0.0.1"), QStringLiteral("old"), QStringLiteral("pass"));
        QCOMPARE(title, QStringLiteral("Http authentication required"));
        QCOMPARE(site, QStringLiteral("Test area at 127.0.0.1"));
        QCOMPARE(prefilled, QStringLiteral("old/pass"));
        QVERIFY(passwordHidden);
        // The cells follow the order of the names above: userEdit is the fifth name and stands in
        // row 2, column 1. None of the named widgets is expected in row 4.
        QCOMPARE(cells,
            QList<QPoint>({ { 0, 0 }, { 1, 0 }, { 1, 1 }, { 2, 0 }, { 2, 1 }, { 3, 0 }, { 3, 1 },
                { 5, 0 } }));
        QCOMPARE(answer.given, accept);
        // After Cancel only the flag is checked; what the other two fields hold then is left open.
        if (accept) {
            QCOMPARE(answer.user, QStringLiteral("ali"));
            QCOMPARE(answer.password, QStringLiteral("sesame"));
        }
    }

    void certificateQuestion_acceptedOnlyByAnAnswerForItsBox_data()
    {
        QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<bool>("accepted");
        // Neither default action may pass for consent to a certificate: without an answer for this
        // very box the result has to be false.
        QTest::newRow("accept messages") << MessageBoxHandler::Accept << false << false;
        QTest::newRow("default answer") << MessageBoxHandler::AcceptDefault << false << false;
        // Comes last: an automatic answer stays for the rest of the run.
        QTest::newRow("answer for the box") << MessageBoxHandler::Accept << true << true;
    }

    void certificateQuestion_acceptedOnlyByAnAnswerForItsBox()
    {
        QFETCH(MessageBoxHandler::DefaultAction, action);
        QFETCH(bool, answerYes);
        QFETCH(bool, accepted);
        MessageBoxHandler::instance()->setDefaultAction(action);
        if (answerYes) {
            MessageBoxHandler::instance()->setAutomaticAnswer(
                QStringLiteral("SecureConnectionFailed"), QMessageBox::Yes);
        }
        QCOMPARE(NetworkQuestions::instance()->acceptCertificateErrors(
                     QUrl(QStringLiteral("https://127.0.0.1:8443/file")),
                     { QStringLiteral("The certificate is self-signed, and untrusted") }),
            accepted);
    }
};

QTEST_MAIN(tst_NetworkQuestions)

#include "tst_networkquestions.moc"
