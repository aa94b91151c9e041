#pragma once

#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QTimer;
class QWidget;
QT_END_NAMESPACE

namespace Nuvex {

class AspectRatioLabel;

// Builds and drives the widgets of the page on which a run happens: overall progress, the
// current step, the download status, and either the product images or the run's details.
class PerformInstallationForm : public QObject
{
    Q_OBJECT

public:
    explicit PerformInstallationForm(QObject *parent = nullptr);

    void setupUi(QWidget *widget);

    void setDetailsWidgetVisible(bool visible);
    bool isShowingDetails() const;
    void enableDetails();
    void setDetailsButtonEnabled(bool enable);

    void startUpdateProgress();
    void stopUpdateProgress();

signals:
    void showDetailsChanged();

public slots:
    void appendProgressDetails(const QString &details);
    void updateProgress();
    void toggleDetails();
    void clearDetailsBrowser();
    void onDownloadStatusChanged(const QString &status);
    void setImageFromFileName(const QString &fileName);

private:
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressLabel = nullptr;
    QLabel *m_downloadStatus = nullptr;
    QScrollArea *m_productImagesScrollArea = nullptr;
    AspectRatioLabel *m_productImagesLabel = nullptr;
    QPushButton *m_detailsButton = nullptr;
    QTextEdit *m_detailsBrowser = nullptr;
    QTimer *m_updateTimer = nullptr;
    // Per form, so that a wizard rebuilt in the same process shows its first label again.
    QString m_lastProgressLabelText;
    // Whether the details show their end, where new lines come: they keep showing it as lines
    // come and as the browser is laid out, until the reader scrolls away.
    bool m_detailsFollowTheEnd = true;
};

} // namespace Nuvex
