/*
 * Keeps rich text from loading anything but compiled-in resources, by two routes. Where a widget's
 * document can be replaced, install() swaps in a RepositoryTextDocument, whose loadResource()
 * answers only own names and whose image handler draws only what the document gives out. Elsewhere
 * inertRichText() parses the text in such a document, cuts foreign images and returns the HTML,
 * after a second parse has looked for foreign names left over. Both routes rest on
 * ownResourcePath() as the one test of a name.
 */
#include "repositorytextdocument.h"

#include "installer/system/utils.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFragment>
#include <QTextObjectInterface>
#include <QUrl>
#include <QVector>

#include <algorithm>

namespace Nuvex {

namespace {

// The path of a compiled-in resource, or an empty string for any other name.
QString ownResourcePath(const QUrl &name)
{
    // "qrc:/a.png" becomes ":/a.png", the form QFile opens.
    if (name.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0)
        return QLatin1Char(':') + name.path();
    if (name.scheme().isEmpty() && name.path().startsWith(QLatin1String(":/")))
        return name.path();
    return QString();
}

// Whether any format of the document names a resource that is not compiled in.
bool namesForeignResource(const QTextDocument &document)
{
    const QVector<QTextFormat> formats = document.allFormats();
    return std::any_of(formats.cbegin(), formats.cend(), [](const QTextFormat &format) {
        if (format.isImageFormat()
            && !RepositoryTextDocument::isOwnResource(QUrl(format.toImageFormat().name()))) {
            return true;
        }
        // A background is a property that blocks, frames and table cells can carry as well as
        // text, so it is looked for on each format, whatever its kind.
        return format.hasProperty(QTextFormat::BackgroundImageUrl)
            && !RepositoryTextDocument::isOwnResource(
                QUrl(format.stringProperty(QTextFormat::BackgroundImageUrl)));
    });
}

// Draws the images of a document from its resources only. The toolkit's own image handler,
// when the document gives out nothing for a name, loads the name as a file by itself.
class ResourceImagesOnly : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    explicit ResourceImagesOnly(QObject *parent)
        : QObject(parent)
    {
    }

    QSizeF intrinsicSize(QTextDocument *document, int, const QTextFormat &format) override
    {
        const QTextImageFormat imageFormat = format.toImageFormat();
        const QImage image = resourceImage(document, imageFormat);
        QSizeF size = image.isNull() ? QSizeF(0, 0) : QSizeF(image.size());
        const bool hasWidth = imageFormat.hasProperty(QTextFormat::ImageWidth);
        const bool hasHeight = imageFormat.hasProperty(QTextFormat::ImageHeight);
        // Explicit width and height win even when the image is missing, so its place in the layout
        // is kept.
        if (hasWidth && hasHeight)
            return QSizeF(imageFormat.width(), imageFormat.height());
        if (hasWidth) {
            // The height is set before the width is overwritten, since it needs the original
            // ratio: a 200x100 image with width 50 gets height 100 * 50 / 200 = 25. A missing
            // image has width 0; the test avoids dividing by it.
            size.setHeight(
                size.width() > 0 ? size.height() * imageFormat.width() / size.width() : 0);
            size.setWidth(imageFormat.width());
        } else if (hasHeight) {
            size.setWidth(
                size.height() > 0 ? size.width() * imageFormat.height() / size.height() : 0);
            size.setHeight(imageFormat.height());
        }
        return size;
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int,
        const QTextFormat &format) override
    {
        const QImage image = resourceImage(document, format.toImageFormat());
        if (!image.isNull())
            painter->drawImage(rect, image);
    }

private:
    static QImage resourceImage(QTextDocument *document, const QTextImageFormat &format)
    {
        const QVariant data = document->resource(QTextDocument::ImageResource, QUrl(format.name()));
        // loadResource() gives a QImage for an image, but resource() also returns what was added
        // to the document beforehand, which may be a pixmap or encoded bytes.
        switch (data.userType()) {
        case QMetaType::QImage:
            return data.value<QImage>();
        case QMetaType::QPixmap:
            return data.value<QPixmap>().toImage();
        case QMetaType::QByteArray:
            return QImage::fromData(data.toByteArray());
        default:
            return QImage();
        }
    }
};

void removeForeignImages(QTextDocument *document)
{
    // Positions and lengths, removed from the end so that the earlier ones stay valid.
    QVector<QPair<int, int>> images;
    // The walk only collects, because cutting text would disturb the iterators. With images at 3
    // and 10, cutting 10 first leaves 3 in place, while the other order would move 10 to 9.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()
                && !RepositoryTextDocument::isOwnResource(QUrl(format.toImageFormat().name()))) {
                images.append(qMakePair(fragment.position(), fragment.length()));
            }
        }
    }
    QTextCursor cursor(document);
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

} // namespace

RepositoryTextDocument::RepositoryTextDocument(QObject *parent)
    : QTextDocument(parent)
{
    // The handler is a child of the document and dies with it. It is registered with the present
    // layout only, so a replaced layout would need it registered again.
    documentLayout()->registerHandler(QTextFormat::ImageObject, new ResourceImagesOnly(this));
}

void RepositoryTextDocument::install(QTextEdit *textEdit)
{
    // Text already in the widget goes with the old document, so this has to run before the text is
    // set.
    textEdit->setDocument(new RepositoryTextDocument(textEdit));
}

bool RepositoryTextDocument::isOwnResource(const QUrl &name)
{
    // "file:/a.png", "/a.png" and a bare "a.png" all give an empty path and count as foreign.
    return !ownResourcePath(name).isEmpty();
}

QVariant RepositoryTextDocument::loadResource(int type, const QUrl &name)
{
    const QString path = ownResourcePath(name);
    // Refused without a word: the layout asks again for every missing image at every pass.
    if (path.isEmpty())
        return QVariant();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QVariant();
    const QByteArray data = file.readAll();
    // Data that cannot be decoded gives a null QImage, which the image handler treats like a
    // missing image.
    if (type == QTextDocument::ImageResource)
        return QImage::fromData(data);
    return data;
}

QString inertRichText(const QString &text, const QFont &font)
{
    if (!Qt::mightBeRichText(text))
        return text;

    RepositoryTextDocument document;
    // toHtml() writes the default font into the body style, so it must be the font of the label
    // that shows the result.
    document.setDefaultFont(font);
    document.setHtml(text);
    removeForeignImages(&document);
    const QString html = document.toHtml();

    // What the label will parse again: a name that survived the cleaning (a background image)
    // leaves only the words.
    RepositoryTextDocument check;
    check.setDefaultFont(font);
    check.setHtml(html);
    // The escaped words are wrapped in a paragraph so that a label guessing the format still takes
    // them for rich text and does not show the escapes literally.
    if (namesForeignResource(check))
        return QLatin1String("<p>") + textToHtml(check.toPlainText()) + QLatin1String("</p>");
    return html;
}

} // namespace Nuvex

#include "repositorytextdocument.moc"
