/*
 * Builds the run page's widgets inside a widget passed in by the caller and keeps them in step
 * with ProgressCoordinator. Percentage and step label are polled by a timer between
 * startUpdateProgress() and stopUpdateProgress(), while the download status arrives by signal and
 * detail lines through a slot. Images and details take turns in the same area, and the details
 * browser's hidden flag is the one record of which is showing. setupUi() has to run before the
 * other methods, since they use the widget pointers it fills. The widgets belong to the passed
 * widget, not to this object.
 */
#include "installer/wizard/performinstallationform.h"

#include "installer/interaction/progresscoordinator.h"
#include "installer/system/globals.h"
#include "installer/system/utils.h"
#include "installer/wizard/ratiolabel.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QLabel>
#include <QLoggingCategory>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace Nuvex {

PerformInstallationForm::PerformInstallationForm(QObject *parent)
    : QObject(parent)
{
}

void PerformInstallationForm::setupUi(QWidget *widget)
{
    auto *baseLayout = new QVBoxLayout(widget);
    baseLayout->setObjectName(QStringLiteral("BaseLayout"));

    auto *topLayout = new QVBoxLayout();
    topLayout->setObjectName(QStringLiteral("TopLayout"));

    m_progressBar = new QProgressBar(widget);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar"));
    topLayout->addWidget(m_progressBar);

    m_progressLabel = new QLabel(widget);
    m_progressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    m_progressLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    // The step names components from repositories, and it is elided as it is shown: plain text.
    m_progressLabel->setTextFormat(Qt::PlainText);
    topLayout->addWidget(m_progressLabel);

    m_downloadStatus = new QLabel(widget);
    m_downloadStatus->setObjectName(QStringLiteral("DownloadStatus"));
    m_downloadStatus->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    m_downloadStatus->setWordWrap(true);
    m_downloadStatus->setTextFormat(Qt::RichText);
    topLayout->addWidget(m_downloadStatus);
    connect(ProgressCoordinator::instance(), &ProgressCoordinator::downloadStatusChanged, this,
        &PerformInstallationForm::onDownloadStatusChanged);

    // This caption fits the browser's initial hidden state; toggleDetails() and enableDetails()
    // change the two together.
    m_detailsButton = new QPushButton(tr("&Show Details"), widget);
    m_detailsButton->setObjectName(QStringLiteral("DetailsButton"));
    m_detailsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(
        m_detailsButton, &QAbstractButton::clicked, this, &PerformInstallationForm::toggleDetails);
    topLayout->addWidget(m_detailsButton);

    auto *bottomLayout = new QVBoxLayout();
    bottomLayout->setObjectName(QStringLiteral("BottomLayout"));
    bottomLayout->addStretch();

    m_productImagesScrollArea = new QScrollArea(widget);
    m_productImagesScrollArea->setObjectName(QStringLiteral("ProductImagesScrollArea"));
    m_productImagesScrollArea->setWidgetResizable(true);
    m_productImagesScrollArea->setFrameShape(QFrame::NoFrame);
    m_productImagesScrollArea->setStyleSheet(QStringLiteral("background-color:transparent;"));

    // Created without a parent because setWidget() below hands its ownership to the scroll area.
    m_productImagesLabel = new AspectRatioLabel();
    m_productImagesLabel->setObjectName(QStringLiteral("ProductImagesLabel"));
    m_productImagesScrollArea->setWidget(m_productImagesLabel);
    bottomLayout->addWidget(m_productImagesScrollArea);

    m_detailsBrowser = new QTextEdit(widget);
    m_detailsBrowser->setReadOnly(true);
    m_detailsBrowser->setWordWrapMode(QTextOption::NoWrap);
    m_detailsBrowser->setObjectName(QStringLiteral("DetailsBrowser"));
    m_detailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The images show until someone asks for the details.
    m_detailsBrowser->setVisible(false);
    // The browser lays its text out after the lines arrive, and anew when the page is resized:
    // the end it follows moves then.
    QScrollBar *detailsBar = m_detailsBrowser->verticalScrollBar();
    // Scrolling decides whether the view follows: with a maximum of 500, moving to 480 clears the
    // flag and returning to 500 sets it again.
    connect(detailsBar, &QAbstractSlider::valueChanged, this,
        [this, detailsBar](int value) { m_detailsFollowTheEnd = value >= detailsBar->maximum(); });
    // A growing range leaves the value where it was, so the flag still tells whether the old end
    // was showing. If the maximum goes from 500 to 520 while following, the bar is moved to 520.
    connect(detailsBar, &QAbstractSlider::rangeChanged, this, [this, detailsBar](int, int maximum) {
        if (m_detailsFollowTheEnd)
            detailsBar->setValue(maximum);
    });
    bottomLayout->addWidget(m_detailsBrowser);

    // Index 0 is the spacer from addStretch(), 1 the images and 2 the details. Their equal factors
    // give whichever of the two is visible the same share of the space. Adding an item before them
    // shifts these indexes.
    bottomLayout->setStretch(1, 10);
    bottomLayout->setStretch(2, 10);

    baseLayout->addLayout(topLayout);
    baseLayout->addLayout(bottomLayout);

    // Only configured here: polling every 30 ms begins with startUpdateProgress().
    m_updateTimer = new QTimer(widget);
    connect(m_updateTimer, &QTimer::timeout, this, &PerformInstallationForm::updateProgress);
    m_updateTimer->setInterval(30);

    m_progressBar->setRange(0, 100);
}

// Affects the button alone; a details browser that is already open stays open.
void PerformInstallationForm::setDetailsWidgetVisible(bool visible)
{
    m_detailsButton->setVisible(visible);
}

bool PerformInstallationForm::isShowingDetails() const
{
    // Asked of the widget itself, not of its effective visibility: the page may not be shown
    // yet when the wizard enters it.
    return !m_detailsBrowser->isHidden();
}

// Brings the form back to its starting view, with images shown and the button usable. Unlike
// toggleDetails() it emits no showDetailsChanged(), so a caller that depends on the view must
// update its own state.
void PerformInstallationForm::enableDetails()
{
    m_detailsButton->setEnabled(true);
    m_detailsButton->setText(tr("&Show Details"));
    m_detailsBrowser->setVisible(false);
    m_productImagesScrollArea->setVisible(true);
}

void PerformInstallationForm::setDetailsButtonEnabled(bool enable)
{
    m_detailsButton->setEnabled(enable);
}

void PerformInstallationForm::startUpdateProgress()
{
    m_updateTimer->start();
    // Shows the current values at once instead of waiting for the first tick.
    updateProgress();
}

void PerformInstallationForm::stopUpdateProgress()
{
    m_updateTimer->stop();
    // One last read after the timer stops picks up whatever changed since the previous tick, such
    // as the final percentage.
    updateProgress();
}

void PerformInstallationForm::appendProgressDetails(const QString &details)
{
    // Detail lines name components, files and programs from repositories: they are text, never
    // markup, whatever their first line looks like.
    QTextDocument *document = m_detailsBrowser->document();
    // A cursor of its own puts the text at the end wherever the reader has placed the browser's
    // cursor or selection.
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // The first line goes into the block an empty document already has; a new block there would
    // leave a blank line on top.
    if (!document->isEmpty())
        cursor.insertBlock();
    // Runs of blanks in a program's output keep their width, as in the plain text they were.
    cursor.insertHtml(QLatin1String("<span style=\"white-space:pre-wrap\">") + textToHtml(details)
        + QLatin1String("</span>"));
    if (m_detailsFollowTheEnd)
        m_detailsBrowser->verticalScrollBar()->setValue(
            m_detailsBrowser->verticalScrollBar()->maximum());
}

void PerformInstallationForm::updateProgress()
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    m_progressBar->setValue(coordinator->progressInPercentage());

    const QString labelText = coordinator->labelText();
    // The full text is compared, not the label's own, which may be cut short with an ellipsis.
    // Ticks with an unchanged step thus skip the measuring and the repaint.
    if (labelText == m_lastProgressLabelText)
        return;
    m_lastProgressLabelText = labelText;
    m_progressLabel->setText(m_progressLabel->fontMetrics().elidedText(
        labelText, Qt::ElideRight, m_progressLabel->width()));
}

void PerformInstallationForm::toggleDetails()
{
    // Read before anything changes, because setVisible() below alters what isShowingDetails()
    // returns. The signal comes last, so receivers asking for the state get the new one.
    const bool showDetails = !isShowingDetails();
    m_detailsButton->setText(showDetails ? tr("&Hide Details") : tr("&Show Details"));
    m_detailsBrowser->setVisible(showDetails);
    m_productImagesScrollArea->setVisible(!showDetails);
    emit showDetailsChanged();
}

void PerformInstallationForm::clearDetailsBrowser()
{
    m_detailsBrowser->clear();
}

void PerformInstallationForm::onDownloadStatusChanged(const QString &status)
{
    m_downloadStatus->setText(status);
}

void PerformInstallationForm::setImageFromFileName(const QString &fileName)
{
    // A missing or unreadable image is logged and the previous one stays on display.
    if (!QFileInfo::exists(fileName)) {
        qCWarning(lcDeveloperBuild).noquote()
            << QLatin1String("Image file does not exist:") << fileName;
        return;
    }
    QImageReader reader(fileName);
    // The format is taken from the data rather than the suffix, so a PNG named "logo.jpg" still
    // loads.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        qCWarning(lcDeveloperBuild).noquote()
            << QString::fromLatin1("Failed to load image '%1' : %2.")
                   .arg(fileName, reader.errorString());
        return;
    }
    m_productImagesLabel->setPixmap(QPixmap::fromImage(image, Qt::AutoColor));
}

} // namespace Nuvex
