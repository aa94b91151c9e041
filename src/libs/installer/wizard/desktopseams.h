#pragma once

#include <QString>
#include <QStringList>

#include <functional>

QT_BEGIN_NAMESPACE
class QUrl;
class QWidget;
QT_END_NAMESPACE

namespace Nuvex {

// What the wizard asks of the desktop outside its own windows: native folder and file choosers
// and the desktop's URL handler. Each goes through one replaceable function, so that a test (or
// an embedding program) can answer in place of a modal native dialog or a browser that must not
// open. An empty replacement restores the default (QFileDialog, QDesktopServices). Main thread
// only, like the dialogs themselves.
namespace DesktopSeams {

// Returns the chosen folder, or an empty string when the user cancelled.
using DirectoryChooser = std::function<QString(
    QWidget *parent, const QString &caption, const QString &startDirectory)>;
// Returns the chosen existing file, or an empty string when the user cancelled.
using FileChooser = std::function<QString(QWidget *parent, const QString &caption,
    const QString &startDirectory, const QString &nameFilter)>;
// Returns whether the desktop took the URL.
using UrlOpener = std::function<bool(const QUrl &url)>;

QString chooseDirectory(QWidget *parent, const QString &caption, const QString &startDirectory);
QString chooseFile(QWidget *parent, const QString &caption, const QString &startDirectory,
    const QString &nameFilter = QString());
bool openUrl(const QUrl &url);

// A link in text from a repository (a licence, a component description) leads only to the web or
// to a mail program, never to a local file or to whatever a custom scheme handler would start:
// http, https and mailto links go to openUrl, any other is logged and ignored. Returns whether
// the link was handed on.
bool openRepositoryLink(const QUrl &url);

// Each setter returns the replacement it displaces (empty for the default), so that a caller
// can put it back.
DirectoryChooser setDirectoryChooser(DirectoryChooser chooser);
FileChooser setFileChooser(FileChooser chooser);
UrlOpener setUrlOpener(UrlOpener opener);

// Several existing files at once; an empty list when the user cancelled.
using FilesChooser = std::function<QStringList(QWidget *parent, const QString &caption,
    const QString &startDirectory, const QString &nameFilter)>;
QStringList chooseFiles(QWidget *parent, const QString &caption, const QString &startDirectory,
    const QString &nameFilter = QString());
FilesChooser setFilesChooser(FilesChooser chooser);

} // namespace DesktopSeams
} // namespace Nuvex
