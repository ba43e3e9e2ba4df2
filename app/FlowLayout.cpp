/*
 * Lays items out in wrapping rows. sizeHint asks for one row of everything, and minimumSize for
 * the widest single item. arrange serves both heightForWidth, which only measures, and
 * setGeometry, which places, with the same row-breaking walk, so the height reserved matches what
 * is drawn. The layout owns the items in items_, and the destructor deletes each one it takes out.
 */
#include "app/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

// The size an item is laid out at: its preferred size, never narrower than its least width.
QSize wantedSize(const QLayoutItem* item) {
    QSize size = item->sizeHint();
    size.setWidth(std::max(size.width(), item->minimumSize().width()));
    return size;
}

}  // namespace

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
    // An out-of-range index gives null, which is what ends the destructor's loop.
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

QSize FlowLayout::sizeHint() const {
    // One row of every item at its preferred size.
    QSize size(0, 0);
    int visible = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = wantedSize(item);
        size.setWidth(size.width() + hint.width());
        size.setHeight(std::max(size.height(), hint.height()));
        ++visible;
    }
    // Gaps go only between visible items: three items get two spacings, and none or one gets zero.
    size.rwidth() += std::max(0, visible - 1) * spacing();
    const QMargins margins = contentsMargins();
    return size.grownBy(margins);
}

QSize FlowLayout::minimumSize() const {
    QSize size(0, 0);
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(QSize(wantedSize(item).width(), item->minimumSize().height()));
    return size.grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    // A negative spacing is clamped to 0 so it can never pull items together.
    const int gap = std::max(0, spacing());
    struct Placed {
        QLayoutItem* item;
        QSize size;
    };
    std::vector<Placed> row;
    int top = area.y();
    int rowWidth = 0;
    int rowHeight = 0;
    // Lays out the row gathered so far, each item centred in the row's height.
    const auto finishRow = [&] {
        int x = area.x();
        for (const Placed& p : row) {
            if (place) p.item->setGeometry(QRect(QPoint(x, top + (rowHeight - p.size.height()) / 2), p.size));
            x += p.size.width() + gap;
        }
        if (!row.empty()) top += rowHeight + gap;
        row.clear();
        rowWidth = 0;
        rowHeight = 0;
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        // An item is given its preferred width, or the whole row when that is less.
        QSize size = wantedSize(item);
        // For example, in an area 200 wide, an item preferring 300 with a minimum of 120 gets 200.
        // With a minimum of 250 it keeps 250 and runs past the row's end.
        size.setWidth(std::max(item->minimumSize().width(), std::min(size.width(), area.width())));
        const int needed = row.empty() ? size.width() : rowWidth + gap + size.width();
        // An item too wide for an empty row still goes on it, so every row holds at least one item
        // and the loop cannot stall.
        if (!row.empty() && needed > area.width()) finishRow();
        rowWidth = row.empty() ? size.width() : rowWidth + gap + size.width();
        rowHeight = std::max(rowHeight, size.height());
        row.push_back({item, size});
    }
    finishRow();
    // top was moved past each row plus one trailing gap, and that last gap is taken off. For
    // example, two rows 20 high with a gap of 5 move top by 50, so used is 45.
    const int used = top - area.y() - (top > area.y() ? gap : 0);
    return used + contentsMargins().top() + contentsMargins().bottom();
}
