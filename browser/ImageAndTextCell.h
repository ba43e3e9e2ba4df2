// Draws one row of the resource tree: a 16 x 16 icon, then the row's title.
#pragma once

#include "browser/BrowserImage.h"

#include <QFont>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>

class BaseNode;
class QAbstractItemView;

// The item-data role under which the tree's model answers the node of a row (a BaseNode*).
constexpr int kTreeNodeRole = Qt::UserRole + 1;
QVariant nodeVariant(BaseNode* node);
BaseNode* nodeOfIndex(const QModelIndex& index);

// What a click at a cell reaches.
enum CellHitResult {
    CellHitNone = 0,
    CellHitContentArea = 1,
    CellHitEditableTextArea = 2,
    CellHitTrackableArea = 4,
};

class ImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr double kIconSize = 16;
    static constexpr double kIconGap = 3;
    static constexpr double kTitleInset = 2;

    // The system font at the small size.
    explicit ImageAndTextCell(QObject* parent = nullptr);

    // A new cell with the same font, title and image object as this one.
    std::unique_ptr<ImageAndTextCell> copyWithZone() const;

    // Keeps the image and sets its size to 16 x 16 (on the image object itself); given the image
    // already held, nothing happens.
    void setImage(BrowserImagePtr image);
    const BrowserImagePtr& image() const { return image_; }

    // The title the cell draws: the row's value, set before each row is drawn.
    void setStringValue(QString title) { title_ = std::move(title); }
    const QString& stringValue() const { return title_; }
    const QFont& font() const { return font_; }

    // YES when the cell has no image and a title that is not empty.
    bool isGroupCell() const;

    // Where the title goes: what the icon strip leaves, moved by 2 in x and y and 4 lower.
    QRectF titleRectForBounds(const QRectF& bounds) const;

    // Draws the icon and the title into the frame.
    void drawWithFrame(QPainter* painter, const QRectF& frame, const QStyleOptionViewItem& option) const;

    // The base size widened by the icon strip (the image's width plus 3).
    QSizeF cellSize(const QSizeF& baseSize) const;

    // With no control view the content area; otherwise the content area when the node of the
    // view's selected row is draggable, else the trackable area.
    CellHitResult hitTestForEvent(const QAbstractItemView* controlView) const;

    // Called before each row is drawn, so that the tree can give the cell the row's icon.
    using WillDisplayCell = std::function<void(ImageAndTextCell& cell, const QModelIndex& index)>;
    void setWillDisplayCell(WillDisplayCell handler) { willDisplayCell_ = std::move(handler); }

    // The item-view side.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // An editor covers the title, not the icon.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    double stripWidth() const;
    void drawTitle(QPainter* painter, const QRectF& rect, const QStyleOptionViewItem& option) const;

    BrowserImagePtr image_;
    QString title_;
    QFont font_;
    WillDisplayCell willDisplayCell_;
};
