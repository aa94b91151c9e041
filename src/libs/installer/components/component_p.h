#pragma once

#include "installer/archive/archiveentry.h"

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace LumoUpdater {
class UpdateOperation;
}

namespace Nuvex {

class Component;
class PackageManagerCore;
class ScriptEngine;

// Everything of a component but its package operation list and archive targets. The
// component owns it and deletes it last.
class ComponentPrivate
{
    Q_DISABLE_COPY(ComponentPrivate)

public:
    ComponentPrivate(PackageManagerCore *core, Component *qq);
    ~ComponentPrivate();

    // The engine the core shares among all component scripts.
    ScriptEngine *scriptEngine() const;
    // A method of the component's script context: undefined when there is no script (so every
    // caller falls back to its default); a failing method throws Error.
    QJSValue callScriptMethod(
        const QString &methodName, const QJSValueList &arguments = QJSValueList()) const;

    Component *q;
    PackageManagerCore *m_core;
    Component *m_parentComponent = nullptr;
    QList<LumoUpdater::UpdateOperation *> m_operations;
    LumoUpdater::UpdateOperation *m_licenseOperation = nullptr;
    LumoUpdater::UpdateOperation *m_minimumProgressOperation = nullptr;

    bool m_operationsPerformed = false;
    bool m_operationsCreated = false;
    bool m_autoCreateOperations = true;
    bool m_operationsCreatedSuccessfully = true;
    bool m_updateIsAvailable = false;

    QString m_componentName;
    QUrl m_repositoryUrl;
    QString m_localTempPath;
    QJSValue m_scriptContext;
    QHash<QString, QString> m_vars;
    // What the selection and the model ask of every node many times over, kept beside the values
    // they come from (set only where a value is stored): a look-up of a text key each time
    // costs more than all else the questions do on a tree of thousands.
    QString m_treeName;
    bool m_hasTreeName = false;
    bool m_virtual = false;
    bool m_installed = false;
    // The lists of the dependency values, split: a component that needs thousands of others is
    // asked for them several times in each calculation.
    QStringList m_dependencies;
    QStringList m_autoDependencies;
    // What the tool tip was last made from: it is made again only when one of them changes.
    struct ToolTipSource
    {
        QString description;
        QString updateText;
        bool updater = false;
        bool unstable = false;
        bool operator==(const ToolTipSource &other) const
        {
            return description == other.description && updateText == other.updateText
                && updater == other.updater && unstable == other.unstable;
        }
    };
    std::optional<ToolTipSource> m_toolTipSource;
    // Non-virtual children in display order; allChildren adds the virtual ones after them and
    // owns every child.
    QList<Component *> m_childComponents;
    QList<Component *> m_allChildComponents;
    // Children arrive one by one while a tree is built: they are put in order once, when the
    // lists are read next, not on every arrival (which costs the square of their number).
    bool m_childrenUnsorted = false;
    void sortChildren();
    QStringList m_downloadableArchives;
    // Listings of the archives its extractions were made for, until the planning takes them.
    QHash<QString, QVector<ArchiveEntry>> m_archiveListings;
    QStringList m_stopProcessForUpdateRequests;
    QHash<QString, QPointer<QWidget>> m_userInterfaces;
    QHash<QString, QVariantMap> m_licenses;
    QList<QPair<QString, bool>> m_pathsForUninstallation;
};

} // namespace Nuvex
