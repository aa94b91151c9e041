/*
 * Routes native choosers and URL opening through replaceable functions, each kept in a
 * function-local static that starts empty. Every call looks at its slot first and falls back to
 * Qt's own dialog or desktop service when the slot is empty. The setters swap a slot's content and
 * hand back the old one. Links from repository texts pass a scheme filter before they take the
 * same route as other URLs.
 */
#include "desktopseams.h"

#include "installer/system/globals.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include <utility>

namespace Nuvex {
namespace DesktopSeams {

namespace {

// Returning a reference lets the chooser call read the slot and the setter replace it in place.
// The static is built on first use, so it does not depend on the initialisation order of other
// files.
DirectoryChooser &directoryChooser()
{
    static DirectoryChooser chooser;
    return chooser;
}

FileChooser &fileChooser()
{
    static FileChooser chooser;
    return chooser;
}

UrlOpener &urlOpener()
{
    static UrlOpener opener;
    return opener;
}

} // namespace

QString chooseDirectory(QWidget *parent, const QString &caption, const QString &startDirectory)
{
    // An empty std::function converts to false, which selects the Qt dialog below.
    if (const DirectoryChooser &chooser = directoryChooser())
        return chooser(parent, caption, startDirectory);
    return QFileDialog::getExistingDirectory(parent, caption, startDirectory);
}

QString chooseFile(QWidget *parent, const QString &caption, const QString &startDirectory,
    const QString &nameFilter)
{
    if (const FileChooser &chooser = fileChooser())
        return chooser(parent, caption, startDirectory, nameFilter);
    return QFileDialog::getOpenFileName(parent, caption, startDirectory, nameFilter);
}

bool openUrl(const QUrl &url)
{
    if (const UrlOpener &opener = urlOpener())
        return opener(url);
    return QDesktopServices::openUrl(url);
}

bool openRepositoryLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")
            && scheme != QLatin1String("mailto"))) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Ignoring the link" << url.toDisplayString()
            << "in a text from a repository: only http, https and mailto links are opened.";
        return false;
    }
    // Going through openUrl keeps an installed replacement in charge of accepted links as well.
    return openUrl(url);
}

DirectoryChooser setDirectoryChooser(DirectoryChooser chooser)
{
    // The exchange returns the previous function in the same step, so nested replacements can be
    // undone in reverse order.
    return std::exchange(directoryChooser(), std::move(chooser));
}

FileChooser setFileChooser(FileChooser chooser)
{
    return std::exchange(fileChooser(), std::move(chooser));
}

UrlOpener setUrlOpener(UrlOpener opener)
{
    return std::exchange(urlOpener(), std::move(opener));
}

namespace {

FilesChooser &filesChooser()
{
    static FilesChooser chooser;
    return chooser;
}

} // namespace

QStringList chooseFiles(QWidget *parent, const QString &caption, const QString &startDirectory,
    const QString &nameFilter)
{
    if (const FilesChooser &chooser = filesChooser())
        return chooser(parent, caption, startDirectory, nameFilter);
    return QFileDialog::getOpenFileNames(parent, caption, startDirectory, nameFilter);
}

FilesChooser setFilesChooser(FilesChooser chooser)
{
    return std::exchange(filesChooser(), std::move(chooser));
}

} // namespace DesktopSeams
} // namespace Nuvex
