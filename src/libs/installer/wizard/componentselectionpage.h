#pragma once

#include "packagemanagerpage.h"

class QShowEvent;

namespace Nuvex {

class ComponentSelectionPagePrivate;

// The page on which the user decides what to install, update or remove: the component tree with
// the description and disk size of the current component, the default/reset, select-all and
// deselect-all buttons, the repository categories when configured and, when a script allows it,
// a wizard button that adds compressed repository files.
class ComponentSelectionPage : public PackageManagerPage
{
    Q_OBJECT

public:
    explicit ComponentSelectionPage(PackageManagerCore *core);
    ~ComponentSelectionPage() override;

    bool isComplete() const override;

    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void selectDefault();
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);
    Q_INVOKABLE void allowCompressedRepositoryInstall();
    Q_INVOKABLE bool addVirtualComponentToUninstall(const QString &name);

    void entering() override;
    void leaving() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void setModified(bool modified);

private:
    friend class ComponentSelectionPagePrivate;
    ComponentSelectionPagePrivate *const d;
};

} // namespace Nuvex
