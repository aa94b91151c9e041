#include "installer/system/errors.h"
#include "installer/system/sha1.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using Nuvex::Sha1;

// The digests are QCryptographicHash's to the byte, however the data comes in pieces.
class tst_Sha1 : public QObject
{
    Q_OBJECT

private:
    static QByteArray portable(const QByteArray &data)
    {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    }

private slots:
    // The library configured without SHA-1 (only its null provider): the hash fails as an error
    // of the run, with the library's reason, never as a lack of memory. Configured at the
    // library's start, so in a process of its own: this test run again with the variable set.
    void libraryFailure_throwsError()
    {
        if (qEnvironmentVariableIsSet("TST_SHA1_WITHOUT_SHA1")) {
            QString message;
            try {
                Sha1 sha1;
                sha1.addData(QByteArray("abc"));
                sha1.result();
            } catch (const Nuvex::Error &error) {
                message = error.message();
            }
            QVERIFY2(message.startsWith(QLatin1String("Cannot compute a SHA-1 digest: ")),
                qPrintable(message));
            QVERIFY2(message.contains(QLatin1String("unsupported")), qPrintable(message));
            return;
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString config = dir.filePath(QStringLiteral("openssl.cnf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                   "[provider_sect]\nnull = null_sect\n[null_sect]\nactivate = 1\n");
        file.close();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OPENSSL_CONF"), config);
        environment.insert(QStringLiteral("TST_SHA1_WITHOUT_SHA1"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("libraryFailure_throwsError") });
        QVERIFY(child.waitForFinished(-1));
        const QByteArray output = child.readAll();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, output.constData());
        QVERIFY2(
            output.contains("PASS   : tst_Sha1::libraryFailure_throwsError()"), output.constData());
    }

    void knownDigests_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("empty") << QByteArray()
                               << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        QTest::newRow("abc") << QByteArray("abc")
                             << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("two blocks of padding")
            << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
            << QByteArray("84983e441c3bd26ebaae4aa1f95129e5e54670f1");
        QTest::newRow("a million times a")
            << QByteArray(1000000, 'a') << QByteArray("34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    }

    void knownDigests()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, hex);
        Sha1 sha1;
        sha1.addData(data);
        QCOMPARE(sha1.result().toHex(), hex);
        // Asked again, the same digest.
        QCOMPARE(sha1.result().toHex(), hex);
    }

    // Every length around the block and padding boundaries, whole and in two pieces.
    void everyShortLength()
    {
        QRandomGenerator random(7);
        QByteArray data(300, Qt::Uninitialized);
        for (char &c : data)
            c = char(random.bounded(256));
        for (int length = 0; length <= data.size(); ++length) {
            const QByteArray part = data.left(length);
            Sha1 whole;
            whole.addData(part);
            QCOMPARE(whole.result(), portable(part));
            const int cut = length / 3;
            Sha1 pieces;
            pieces.addData(part.constData(), cut);
            pieces.addData(part.constData() + cut, length - cut);
            QCOMPARE(pieces.result(), portable(part));
        }
    }

    // A payload-sized buffer in pieces of random sizes, with a reset in between.
    void largeDataInRandomPieces()
    {
        QRandomGenerator random(11);
        QByteArray data(5 * 1024 * 1024 + 37, Qt::Uninitialized);
        for (char &c : data)
            c = char(random.bounded(256));
        Sha1 sha1;
        sha1.addData("something before the reset", 26);
        sha1.reset();
        qint64 at = 0;
        while (at < data.size()) {
            const qint64 piece = qMin<qint64>(random.bounded(1, 200000), data.size() - at);
            sha1.addData(data.constData() + at, piece);
            at += piece;
        }
        QCOMPARE(sha1.result(), portable(data));
    }
};

QTEST_GUILESS_MAIN(tst_Sha1)
#include "tst_sha1.moc"
