// The wizard's sizes: the minimum its pages need, the room its screen leaves with the frame,
// and keeping the window on the screen as it grows.
#include "packagemanagergui.h"
#include "packagemanagergui_p.h"

#include <QGridLayout>
#include <QListWidget>
#include <QLayout>
#include <QScreen>

namespace Nuvex {

QWidget *gridChild(const QWidget *parent)
{
    if (!parent)
        return nullptr;
    const QObjectList children = parent->children();
    for (QObject *child : children) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && !widget->isWindow() && qobject_cast<QGridLayout *>(widget->layout()))
            return widget;
    }
    return nullptr;
}

QWidget *layoutHolder(const QWizard *wizard)
{
    return gridChild(wizard);
}

namespace {

// A page's layouts keep what they measured before one of its widgets changed its minimum (the
// component tree fitted to its columns) until the page is laid out again.
void remeasure(QWidget *page)
{
    if (!page)
        return;
    const QList<QWidget *> widgets = page->findChildren<QWidget *>();
    for (QWidget *widget : widgets)
        widget->updateGeometry();
    const QList<QLayout *> layouts = page->findChildren<QLayout *>();
    for (QLayout *layout : layouts)
        layout->invalidate();
}

} // namespace

QSize PackageManagerGui::contentMinimumSize()
{
    // The toolkit lays out the current page only, so each page gets the minimum of the largest:
    // then the window's layout fits every page whichever is shown.
    QSize pages(0, 0);
    const QList<int> ids = pageIds();
    for (const int id : ids)
        pages = pages.expandedTo(QWizard::page(id)->minimumSizeHint());
    // Not wider than the screen has room for, though: a page that needs more (the component
    // page over long names or many columns) gives up width when it is entered
    // (widthBeyondScreen()), and until then must not push the other pages off the screen.
    if (QWidget *current = currentPage(); current && isVisible()) {
        const int room = screenRoom().width() - widthAroundPage();
        pages.setWidth(qMax(qMin(pages.width(), room), current->minimumSizeHint().width()));
    }
    for (const int id : ids)
        QWizard::page(id)->setMinimumSize(pages);
    // The layouts between the page or the page list and the wizard keep the sizes they measured
    // before.
    for (QWidget *start :
        { static_cast<QWidget *>(currentPage()), static_cast<QWidget *>(m_pageListWidget) }) {
        for (QWidget *widget = start; widget && widget != this; widget = widget->parentWidget())
            widget->updateGeometry();
    }

    // The side widget stands in the toolkit's watermark area, which the toolkit lets shrink to a
    // pixel whatever it holds: it gets the height the side widget needs, so that the wizard's
    // grid holds the whole page list below a header of any height.
    QWidget *side = sideWidget();
    QWidget *area = side ? side->parentWidget() : nullptr;
    if (area && area != this)
        area->setMinimumHeight(qMax(1, area->minimumSizeHint().height()));

    // The wizard's own layout lies on the one child widget that holds a grid of the header, the
    // side widget, the page area and the buttons.
    if (QWidget *widget = layoutHolder(this)) {
        auto *grid = qobject_cast<QGridLayout *>(widget->layout());
        grid->invalidate();
        return grid->totalMinimumSize();
    }
    return minimumSize();
}

void PackageManagerGui::fitMinimumSizeToContent()
{
    if (!d->m_requestedMinimumSize.isValid())
        return;
    // Never more than the screen holds: the window would grow past its edge, and its buttons
    // with it. A page that can do with less width gives it up (widthBeyondScreen()).
    setMinimumSize(
        d->m_requestedMinimumSize.expandedTo(contentMinimumSize()).boundedTo(screenRoom()));
}

int PackageManagerGui::widthBeyondScreen()
{
    QWidget *page = currentPage();
    if (!page || !isVisible())
        return 0;
    remeasure(page);
    // A change of the window's size or of the page may still wait to be laid out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return qMax(0, page->minimumSizeHint().width() + widthAroundPage() - screenRoom().width());
}

int PackageManagerGui::widthAroundPage() const
{
    QWidget *page = currentPage();
    if (!page)
        return 0;
    // Around the page the window keeps the width it has at its last layout (its margins, the
    // page list): that does not depend on the page. Measured at the page's frame, which the
    // window's layout keeps: a page that was not shown before still has the geometry it was
    // made with.
    int pageWidth = page->width();
    if (QWidget *frame = page->parentWidget()) {
        pageWidth = frame->contentsRect().width();
        if (const QLayout *layout = frame->layout())
            pageWidth -= layout->contentsMargins().left() + layout->contentsMargins().right();
    }
    return width() - pageWidth;
}

QSize PackageManagerGui::screenRoom() const
{
    const QScreen *screen = this->screen();
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return screen->availableGeometry().size() - (frameGeometry().size() - geometry().size());
}

void PackageManagerGui::setMaxSize()
{
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    // Less the frame's width too: a window as wide as the screen would put its frame past it.
    setMaximumSize(screenRoom());
}

void PackageManagerGui::keepOnScreen()
{
    const QScreen *screen = this->screen();
    if (!screen || isMaximized() || isFullScreen())
        return;
    const QRect room = screen->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint shift(0, 0);
    if (frame.right() > room.right())
        shift.setX(room.right() - frame.right());
    if (frame.bottom() > room.bottom())
        shift.setY(room.bottom() - frame.bottom());
    // The window's top left corner, with its title bar, stays on the screen above all.
    shift.setX(qMax(shift.x(), room.left() - frame.left()));
    shift.setY(qMax(shift.y(), room.top() - frame.top()));
    if (!shift.isNull())
        move(pos() + shift);
}

} // namespace Nuvex
