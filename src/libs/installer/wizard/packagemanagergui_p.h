#pragma once

#include "packagemanagergui.h"
#include "packagemanagerpage.h"

#include <QHash>
#include <QJSValue>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWizard>

#include <functional>

namespace Nuvex {

// The first child of the parent that is laid out by a grid and is no window of its own (a
// message box, which has a grid too, is one).
QWidget *gridChild(const QWidget *parent);
// The toolkit's wizard lays out its header, side widget, page area and buttons in a grid on the
// one child widget of that kind.
QWidget *layoutHolder(const QWizard *wizard);

class PackageManagerGui::Private
{
public:
    Private();

    // The name of a button in log messages.
    QString buttonType(int wizardButton) const;

    // Pages with a greater id than the last reported current one are greyed in the page list.
    int m_currentId = -1;
    // The page whose entering() ran last is the one to leave, wherever it is by then: a script
    // may have taken it out of the wizard meanwhile.
    QPointer<PackageManagerPage> m_enteredPage;
    // Kept for scripts only; nothing in the wizard depends on it.
    bool m_modified = false;
    bool m_autoSwitchPage = true;
    bool m_showSettingsButton = false;
    bool m_silent = false;
    // Standard pages that a script hid, kept under their id so that showing puts back the same
    // object at the same place.
    QHash<int, QWizardPage *> m_defaultPages;
    // The toolkit's texts of buttons 0 to 5 before any page changed them.
    QHash<int, QString> m_defaultButtonText;
    QJSValue m_controlScriptContext;
    // The minimum size the configuration asks for (or the size at the first show); the window's
    // minimum is this, raised to what the content needs. Invalid until the first show.
    QSize m_requestedMinimumSize;
    QHash<QWizard::WizardButton, QString> m_wizardButtonTypes;
    // Puts the banner above the page's titles again once the toolkit set its header up anew.
    std::function<void()> m_keepBannerAboveTitles;
};

} // namespace Nuvex
