#pragma once

#include "componentmodelhelper.h"
#include "installer/archive/archiveentry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>

QT_BEGIN_NAMESPACE
class QDir;
class QWidget;
QT_END_NAMESPACE

namespace LumoUpdater {
class Update;
class UpdateOperation;
struct LocalPackage;
} // namespace LumoUpdater

namespace Nuvex {

class ComponentPrivate;
class Error;
class PackageManagerCore;

// One installable package and one node of the component tree. Every fact about the package is
// a text value under a fixed key; everything that writes one goes through setValue, which
// substitutes variables, applies the command-line overrides and keeps the tree model's item
// data in step. Lives on the main thread.
class Component : public QObject, public ComponentModelHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)

    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(QString treeName READ treeName)
    Q_PROPERTY(bool autoCreateOperations READ autoCreateOperations WRITE setAutoCreateOperations)
    Q_PROPERTY(QStringList archives READ archives)
    Q_PROPERTY(QStringList userInterfaces READ userInterfaces)
    Q_PROPERTY(QStringList dependencies READ dependencies)
    Q_PROPERTY(QStringList autoDependencies READ autoDependencies)
    Q_PROPERTY(bool fromOnlineRepository READ isFromOnlineRepository)
    Q_PROPERTY(QUrl repositoryUrl READ repositoryUrl)
    Q_PROPERTY(bool default READ isDefault)
    Q_PROPERTY(bool installed READ isInstalled)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)
    Q_PROPERTY(bool unstable READ isUnstable)

public:
    enum UnstableError {
        DepencyToUnstable = 0,
        ShaMismatch = 1,
        ScriptLoadingFailed = 2,
        MissingDependency = 3
    };
    Q_ENUM(UnstableError)

    // Display order of siblings: higher "SortingPriority" first, then the smaller "DisplayName"
    // by code units.
    struct SortingPriorityGreaterThan
    {
        bool operator()(const Component *lhs, const Component *rhs) const;
    };
    // Sorts in that order, keeping the order of components that rank equal.
    static void sortByPriority(QList<Component *> *components);

    explicit Component(PackageManagerCore *core);
    ~Component() override;

    // Values and package records
    void loadDataFromPackage(const LumoUpdater::Update &package);
    void loadDataFromPackage(const LumoUpdater::LocalPackage &package);

    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    QHash<QString, QString> variables() const;

    QString name() const;
    QString displayName() const;
    QString treeName() const;

    QString localTempPath() const;
    void setLocalTempPath(const QString &tempPath);
    QUrl repositoryUrl() const;
    void setRepositoryUrl(const QUrl &url);
    Q_INVOKABLE bool isFromOnlineRepository() const;

    PackageManagerCore *packageManagerCore() const;
    quint64 updateUncompressedSize();

    // Tree
    Component *parentComponent() const;
    void appendComponent(Component *component);
    void removeComponent(Component *component);
    QList<Component *> descendantComponents() const;

    // Classification and states
    bool isVirtual() const;
    Q_INVOKABLE bool isDefault() const;
    bool forcedInstallation() const;
    Q_INVOKABLE bool isForcedUpdate();
    bool isUnstable() const;

    Q_INVOKABLE void setInstalled();
    Q_INVOKABLE bool isInstalled(const QString &version = QString()) const;
    Q_INVOKABLE bool installationRequested() const;
    Q_INVOKABLE void setUninstalled();
    Q_INVOKABLE bool isUninstalled() const;
    Q_INVOKABLE bool uninstallationRequested() const;
    bool isSelected() const;
    bool isSelectedForInstallation() const;
    Q_INVOKABLE void setUpdateAvailable(bool isUpdateAvailable);
    Q_INVOKABLE bool updateRequested();
    Q_INVOKABLE bool componentChangeRequested();

    // Dependencies
    QStringList dependencies() const;
    QStringList autoDependencies() const;
    Q_INVOKABLE void addDependency(const QString &newDependency);
    Q_INVOKABLE void addAutoDependOn(const QString &newDependOn);
    Q_INVOKABLE bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;

    void setUnstable(Component::UnstableError error, const QString &message = QString());
    void markComponentUnstable();

    // Scripts
    // Whether a script came with the component (it may then shape its operations).
    bool hasScript() const;
    void loadComponentScript();
    void loadComponentScript(const QString &fileName);
    Q_INVOKABLE virtual void beginInstallation();

    // Operations and archives
    QList<LumoUpdater::UpdateOperation *> operations() const;
    Q_INVOKABLE virtual void createOperations();
    Q_INVOKABLE virtual void createOperationsForArchive(const QString &archive);
    Q_INVOKABLE virtual void createOperationsForPath(const QString &path);

    LumoUpdater::UpdateOperation *createOperation(
        const QString &operationName, const QStringList &parameters = QStringList());
    void addOperation(LumoUpdater::UpdateOperation *operation);
    bool addOperation(const QString &operationName, const QStringList &parameters);
    void addElevatedOperation(LumoUpdater::UpdateOperation *operation);
    bool addElevatedOperation(const QString &operationName, const QStringList &parameters);
    // The script forms: a name, then texts or arrays of texts. Scripts pass them as separate
    // arguments; the script engine takes a method with default arguments as one overload per
    // argument count, so up to 16 arguments follow the name (arrays hold any number). An
    // undefined argument counts as left out. The engine drops arguments beyond the longest
    // overload without a word: the 17th is taken only to refuse the call.
    Q_INVOKABLE bool addOperation(const QVariant &operationName, const QVariant &a1 = QVariant(),
        const QVariant &a2 = QVariant(), const QVariant &a3 = QVariant(),
        const QVariant &a4 = QVariant(), const QVariant &a5 = QVariant(),
        const QVariant &a6 = QVariant(), const QVariant &a7 = QVariant(),
        const QVariant &a8 = QVariant(), const QVariant &a9 = QVariant(),
        const QVariant &a10 = QVariant(), const QVariant &a11 = QVariant(),
        const QVariant &a12 = QVariant(), const QVariant &a13 = QVariant(),
        const QVariant &a14 = QVariant(), const QVariant &a15 = QVariant(),
        const QVariant &a16 = QVariant(), const QVariant &a17 = QVariant());
    Q_INVOKABLE bool addElevatedOperation(const QVariant &operationName,
        const QVariant &a1 = QVariant(), const QVariant &a2 = QVariant(),
        const QVariant &a3 = QVariant(), const QVariant &a4 = QVariant(),
        const QVariant &a5 = QVariant(), const QVariant &a6 = QVariant(),
        const QVariant &a7 = QVariant(), const QVariant &a8 = QVariant(),
        const QVariant &a9 = QVariant(), const QVariant &a10 = QVariant(),
        const QVariant &a11 = QVariant(), const QVariant &a12 = QVariant(),
        const QVariant &a13 = QVariant(), const QVariant &a14 = QVariant(),
        const QVariant &a15 = QVariant(), const QVariant &a16 = QVariant(),
        const QVariant &a17 = QVariant());
    // The same with the name and the arguments in one list.
    bool addOperation(const QVariantList &arguments);
    bool addElevatedOperation(const QVariantList &arguments);

    bool operationsCreatedSuccessfully() const;
    bool autoCreateOperations() const;
    void markAsPerformedInstallation();
    QStringList archives() const;

    Q_INVOKABLE void addDownloadableArchive(const QString &path);
    Q_INVOKABLE void removeDownloadableArchive(const QString &path);
    QStringList downloadableArchives() const;
    // The listing of an archive read when its extraction was made, handed over once (empty
    // when none was kept): the planning of a run reads no header twice.
    QVector<ArchiveEntry> takeArchiveListing(const QString &archive);
    // Forgets the listings kept: one made before the operations now asked for may describe an
    // archive that has been fetched again since.
    void dropArchiveListings();
    // Opens and lists each payload archive the component brings, as its extraction would be
    // made from it, and keeps the listings; throws for one that cannot be read. An update does
    // this before it touches the installed version, whose undo has to come before the new
    // operations are made.
    void readArchives();

    Q_INVOKABLE void addStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void removeStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void setStopProcessForUpdateRequest(const QString &process, bool requested);
    QStringList stopProcessForUpdateRequests() const;

    Q_INVOKABLE void registerPathForUninstallation(const QString &path, bool wipe = false);
    QList<QPair<QString, bool>> pathsForUninstallation() const;

    // Licences, translations and interface files
    void loadLicenses(const QString &directory, const QHash<QString, QVariant> &hash);
    void loadTranslations(const QDir &directory, const QStringList &qms);
    void loadUserInterfaces(const QDir &directory, const QStringList &uis);
    QHash<QString, QVariantMap> licenses() const;
    QStringList userInterfaces() const;
    Q_INVOKABLE QWidget *userInterface(const QString &name) const;
    void languageChanged();
    void setValidatorCallbackName(const QString &name);
    bool validatePage();

signals:
    void loaded();
    void virtualStateChanged();
    void valueChanged(const QString &key, const QString &value);

public slots:
    void setAutoCreateOperations(bool autoCreateOperations);

private:
    // The values of one record, in order, as setValue one by one would leave them.
    void setValues(const QString *keys, const QString *values, int count);
    // What setValue does with a value that changes, short of the item data and the signal: the
    // value (a default overridden on the command line in *normalized) and the states it sets.
    void storeValue(const QString &key, const QString &value, QString *normalized);
    // Keeps the tree model's item data in step with a value that setValue has just stored.
    void updateModelData(const QString &key, const QString &value);
    void loadXMLOperations();
    void loadXMLExtractOperations();
    // Opens and lists one archive, keeping its listing; false when no handler reads its kind.
    bool readArchive(const QString &archive);
    // A script that cannot be loaded: the error passes on, or, where unstable components are
    // allowed, this component and those that need it become unstable.
    void scriptLoadingFailed(const Error &error);
    // Tells the core that its lookups by name are stale.
    void treeChanged();

    QString m_validatorCallbackName;
    ComponentPrivate *d;
    QList<QPair<QString, QVariant>> m_operations;
    QHash<QString, QString> m_archivesTargetDirectory;
    QString m_defaultArchivePath;
};

} // namespace Nuvex

Q_DECLARE_METATYPE(Nuvex::Component *)
