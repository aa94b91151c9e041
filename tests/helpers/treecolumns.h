#pragma once

// The columns of a tree view that a user cannot read whole: for the checks of the component
// page, offscreen and on a real display alike.

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLatin1Char>
#include <QString>
#include <QStringList>
#include <QTreeView>

namespace TreeColumns {

enum class Needs { Values, ValuesAndHeaders };

// The tree's shown columns from "first" on that are cut: not wholly in the view, or narrower
// than their values need (and with ValuesAndHeaders, than their header texts need too). One
// line for each: the header's text, the width, the width needed and where the column starts.
inline QStringList cut(const QTreeView *tree, int first, Needs needs)
{
    QStringList cut;
    const QHeaderView *header = tree->header();
    const auto *view = static_cast<const QAbstractItemView *>(tree);
    for (int column = first; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        const int needed = needs == Needs::ValuesAndHeaders
            ? qMax(header->sectionSizeHint(column), view->sizeHintForColumn(column))
            : view->sizeHintForColumn(column);
        const int start = header->sectionViewportPosition(column);
        if (start < 0 || start + header->sectionSize(column) > header->width()
            || header->sectionSize(column) < needed) {
            cut.append(QStringLiteral("the column \"%1\" is cut: %2 of %3 at %4")
                           .arg(tree->model()->headerData(column, Qt::Horizontal).toString())
                           .arg(header->sectionSize(column))
                           .arg(needed)
                           .arg(start));
        }
    }
    return cut;
}

} // namespace TreeColumns
