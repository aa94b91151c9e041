// A component's licences, translations and interface files: read from its folder under names
// checked first, the pages they make, and the check of those pages by its script.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"

#include "installer/core/packagemanagercore.h"
#include "installer/data/translationdata.h"
#include "installer/script/scriptengine.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "lumotools/repository/domreader.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>
#include <QUiLoader>
#include <QWidget>

namespace Nuvex {

using namespace ComponentHelpers;

namespace {

// One loader for the whole process: building it loads the widget plug-ins, which is slow.
QUiLoader *uiLoader()
{
    // Built at the first call, which comes after the check for widgets in loadUserInterfaces, so a
    // command-line run never pays for it. It is never deleted.
    static QUiLoader *loader = new QUiLoader;
    return loader;
}

} // namespace

// Reads a whole file into memory, within the size limit for repository files, or throws Error. The
// text needs %1 for the path and %2 for the reason; one arg call fills both, so a "%2" inside a
// path is not taken for a placeholder.
QByteArray ComponentHelpers::readMetaFile(const QString &path, const QString &errorText)
{
    QByteArray content;
    QString reason;
    if (!LumoUpdater::readRepositoryFile(
            path, LumoUpdater::MaximumRepositoryFileSize, &content, &reason)) {
        throw Error(errorText.arg(QDir::toNativeSeparators(path), reason));
    }
    return content;
}

// The folder must end with a slash, since translated names are joined to it as text. Each licence
// keeps the entries of its record and gains "content", the text in the language chosen. A file
// that cannot be read throws, leaving the licences stored before it in place.
void Component::loadLicenses(const QString &directory, const QHash<QString, QVariant> &hash)
{
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
        QVariantMap license = it.value().toMap();
        const QString fileName = license.value(QStringLiteral("file")).toString();
        // Must come before the name becomes part of a path.
        requirePlainFileName(fileName, name());

        const QFileInfo fileInfo(directory, fileName);
        QString chosen = fileInfo.filePath();
        for (const QString &uiLanguage : uiLanguages) {
            // The plain file serves English, so the search ends here: with German, English and
            // French preferred in that order, a missing German file gives the plain one, not the
            // French.
            if (QLocale(uiLanguage).language() == QLocale::English)
                break;
            QString found;
            const QStringList candidates = localeCandidates(uiLanguage.toLower());
            for (const QString &candidate : candidates) {
                // The base name ends at the first dot: for candidate "de", "license.txt" gives
                // "license_de.txt" and "license.v2.txt" gives "license_de.v2.txt".
                const QString translated = QStringLiteral("%1%2_%3.%4")
                                               .arg(directory, fileInfo.baseName(), candidate,
                                                   fileInfo.completeSuffix());
                if (QFileInfo::exists(translated)) {
                    found = translated;
                    break;
                }
            }
            if (!found.isEmpty()) {
                chosen = found;
                break;
            }
        }

        // Read only after the choice is made: a translated file that exists but cannot be read
        // throws, with no return to the plain one.
        license.insert(QStringLiteral("content"),
            QString::fromUtf8(
                readMetaFile(chosen, tr("Cannot open the requested license file \"%1\": %2"))));
        d->m_licenses.insert(it.key(), license);
    }
}

namespace {

// The matching files of the folder itself; the names are checked first, as they come from a
// package record.
QStringList matchingFiles(
    const QDir &directory, const QStringList &patterns, const QString &componentName)
{
    for (const QString &pattern : patterns)
        requirePlainFileName(pattern, componentName);
    QStringList files;
    // A pattern that matches nothing adds nothing and is no error. The files come in no fixed
    // order.
    QDirIterator it(directory.path(), patterns, QDir::Files);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

} // namespace

// Installs the translations that fit the configured ones or, with none configured, the system's
// first interface language. A damaged file is skipped with a warning, while one that cannot be
// read throws.
void Component::loadTranslations(const QDir &directory, const QStringList &qms)
{
    const QStringList files = matchingFiles(directory, qms, name());
    const QStringList configured = d->m_core->settings().translations();
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    const QString uiLanguage = uiLanguages.isEmpty() ? QStringLiteral("en") : uiLanguages.first();

    for (const QString &filePath : files) {
        const QString baseName = QFileInfo(filePath).baseName();
        bool used = false;
        if (configured.isEmpty()) {
            // The file's base name must begin the language: "de.qm" fits "de-DE", "fr.qm" does
            // not.
            used = uiLanguage.startsWith(baseName, Qt::CaseInsensitive);
        } else {
            for (const QString &translation : configured) {
                // The same prefix test against the configured names: "de.qm" fits both "tolv_de"
                // and "tolv_de_at".
                if (translation.startsWith(
                        QLatin1String("tolv_") + baseName, Qt::CaseInsensitive)) {
                    used = true;
                    break;
                }
            }
        }
        if (!used)
            continue;

        // Checked and loaded from the same bytes, which the toolkit reads where they lie for as
        // long as the translator lives: they are kept with it.
        const QByteArray qm
            = readMetaFile(filePath, tr("Cannot open the requested translation file \"%1\": %2"));
        const QByteArray loadable = loadableTranslation(qm);
        if (loadable.isEmpty()) {
            qCWarning(lcInstallerInstallLog).noquote()
                << tr("The translation \"%1\" of component %2 is damaged and not used.")
                       .arg(QDir::toNativeSeparators(filePath), name());
            continue;
        }
        // The component owns the translator; destroying it also takes it out of the application.
        QTranslator *translator = new QTranslator(this);
        translator->setProperty("translationData", loadable);
        if (translator->load(reinterpret_cast<const uchar *>(loadable.constData()), qm.size()))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

// Stores each form under the object name of its top widget, the name userInterface looks up. A
// form that cannot be built throws, and the ones loaded before it stay.
void Component::loadUserInterfaces(const QDir &directory, const QStringList &uis)
{
    // Command-line runs have no widgets and so do not need the files to be valid.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;

    const QStringList files = matchingFiles(directory, uis, name());
    for (const QString &filePath : files) {
        const QString fileName = QFileInfo(filePath).fileName();
        QByteArray form
            = readMetaFile(filePath, tr("Cannot open the requested UI file \"%1\": %2"));
        QBuffer file(&form);
        file.open(QIODevice::ReadOnly);

        QUiLoader *loader = uiLoader();
        // With both settings on, the loaded widgets translate their texts again by themselves when
        // a language change event reaches them.
        loader->setTranslationEnabled(true);
        loader->setLanguageChangeEnabled(true);
        QWidget *widget = loader->load(&file, nullptr);
        if (!widget) {
            throw Error(tr("Cannot load the requested UI file \"%1\": %2")
                            .arg(fileName, loader->errorString()));
        }
        if (ScriptEngine *engine = d->scriptEngine())
            engine->newQObject(widget);

        // A later widget of the same name takes the entry; the earlier one is not shown.
        const QPointer<QWidget> previous = d->m_userInterfaces.value(widget->objectName());
        // The entry is replaced before the old widget is deleted, so the map does not lead to a
        // widget being destroyed.
        d->m_userInterfaces.insert(widget->objectName(), widget);
        if (previous && previous != widget)
            delete previous.data();
    }
}

QHash<QString, QVariantMap> Component::licenses() const
{
    return d->m_licenses;
}

QStringList Component::userInterfaces() const
{
    return d->m_userInterfaces.keys();
}

// Null when no form of that name was loaded.
QWidget *Component::userInterface(const QString &name) const
{
    return d->m_userInterfaces.value(name).data();
}

// Also called at the end of loadComponentScript, so a fresh script sets its texts once. Without a
// loaded script the call does nothing.
void Component::languageChanged()
{
    d->callScriptMethod(QStringLiteral("retranslateUi"));
}

void Component::setValidatorCallbackName(const QString &name)
{
    m_validatorCallbackName = name;
}

// With no callback set the page passes. With one set but no script loaded, the call gives
// undefined, which reads as false, and the page is refused.
bool Component::validatePage()
{
    if (m_validatorCallbackName.isEmpty())
        return true;
    return d->callScriptMethod(m_validatorCallbackName).toBool();
}

} // namespace Nuvex
