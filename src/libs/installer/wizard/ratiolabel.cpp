/*
 * Each new pixmap or resize passes through scaledPixmap(), which fits the kept source into the
 * current size, while sizeHint() derives the height from the current width.
 */
#include "ratiolabel.h"

#include <QResizeEvent>

namespace Nuvex {

AspectRatioLabel::AspectRatioLabel(QWidget *parent)
    : QLabel(parent)
{
    setMinimumSize(1, 1);
    // The label scales from the kept source itself; the toolkit's stretching would distort.
    setScaledContents(false);
}

void AspectRatioLabel::setPixmap(const QPixmap &pixmap)
{
    m_pixmap = pixmap;
    QLabel::setPixmap(scaledPixmap());
}

QPixmap AspectRatioLabel::scaledPixmap() const
{
    if (m_pixmap.isNull())
        return QPixmap();
    return m_pixmap.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

int AspectRatioLabel::heightForWidth(int width) const
{
    if (m_pixmap.isNull())
        return height();
    // An 800x600 source at width 400 gives 600 * 400 / 800 = 300. The 64-bit product cannot
    // overflow, and the null check rules out a zero divisor.
    return int((qint64(m_pixmap.height()) * width) / m_pixmap.width());
}

QSize AspectRatioLabel::sizeHint() const
{
    const int w = width();
    return QSize(w, heightForWidth(w));
}

void AspectRatioLabel::resizeEvent(QResizeEvent *event)
{
    Q_UNUSED(event)
    if (!m_pixmap.isNull())
        QLabel::setPixmap(scaledPixmap());
}

} // namespace Nuvex
