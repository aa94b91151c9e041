#include "verbosewriteradminoutput.h"

#include "installer/system/globals.h"

#include "installer/core/packagemanagercore.h"
#include "installer/remote/remoteclient.h"
#include "installer/remote/remotefileengine.h"

#include <QDir>

namespace Nuvex {

namespace {

// Text only, after "." and ".." are resolved: the folder and the name are compared as paths,
// and nothing here resolves a file name through a file engine.
bool liesInside(const QString &fileName, const QString &folder)
{
    if (folder.isEmpty() || !folder.startsWith(QLatin1Char('/'))
        || !fileName.startsWith(QLatin1Char('/'))) {
        return false;
    }
    const QString cleanFolder = QDir::cleanPath(folder);
    const QString cleanName = QDir::cleanPath(fileName);
    const QString prefix
        = cleanFolder.endsWith(QLatin1Char('/')) ? cleanFolder : cleanFolder + QLatin1Char('/');
    return cleanName.startsWith(prefix) && cleanName.size() > prefix.size();
}

// Whether a folder between the installation's folder and the file's own name is a link. The
// text check holds only for real folders: through a link, or a link and "..", the name leads
// wherever the link points. Asked through the engine, so that the server answers about the
// folders only it may see.
bool passesALink(RemoteFileEngine *engine, const QString &cleanName, const QString &folder)
{
    const QString cleanFolder = QDir::cleanPath(folder);
    const int start
        = cleanFolder.endsWith(QLatin1Char('/')) ? cleanFolder.size() - 1 : cleanFolder.size();
    for (int slash = cleanName.indexOf(QLatin1Char('/'), start + 1); slash > 0;
         slash = cleanName.indexOf(QLatin1Char('/'), slash + 1)) {
        engine->setFileName(cleanName.left(slash));
        // An engine keeps what it learnt about its earlier name unless told to look again.
        const QAbstractFileEngine::FileFlags flags
            = engine->fileFlags(QAbstractFileEngine::LinkType | QAbstractFileEngine::Refresh);
        if (flags & QAbstractFileEngine::LinkType)
            return true;
    }
    return false;
}

} // namespace

VerboseWriterAdminOutput::VerboseWriterAdminOutput(PackageManagerCore *core)
    : m_core(core)
{
}

bool VerboseWriterAdminOutput::write(
    const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data)
{
    const QString folder = m_core->installationDirectory();
    if (!liesInside(fileName, folder)) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QString::fromLatin1("The installation log \"%1\" lies outside the installation "
                                   "folder \"%2\"; it is not written with administrator rights.")
                   .arg(fileName, folder);
        return false;
    }

    bool gainedAdminRights = false;
    if (!RemoteClient::instance().isActive() && m_core->elevationRefused()) {
        // Asked once and refused: the user is not asked again for the log alone.
        qCWarning(lcInstallerInstallLog).noquote()
            << QString::fromLatin1("The installation log \"%1\" is not written: administrator "
                                   "rights could not be had.")
                   .arg(fileName);
        return false;
    }
    if (!RemoteClient::instance().isActive()) {
        // Throws when no rights can be had; the recorded lines stay then.
        m_core->gainAdminRights();
        gainedAdminRights = true;
    }
    const auto dropRights = [this, gainedAdminRights]() {
        if (gainedAdminRights)
            m_core->dropAdminRights();
    };

    bool written = false;
    try {
        RemoteFileEngine engine;
        // The name as it was checked: ".." after a link would leave the folder the text names.
        const QString cleanName = QDir::cleanPath(fileName);
        const bool throughLink = passesALink(&engine, cleanName, folder);
        engine.setFileName(cleanName);
        // A link at the log's name would make the server append to whatever it points to.
        const QAbstractFileEngine::FileFlags flags = engine.fileFlags(QAbstractFileEngine::LinkType
            | QAbstractFileEngine::FileType | QAbstractFileEngine::DirectoryType
            | QAbstractFileEngine::ExistsFlag | QAbstractFileEngine::Refresh);
        if (throughLink) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QString::fromLatin1("The installation log \"%1\" lies behind a symbolic link "
                                       "in the installation folder; it is not written.")
                       .arg(fileName);
        } else if (flags & QAbstractFileEngine::LinkType) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QString::fromLatin1("The installation log \"%1\" is a symbolic link; it is "
                                       "not written.")
                       .arg(fileName);
        } else if ((flags & QAbstractFileEngine::ExistsFlag)
            && !(flags & QAbstractFileEngine::FileType)) {
            qCWarning(lcInstallerInstallLog).noquote() << QString::fromLatin1(
                "The installation log \"%1\" is not a regular file; it is not written.")
                                                              .arg(fileName);
        } else if (engine.openNoFollow(openMode)) {
            // Checked above for the warning's sake; the open itself refuses a link or a FIFO
            // that someone swapped in since.
            const qint64 count = engine.write(data.constData(), data.size());
            // A file system that keeps the bytes only when the file is closed (a full one, a
            // network one) says there whether it kept them.
            const bool closed = engine.close();
            written = count == data.size() && closed;
            if (count != data.size()) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QString::fromLatin1("Cannot write the installation log \"%1\": %2 of %3 "
                                           "bytes written.")
                           .arg(fileName)
                           .arg(qMax<qint64>(count, 0))
                           .arg(data.size());
            } else if (!closed) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QString::fromLatin1("Cannot write the installation log \"%1\": %2")
                           .arg(fileName, engine.errorString());
            }
        } else {
            qCWarning(lcInstallerInstallLog).noquote()
                << QString::fromLatin1("Cannot open the installation log \"%1\" with "
                                       "administrator rights.")
                       .arg(fileName);
        }
    } catch (...) {
        dropRights();
        throw;
    }
    dropRights();
    return written;
}

} // namespace Nuvex
