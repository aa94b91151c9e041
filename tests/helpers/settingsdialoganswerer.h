#pragma once

// Answers the settings dialog of the graphical run as a user would, for tests that open it
// through the wizard: the dialog is modal, so it is found as the active modal widget.

#include "artefacts.h"
#include "settingsdialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>

// Answers every settings dialog that opens while it lives: counts it, lets the action change
// it, then closes it with OK or Cancel.
class SettingsDialogAnswerer : public QObject
{
public:
    enum Close { Accept, Reject };

    explicit SettingsDialogAnswerer(Close close,
        std::function<void(SettingsDialog *)> action = std::function<void(SettingsDialog *)>())
        : m_close(close)
        , m_action(std::move(action))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start();
    }

    int dialogs = 0;

private:
    void answer()
    {
        auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog == m_answered)
            return;
        m_answered = dialog;
        ++dialogs;
        dialog->grab().save(
            TestArtefacts::path(QStringLiteral("settingsdialog-%1-%2-%3.png")
                                    .arg(QLatin1String(QTest::currentTestFunction()))
                                    .arg(QLatin1String(QTest::currentDataTag()))
                                    .arg(dialogs)
                                    .replace(QLatin1Char(' '), QLatin1Char('-'))
                                    .replace(QLatin1Char(','), QLatin1Char('-'))));
        if (m_action)
            m_action(dialog);
        if (m_close == Accept)
            dialog->accept();
        else
            dialog->reject();
    }

    Close m_close;
    std::function<void(SettingsDialog *)> m_action;
    QPointer<SettingsDialog> m_answered;
    QTimer m_timer;
};

// A manual HTTP proxy, as a user types it into the dialog.
inline void setManualProxy(SettingsDialog *dialog, const QString &host, int port)
{
    auto *manual = dialog->findChild<QRadioButton *>(QStringLiteral("m_manualProxySettings"));
    auto *hostEdit = dialog->findChild<QLineEdit *>(QStringLiteral("m_httpProxy"));
    auto *portBox = dialog->findChild<QSpinBox *>(QStringLiteral("m_httpProxyPort"));
    QVERIFY(manual && hostEdit && portBox);
    manual->setChecked(true);
    hostEdit->setText(host);
    portBox->setValue(port);
}
