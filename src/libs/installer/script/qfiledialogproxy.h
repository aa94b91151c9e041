#pragma once

#include <QObject>
#include <QString>

namespace Nuvex {

class PackageManagerCore;

// "QFileDialog" of scripts. In a command-line run nobody can see a chooser: the answer comes
// from the core's file-dialog automatic answers or from a line typed on the terminal.
class QFileDialogProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QFileDialogProxy)

public:
    explicit QFileDialogProxy(PackageManagerCore *core);

    // Throws Error when an answer is needed but standard output is no terminal.
    QString getExistingFileOrDirectory(
        const QString &caption, const QString &identifier, bool isDirectory);

public slots:
    QString getExistingDirectory(const QString &caption, const QString &dir,
        const QString &identifier = QLatin1String("GetExistingDirectory"));
    QString getOpenFileName(const QString &caption, const QString &dir, const QString &filter,
        const QString &identifier = QLatin1String("GetExistingFile"));

private:
    // Scripts reach the slots through the JavaScript engine, which must not be unwound by a
    // C++ exception: there the error becomes a script error with the same text.
    QString answerForScript(const QString &caption, const QString &identifier, bool isDirectory);

    PackageManagerCore *m_core;
};

} // namespace Nuvex
