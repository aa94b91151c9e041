#pragma once

#include <QMultiMap>
#include <QPixmap>
#include <QString>
#include <QWizardPage>

namespace Nuvex {

class Component;
class PackageManagerCore;
class PackageManagerGui;

// What every page of the installer and maintenance wizards shares: the run's core, an explicit
// completeness flag, titles in the configured colour, an entry in the wizard's page list, the
// Settings-button request, the widgets scripts inserted, an optional component whose script
// validates the page, the configured pixmaps and the entering/leaving hooks the wizard calls.
class PackageManagerPage : public QWizardPage
{
    Q_OBJECT

public:
    // Script-inserted widgets by position: ascending, the most recently inserted first among
    // equal positions. The page does not own them through this registry.
    using CustomWidgets = QMultiMap<int, QWidget *>;

    explicit PackageManagerPage(PackageManagerCore *core);
    ~PackageManagerPage() override;

    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    virtual QString productName() const;
    virtual QPixmap wizardPixmap(const QString &pixmapType) const;
    virtual bool isInterruptible() const;
    virtual void insertWidget(QWidget *widget, const QString &siblingName, int offset = 0);
    virtual QWidget *findWidget(const QString &objectName) const;
    // Called by the wizard when the page becomes, or stops being, the current page.
    virtual void entering();
    virtual void leaving();

    PackageManagerCore *packageManagerCore() const;
    PackageManagerGui *gui() const;

    void setColoredTitle(const QString &title);
    void setColoredSubTitle(const QString &subTitle);

    void setPageListTitle(const QString &title);
    QString pageListTitle() const;

    void setShowOnPageList(bool show);
    bool showOnPageList() const;

    void setComplete(bool complete);

    void setValidatePageComponent(Component *component);

    void setSettingsButtonRequested(bool request);
    bool settingsButtonRequested() const;

    void removeCustomWidget(const QWidget *widget);
    // The wizard reads and changes the registry directly.
    CustomWidgets &customWidgets();
    const CustomWidgets &customWidgets() const;

signals:
    void entered();
    void left();
    void showOnPageListChanged();

private:
    bool m_complete = true;
    QString m_titleColor;
    QString m_pageListTitle;
    bool m_showOnPageList = true;
    bool m_needsSettingsButton = false;
    PackageManagerCore *m_core = nullptr;
    Component *m_validatePageComponent = nullptr;
    CustomWidgets m_customWidgets;
};

} // namespace Nuvex
