#include "browser/ImageAndTextCell.h"

#include "browser/BaseNode.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QItemSelectionModel>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSmallSystemFontSize = 11;

}  // namespace

QVariant nodeVariant(BaseNode* node) { return QVariant::fromValue(static_cast<void*>(node)); }

BaseNode* nodeOfIndex(const QModelIndex& index) {
    return index.isValid() ? static_cast<BaseNode*>(index.data(kTreeNodeRole).value<void*>()) : nullptr;
}

ImageAndTextCell::ImageAndTextCell(QObject* parent) : QStyledItemDelegate(parent) {
    font_ = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font_.setPointSizeF(kSmallSystemFontSize);
}

std::unique_ptr<ImageAndTextCell> ImageAndTextCell::copyWithZone() const {
    auto copy = std::make_unique<ImageAndTextCell>(parent());
    copy->font_ = font_;
    copy->title_ = title_;
    copy->image_ = image_;
    copy->willDisplayCell_ = willDisplayCell_;
    return copy;
}

void ImageAndTextCell::setImage(BrowserImagePtr image) {
    if (image == image_) return;
    image_ = std::move(image);
    if (image_) image_->setSize(QSizeF(kIconSize, kIconSize));
}

bool ImageAndTextCell::isGroupCell() const { return !image_ && !title_.isEmpty(); }

double ImageAndTextCell::stripWidth() const { return kIconGap + (image_ ? image_->size().width() : 0); }

QRectF ImageAndTextCell::titleRectForBounds(const QRectF& bounds) const {
    const double strip = stripWidth();
    QRectF rest(bounds.x() + strip, bounds.y(), bounds.width() - strip, bounds.height());
    // The width stays that of the rest: the title may reach 2 points past the right edge.
    return QRectF(rest.x() + kTitleInset, rest.y() + kTitleInset, rest.width(), rest.height() - 2 * kTitleInset);
}

QSizeF ImageAndTextCell::cellSize(const QSizeF& baseSize) const {
    return QSizeF(baseSize.width() + stripWidth(), baseSize.height());
}

CellHitResult ImageAndTextCell::hitTestForEvent(const QAbstractItemView* controlView) const {
    if (!controlView) return CellHitContentArea;
    const BaseNode* node = nullptr;
    if (const QItemSelectionModel* selection = controlView->selectionModel()) {
        const QModelIndexList rows = selection->selectedRows(0);
        if (!rows.isEmpty()) node = nodeOfIndex(rows.first());
    }
    return node && node->isDraggable() ? CellHitContentArea : CellHitTrackableArea;
}

void ImageAndTextCell::drawTitle(QPainter* painter, const QRectF& rect, const QStyleOptionViewItem& option) const {
    const bool selected = option.state & QStyle::State_Selected;
    painter->setFont(font_);
    painter->setPen(option.palette.color(QPalette::Normal, selected ? QPalette::HighlightedText : QPalette::Text));
    const QFontMetricsF metrics(font_);
    const QString shown = metrics.elidedText(title_, Qt::ElideRight, rect.width());
    // The box is never lower than the font's line, so descenders and underscores stay whole;
    // a box given lower than that grows evenly around its middle.
    QRectF box = rect;
    if (box.height() < metrics.height()) {
        const double grow = (metrics.height() - box.height()) / 2;
        box.adjust(0, -grow, 0, grow);
    }
    painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void ImageAndTextCell::drawWithFrame(QPainter* painter, const QRectF& frame, const QStyleOptionViewItem& option) const {
    if (image_) {
        const QSizeF size = image_->size();
        // The icon's lower edge sits at the row's middle plus half the icon, lifted by 1.
        const double lowerEdge = frame.y() - 1 + std::ceil((frame.height() + size.height()) / 2);
        const QRectF iconRect(frame.x() + kIconGap, lowerEdge - size.height(), size.width(), size.height());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(iconRect, image_->picture());
        painter->restore();
        drawTitle(painter, titleRectForBounds(frame), option);
    } else if (isGroupCell()) {
        const double titleHeight = QFontMetricsF(font_).height();
        const double margin = std::floor((frame.height() - titleHeight) / 2);
        drawTitle(painter, QRectF(frame.x(), frame.y() + margin, frame.width(), frame.height() - 2 * margin), option);
    }
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* self = const_cast<ImageAndTextCell*>(this);
    if (willDisplayCell_) willDisplayCell_(*self, index);
    self->title_ = index.data(Qt::DisplayRole).toString();
    if (!image_ && title_.isEmpty()) return;
    // The row's selection background belongs to the view; the cell draws over it.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
    drawWithFrame(painter, option.rect, option);
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Rows are measured in the font the title is drawn in, and hold the icon whole.
    QStyleOptionViewItem measured = option;
    measured.font = font_;
    measured.fontMetrics = QFontMetrics(font_);
    QSizeF size = cellSize(QStyledItemDelegate::sizeHint(measured, index));
    // The title box is the row less its insets above and below: the row holds the font's
    // whole line in it, and the icon.
    const double titleLine = std::ceil(QFontMetricsF(font_).height());
    size.setHeight(std::max({size.height(), double(kIconSize) + 2, titleLine + 2 * kTitleInset}));
    return size.toSize();
}

void ImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex&) const {
    if (!editor) return;
    editor->setFont(font_);
    QRectF box = titleRectForBounds(option.rect);
    // The editor gets at least the height it needs for its text, centred on the row.
    const int needed = editor->minimumSizeHint().height();
    if (needed > box.height()) {
        box.moveTop(QRectF(option.rect).center().y() - needed / 2.0);
        box.setHeight(needed);
    }
    editor->setGeometry(box.toRect());
}
