/*
 * Checks a label that shows an image scaled to fit its own size with the proportions kept. The
 * tests build a fresh label, hand it a pixmap painted by quarters() and read back its size rules
 * or, through shownSize(), the scaled copy it shows. The size tests work on a label that is never
 * shown, while the resizing test needs an exposed window so that resize events reach the label at
 * once. Data rows carry the expected numbers, so a new case usually needs only a new row.
 */
#include "artefacts.h"

#include "installer/wizard/ratiolabel.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QtTest>

using Nuvex::AspectRatioLabel;

namespace {

// Four coloured quarters, so a scaled copy shows whether it kept its proportions and detail.
QPixmap quarters(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    // The right and lower parts take the odd pixel, so the whole image is covered: a width of 3
    // splits into 1 and 2. Without this an odd size would leave uninitialised pixels.
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::yellow);
    painter.end();
    return QPixmap::fromImage(image);
}

QSize shownSize(const AspectRatioLabel &label)
{
    // Returns the pixmap by value, so a label without one gives an empty size here instead of a
    // null pointer to test for.
    return label.pixmap(Qt::ReturnByValue).size();
}

} // namespace

class tst_AspectRatioLabel : public QObject
{
    Q_OBJECT

private slots:
    void construction_hasMinimumSizeAndNoScaledContents()
    {
        QWidget parent;
        // Declared after its parent, so it is destroyed first and detaches itself; in the other
        // order the parent would delete an object on the stack.
        AspectRatioLabel label(&parent);
        QCOMPARE(label.parentWidget(), &parent);
        QCOMPARE(label.minimumSize(), QSize(1, 1));
        QVERIFY(!label.hasScaledContents());
        QVERIFY(label.scaledPixmap().isNull());
    }

    void heightForWidth_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("200x100 at 300") << QSize(200, 100) << 300 << 150;
        // 2 * 5 / 3 is 3.33, and the height is cut to 3, not rounded up.
        QTest::newRow("3x2 at 5 truncates") << QSize(3, 2) << 5 << 3;
        QTest::newRow("tall image") << QSize(10, 40) << 25 << 100;
        QTest::newRow("width 0") << QSize(200, 100) << 0 << 0;
        // The product comes first; a 32-bit product of these would overflow.
        QTest::newRow("large product") << QSize(3, 30000) << 100000 << 1000000000;
    }

    void heightForWidth()
    {
        QFETCH(QSize, image);
        QFETCH(int, width);
        QFETCH(int, height);
        AspectRatioLabel label;
        label.resize(50, 50);
        label.setPixmap(quarters(image.width(), image.height()));
        QCOMPARE(label.heightForWidth(width), height);
        // The hint keeps the label's present width of 50 and derives only the height from it; for
        // the 200x100 image that is 50x25.
        QCOMPARE(label.sizeHint(), QSize(50, label.heightForWidth(50)));
    }

    void withoutImage_followsTheLabelsOwnSize()
    {
        AspectRatioLabel label;
        label.resize(123, 45);
        QCOMPARE(label.heightForWidth(300), 45);
        QCOMPARE(label.sizeHint(), QSize(123, 45));
    }

    void nullPixmap_clearsTheImageAndTheSizeRules()
    {
        AspectRatioLabel label;
        label.resize(100, 60);
        label.setPixmap(quarters(200, 100));
        QCOMPARE(label.heightForWidth(300), 150);
        QVERIFY(!shownSize(label).isEmpty());

        label.setPixmap(QPixmap());
        QVERIFY(label.scaledPixmap().isNull());
        QVERIFY(shownSize(label).isEmpty());
        // With the image gone the height no longer depends on the width asked for: it is the
        // label's own 60, where the image gave 150 just before.
        QCOMPARE(label.heightForWidth(300), 60);
        QCOMPARE(label.sizeHint(), QSize(100, 60));

        // A resize without an image shows nothing.
        label.resize(80, 40);
        QVERIFY(shownSize(label).isEmpty());
    }

    void resizing_scalesFromTheSourceEveryTime_data()
    {
        QTest::addColumn<QSize>("labelSize");
        QTest::addColumn<QSize>("shown");
        // The tighter side decides: a height of 100 allows a width of 200 from the 200x100 source,
        // so half of the 400 stays unused.
        QTest::newRow("wide label") << QSize(400, 100) << QSize(200, 100);
        QTest::newRow("narrow label") << QSize(100, 400) << QSize(100, 50);
        // Keeping the proportions would give half a pixel of height; the row expects it to be held
        // at 1, so the copy does not vanish.
        QTest::newRow("squeezed to the minimum") << QSize(1, 1) << QSize(1, 1);
        QTest::newRow("grown again") << QSize(300, 300) << QSize(300, 150);
    }

    void resizing_scalesFromTheSourceEveryTime()
    {
        QFETCH(QSize, labelSize);
        QFETCH(QSize, shown);

        QWidget window;
        auto *label = new AspectRatioLabel(&window);
        window.resize(400, 400);
        label->resize(100, 100);
        const QPixmap source = quarters(200, 100);
        label->setPixmap(source);
        window.show();
        // Resizing a visible widget delivers its resize event at once, so the checks below can
        // read the new copy straight after resize().
        QVERIFY(QTest::qWaitForWindowExposed(&window, Deadline::Hang));

        // Shrink hard first: a label that rescaled its own shown copy would have lost the
        // detail for good.
        label->resize(1, 1);
        QCOMPARE(shownSize(*label), QSize(1, 1));
        label->resize(0, 0); // cannot go under the minimum
        QCOMPARE(label->size(), QSize(1, 1));

        label->resize(labelSize);
        QCOMPARE(label->size(), labelSize);
        QCOMPARE(shownSize(*label), shown);
        QCOMPARE(label->scaledPixmap().size(), shown);

        if (shown.width() >= 100) {
            // Full quality again: the quarters are still clean colours.
            const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
            // The points lie in the middle of the red and yellow quarters, at (50, 25) and (150,
            // 75) for a 200x100 copy, away from the edges where smooth scaling blends colours.
            QCOMPARE(QColor(image.pixel(shown.width() / 4, shown.height() / 4)), QColor(Qt::red));
            QCOMPARE(QColor(image.pixel(shown.width() * 3 / 4, shown.height() * 3 / 4)),
                QColor(Qt::yellow));
        }
        QVERIFY(window.grab().save(
            TestArtefacts::path(QStringLiteral("ratiolabel-%1.png")
                                    .arg(QString::fromLatin1(QTest::currentDataTag())
                                             .replace(QLatin1Char(' '), QLatin1Char('-'))))));
    }

    void setPixmap_isASlot()
    {
        const QMetaObject *meta = &AspectRatioLabel::staticMetaObject;
        // An inherited slot has an index below methodOffset() and a missing one gives -1, so this
        // passes only if the class declares the slot itself.
        QVERIFY(meta->indexOfSlot("setPixmap(QPixmap)") >= meta->methodOffset());
        QVERIFY(meta->indexOfSlot("resizeEvent(QResizeEvent*)") >= meta->methodOffset());
    }
};

QTEST_MAIN(tst_AspectRatioLabel)
#include "tst_ratiolabel.moc"
