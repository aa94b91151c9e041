#pragma once

// Installers and maintenance tools made from the built sandrel for the command-line tests: the
// real data-block writer (datablocktool) appends or writes the data, the toolkit's rcc compiles
// the meta resource that carries installer-config/config.xml, and the real installed-components
// writer makes components.xml. Needs SANDREL_BINARY, DATABLOCKTOOL_BINARY and SANDREL_RCC.

#include "deadlines.h"

#include "lumotools/repository/localpackagehub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <unistd.h>

namespace SandrelFixtures {

enum class Layout { Plain, Bundle };

struct Package
{
    QString name;
    QString title;
    QString version;
    QString description;
    QStringList dependencies;
    QStringList autoDependOn;
    bool forcedInstallation = false;
    bool virtualPackage = false;
    bool checkable = true;
    quint64 size = 0;
};

// A config.xml with a name, a version and the given further elements.
inline QByteArray configXml(const QMap<QString, QString> &elements = {})
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Installer>\n"
                     "    <Name>Fixture</Name>\n    <Version>1.0.0</Version>\n";
    for (auto it = elements.cbegin(); it != elements.cend(); ++it) {
        xml += "    <" + it.key().toUtf8() + '>' + it.value().toUtf8() + "</" + it.key().toUtf8()
            + ">\n";
    }
    return xml + "</Installer>\n";
}

inline QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(Deadline::Program) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QLatin1String(": ")
            + QString::fromLocal8Bit(process.readAllStandardError()) + process.errorString();
    }
    return QString();
}

inline QString writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return path + QLatin1String(": ") + file.errorString();
    return QString();
}

// Fills blockDir with the one meta resource of a data block: config.xml compiled by rcc under
// installer-config/config.xml. Further files for the meta resource go into extraFiles (path
// inside the resource to content).
inline QString makeMetaResource(const QString &workDir, const QString &blockDir,
    const QByteArray &config, const QMap<QString, QByteArray> &extraFiles = {})
{
    const QString source = workDir + QLatin1String("/meta-source");
    QMap<QString, QByteArray> files = extraFiles;
    files.insert(QStringLiteral("installer-config/config.xml"), config);
    QByteArray qrc = "<RCC><qresource prefix=\"/\">\n";
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString error = writeFile(source + QLatin1Char('/') + it.key(), it.value());
        if (!error.isEmpty())
            return error;
        qrc += "<file>" + it.key().toUtf8() + "</file>\n";
    }
    qrc += "</qresource></RCC>\n";
    const QString qrcFile = source + QLatin1String("/meta.qrc");
    QString error = writeFile(qrcFile, qrc);
    if (!error.isEmpty())
        return error;
    QDir().mkpath(blockDir);
    return run(QStringLiteral(SANDREL_RCC),
        { QStringLiteral("-binary"), qrcFile, QStringLiteral("-o"),
            blockDir + QLatin1String("/meta.rcc") });
}

// The product's executable under a new name: a hard link when the file system allows, so the
// many fixtures of a test do not copy it again and again, else a copy.
inline QString placeExecutable(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    // Not a symbolic link: the running program would then see the build's path as its own.
    if (::link(QFile::encodeName(QStringLiteral(SANDREL_BINARY)).constData(),
            QFile::encodeName(path).constData())
            != 0
        && !QFile::copy(QStringLiteral(SANDREL_BINARY), path)) {
        return QLatin1String("Cannot place the executable at ") + path;
    }
    return QString();
}

inline QString makeExecutable(const QString &path)
{
    QFile::setPermissions(path,
        QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup
            | QFileDevice::ExeOther);
    return QString();
}

// Where a maintenance tool's executable lies in its target folder.
inline QString toolExecutable(const QString &target, const QString &tool, Layout layout)
{
    if (layout == Layout::Bundle)
        return target + QLatin1Char('/') + tool + QLatin1String(".app/Contents/MacOS/") + tool;
    return target + QLatin1Char('/') + tool;
}

// An installer: plain, the executable with an installer block appended; bundle, <name>.app with
// the block in Contents/Resources/installer.dat. A plain installer may be made from another
// executable of the build (a test that runs itself as the installer). Returns an error text.
inline QString makeInstaller(const QString &dir, const QString &name, const QByteArray &config,
    Layout layout = Layout::Plain, const QString &baseExecutable = QStringLiteral(SANDREL_BINARY))
{
    const QString work = dir + QLatin1String("/.work-") + name;
    const QString block = work + QLatin1String("/block");
    QString error = makeMetaResource(work, block, config);
    if (!error.isEmpty())
        return error;
    const QString executable = toolExecutable(dir, name, layout);
    QStringList arguments { QStringLiteral("write"), QStringLiteral("--marker"),
        QStringLiteral("installer"), QStringLiteral("--cookie"), QStringLiteral("installer") };
    if (layout == Layout::Plain) {
        arguments << QStringLiteral("--append-to") << baseExecutable << block << executable;
    } else {
        error = placeExecutable(executable);
        if (!error.isEmpty())
            return error;
        const QString resources
            = dir + QLatin1Char('/') + name + QLatin1String(".app/Contents/Resources");
        QDir().mkpath(resources);
        arguments << block << resources + QLatin1String("/installer.dat");
    }
    error = run(QStringLiteral(DATABLOCKTOOL_BINARY), arguments);
    if (!error.isEmpty())
        return error;
    QDir(work).removeRecursively();
    return makeExecutable(executable);
}

// A maintenance tool in target: plain, the executable with the 48-byte stub appended; bundle,
// <tool>.app with the executable and the stub as Contents/Resources/installer.dat. Both keep
// their data in <tool>.dat beside them. operations maps an operation name to its XML file.
inline QString makeMaintenanceTool(const QString &target, const QString &tool, Layout layout,
    const QByteArray &config, const QList<QPair<QString, QString>> &operations = {})
{
    const QString executable = toolExecutable(target, tool, layout);
    QString error;
    if (layout == Layout::Plain) {
        QDir().mkpath(target);
        error = run(QStringLiteral(DATABLOCKTOOL_BINARY),
            { QStringLiteral("stub"), QStringLiteral("--append-to"), QStringLiteral(SANDREL_BINARY),
                executable });
    } else {
        error = placeExecutable(executable);
        if (error.isEmpty()) {
            const QString resources
                = target + QLatin1Char('/') + tool + QLatin1String(".app/Contents/Resources");
            QDir().mkpath(resources);
            error = run(QStringLiteral(DATABLOCKTOOL_BINARY),
                { QStringLiteral("stub"), resources + QLatin1String("/installer.dat") });
        }
    }
    if (!error.isEmpty())
        return error;
    makeExecutable(executable);

    const QString work = target + QLatin1String("/.work-") + tool;
    const QString block = work + QLatin1String("/block");
    error = makeMetaResource(work, block, config);
    if (!error.isEmpty())
        return error;
    QStringList arguments { QStringLiteral("write"), QStringLiteral("--marker"),
        QStringLiteral("uninstaller"), QStringLiteral("--cookie"), QStringLiteral("maintenance") };
    for (const auto &operation : operations)
        arguments << QStringLiteral("--operation")
                  << operation.first + QLatin1Char('=') + operation.second;
    arguments << block << target + QLatin1Char('/') + tool + QLatin1String(".dat");
    error = run(QStringLiteral(DATABLOCKTOOL_BINARY), arguments);
    QDir(work).removeRecursively();
    return error;
}

// target/components.xml with the packages, written by the installed-components writer.
inline QString writeComponents(const QString &target, const QList<Package> &packages)
{
    LumoUpdater::LocalPackageHub hub;
    hub.setFileName(target + QLatin1String("/components.xml"));
    hub.setApplicationName(QStringLiteral("Fixture"));
    hub.setApplicationVersion(QStringLiteral("1.0.0"));
    for (const Package &package : packages) {
        hub.addPackage(package.name, package.version, package.title, package.name,
            package.description, package.dependencies, package.autoDependOn,
            package.forcedInstallation, package.virtualPackage, package.size, QString(),
            package.checkable, false, QString());
    }
    if (!hub.writeToDisk())
        return QLatin1String("Cannot write ") + hub.fileName();
    return QString();
}

// The names target/components.xml lists, sorted.
inline QStringList installedNames(const QString &target)
{
    QFile file(target + QLatin1String("/components.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    QStringList names;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && reader.name() == QLatin1String("Name"))
            names.append(reader.readElementText());
    }
    names.sort();
    return names;
}

} // namespace SandrelFixtures
