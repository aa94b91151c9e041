#pragma once

#include "packagemanagerpage.h"

#include <QPointer>

namespace Nuvex {
class PackageManagerCore;
} // namespace Nuvex

// A page made from a component's user-interface widget. Its "final", "commit" and "complete"
// properties live as dynamic properties on the widget, so that a script that holds only the
// widget steers the page through them.
//
// Declared outside the library's namespace: scripts see its class name, without a namespace,
// through the meta-object.
class DynamicInstallerPage : public Nuvex::PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(DynamicInstallerPage)
    Q_PROPERTY(bool final READ isFinal WRITE setFinal)
    Q_PROPERTY(bool commit READ isCommit WRITE setCommit)
    Q_PROPERTY(bool complete READ isComplete WRITE setComplete)

public:
    DynamicInstallerPage(QWidget *widget, Nuvex::PackageManagerCore *core);

    QWidget *widget() const { return m_widget; }

    bool isFinal() const;
    void setFinal(bool final);
    bool isCommit() const;
    void setCommit(bool commit);
    bool isComplete() const override;
    void setComplete(bool complete);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    QPointer<QWidget> m_widget;
};
