#pragma once

// The installer configuration a core reads from ":/metadata/installer-config/config.xml", given
// by a test: the text is compiled with the toolkit's resource compiler (rcc -binary) and
// registered under that folder, as an installer's meta resource is at run time.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QResource>
#include <QString>
#include <QTemporaryDir>

class InstallerConfigResource
{
public:
    InstallerConfigResource() = default;
    InstallerConfigResource(const InstallerConfigResource &) = delete;
    InstallerConfigResource &operator=(const InstallerConfigResource &) = delete;
    ~InstallerConfigResource() { unregister(); }

    // Replaces the registered configuration; false with the reason in error() on a failure.
    bool install(const QByteArray &configXml)
    {
        unregister();
        m_error.clear();
        const QString qrc = m_dir.filePath(QStringLiteral("config.qrc"));
        const QString rcc = m_dir.filePath(QStringLiteral("config%1.rcc").arg(++m_count));
        if (!write(QStringLiteral("config.xml"), configXml)
            || !write(QStringLiteral("config.qrc"),
                "<RCC><qresource prefix=\"/\"><file>config.xml</file></qresource></RCC>")) {
            m_error = QStringLiteral("cannot write the resource sources");
            return false;
        }
        QProcess compiler;
        compiler.setProcessChannelMode(QProcess::MergedChannels);
        compiler.setWorkingDirectory(m_dir.path());
        compiler.start(QStringLiteral(SANDREL_RCC),
            { QStringLiteral("-binary"), qrc, QStringLiteral("-o"), rcc });
        if (!compiler.waitForFinished(Deadline::Program) || compiler.exitCode() != 0) {
            m_error = QString::fromLocal8Bit(compiler.readAll());
            return false;
        }
        if (!QResource::registerResource(rcc, root())) {
            m_error = QStringLiteral("cannot register ") + rcc;
            return false;
        }
        m_registered = rcc;
        return true;
    }

    void unregister()
    {
        if (!m_registered.isEmpty())
            QResource::unregisterResource(m_registered, root());
        m_registered.clear();
    }

    QString error() const { return m_error; }

private:
    static QString root() { return QStringLiteral("/metadata/installer-config"); }

    bool write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(bytes) == bytes.size();
    }

    QTemporaryDir m_dir;
    QString m_registered;
    QString m_error;
    int m_count = 0;
};
