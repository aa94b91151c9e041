#pragma once

#include <QLabel>
#include <QPixmap>

namespace Nuvex {

// Shows one image scaled to the label's size without distorting it. The unscaled source is
// kept and every resize scales from it again, so shrinking and growing never degrade the image.
class AspectRatioLabel : public QLabel
{
    Q_OBJECT

public:
    explicit AspectRatioLabel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

    QPixmap scaledPixmap() const;

public slots:
    // Hides QLabel::setPixmap on purpose: the label keeps the source and shows a scaled copy.
    void setPixmap(const QPixmap &pixmap);
    void resizeEvent(QResizeEvent *event) override;

private:
    QPixmap m_pixmap;
};

} // namespace Nuvex
