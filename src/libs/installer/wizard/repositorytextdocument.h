#pragma once

#include <QTextDocument>

QT_BEGIN_NAMESPACE
class QFont;
class QTextEdit;
class QUrl;
QT_END_NAMESPACE

namespace Nuvex {

// A text document for rich text that comes from repositories (licences, component
// descriptions). The toolkit's own documents read any local file such a text names, as an image
// (<img src="/etc/...">, "file:" URLs), as a background or as a style sheet, and a device or a
// FIFO named there would hang or exhaust the wizard. This document loads nothing from disk: the
// only resources it gives out are the ones compiled into this program (":/..." and "qrc:"
// names); everything else is shown as missing.
class RepositoryTextDocument : public QTextDocument
{
    Q_OBJECT
    Q_DISABLE_COPY(RepositoryTextDocument)

public:
    explicit RepositoryTextDocument(QObject *parent = nullptr);

    // Gives the text widget a document of this kind (owned by the widget), so that repository
    // text shown in it loads nothing from disk.
    static void install(QTextEdit *textEdit);

    // Whether a resource name is one of those compiled into this program.
    static bool isOwnResource(const QUrl &name);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

// Rich text from a repository made safe for a label or a tool tip, whose documents cannot be
// replaced: images and backgrounds that are not compiled into this program are dropped, the
// rest of the text and its links stay. Text that is not rich text is returned as it is; rich
// text that still names a foreign resource after that is shown as its plain text. `font` is the
// font the text is shown in.
QString inertRichText(const QString &text, const QFont &font);

} // namespace Nuvex
