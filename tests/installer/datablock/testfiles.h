#pragma once

#include "installer/system/errors.h"

#include <QFile>
#include <QTemporaryDir>

// Fresh file names in one temporary folder, and fixture files written there.
class TestFiles
{
public:
    QString newPath() { return m_dir.filePath(QString::number(++m_counter)); }
    // The name most recently handed out.
    QString lastPath() const { return m_dir.filePath(QString::number(m_counter)); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    QString writeFile(const QByteArray &content)
    {
        const QString path = newPath();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write fixture %s", qPrintable(path));
        return path;
    }

private:
    QTemporaryDir m_dir;
    int m_counter = 0;
};

// The message of the Nuvex::Error that call throws; empty when it throws none.
template <typename F>
QString errorOf(F call)
{
    try {
        call();
    } catch (const Nuvex::Error &error) {
        return error.message();
    }
    return QString();
}
