/*
 * Checks which path Nuvex::replaceHighDpiImage leaves in the string it is given when the primary
 * screen has a device pixel ratio of 2. The function edits its argument in place, so the string is
 * set anew before each call. The scale factor has to be in the environment before QGuiApplication
 * is built, since Qt reads it at start-up.
 */
#include "installer/system/fileutils.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"

using TestFiles::writeFile;

class tst_HighDpiImage : public QObject
{
    Q_OBJECT

private slots:
    void replaceHighDpiImage_prefersDoubleSizeImageBesideIt();
};

void tst_HighDpiImage::replaceHighDpiImage_prefersDoubleSizeImageBesideIt()
{
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    QTemporaryDir temp;
    writeFile(temp.filePath("logo.png"));
    writeFile(temp.filePath("logo@2x.png"));
    writeFile(temp.filePath("banner.large.png"));
    writeFile(temp.filePath("banner@2x.png"));
    writeFile(temp.filePath("plain.png"));

    QString image = temp.filePath("logo.png");
    Nuvex::replaceHighDpiImage(image);
    QCOMPARE(image, temp.filePath("logo@2x.png"));

    // The base name ends at the first dot, the suffix starts after the last one.
    image = temp.filePath("banner.large.png");
    Nuvex::replaceHighDpiImage(image);
    QCOMPARE(image, temp.filePath("banner@2x.png"));

    image = temp.filePath("plain.png");
    Nuvex::replaceHighDpiImage(image);
    QCOMPARE(image, temp.filePath("plain.png"));
}

int main(int argc, char *argv[])
{
    // A screen of device pixel ratio 2 on the offscreen platform.
    qputenv("QT_SCALE_FACTOR", "2");
    QGuiApplication app(argc, argv);
    tst_HighDpiImage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpiimage.moc"
