#pragma once

// Included only by the file-engine sources: it needs Qt's private file-engine API.

#include "installer/data/resourcecollection.h"

#include <private/qabstractfileengine_p.h>

namespace Nuvex {

class BinaryFormatEngineHandler;

// The file engine behind one file object on an installer://collection/resource name. A name
// with a resource part is a read-only file; any other name is a directory that lists the
// collections (installer://) or a collection's resources.
class BinaryFormatEngine : public QAbstractFileEngine
{
public:
    // The engine takes from the handler's table only what its name needs: its own collection,
    // or, for installer:// itself, the collections' names.
    BinaryFormatEngine(const BinaryFormatEngineHandler *handler, const QString &fileName);
    ~BinaryFormatEngine() override;

    bool open(QIODevice::OpenMode openMode) override;
    bool close() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 pos) override;
    bool copy(const QString &newName) override;
    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    QString fileName(FileName file = DefaultName) const override;
    void setFileName(const QString &file) override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    qint64 read(char *data, qint64 maxlen) override;

    // Whether fileName is an installer:// name: "installer://" in any letter case, or
    // "installer:/", the form QDir::cleanPath() and QDir make of it.
    static bool isInstallerName(const QString &fileName);
    // Splits installer://collection/resource[/...] (or its single-slash form) into its
    // collection and resource parts. Trailing slashes are dropped.
    static void splitName(const QString &fileName, QString *collection, QString *resource);

private:
    QString m_fileNamePath;
    QString m_collectionPart;
    ResourceCollection m_collection;
    QSharedPointer<Resource> m_resource;
    // Whether this engine's open succeeded: the resource is shared by every engine on its
    // name, and only the one that opened it may read or close it.
    bool m_holdsResource = false;
    const BinaryFormatEngineHandler *m_handler;
    QList<QByteArray> m_collectionNames;
};

} // namespace Nuvex
