#pragma once

#include "packagemanagerpage.h"

#include <QMap>
#include <QString>

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QTextBrowser;
class QUrl;
QT_END_NAMESPACE

namespace Nuvex {

class PackageManagerCore;

// Shows the licences of the components the run will install and lets the user go on only after
// accepting them.
class LicenseAgreementPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(LicenseAgreementPage)

public:
    class ClickForwarder;

    explicit LicenseAgreementPage(PackageManagerCore *core);
    ~LicenseAgreementPage() override;

    bool isComplete() const override;
    void entering() override;

private slots:
    void openLicenseUrl(const QUrl &url);
    void currentItemChanged(QListWidgetItem *current);

private:
    void createLicenseWidgets();
    void updateUi();

    QTextBrowser *m_textBrowser = nullptr;
    QListWidget *m_licenseListWidget = nullptr;
    QCheckBox *m_acceptCheckBox = nullptr;
    QLabel *m_acceptLabel = nullptr;
    // Licence name to licence text.
    using LicenseTexts = QMap<QString, QString>;

    // What the user accepted by ticking the box; the tick holds only while the page shows
    // exactly these licences.
    LicenseTexts m_acceptedLicenses;
    LicenseTexts m_shownLicenses;
};

// Clicks a button when the mouse is released over the object it watches, so that the text beside
// a check box toggles it as a click on the box would. The button is its parent.
class LicenseAgreementPage::ClickForwarder : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ClickForwarder)

public:
    explicit ClickForwarder(QAbstractButton *button);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    QAbstractButton *m_abstractButton = nullptr;
};

} // namespace Nuvex
