/*
 * Checks the browser's tree nodes, the addition record and the image-and-text cell by calling
 * their public methods and comparing what they return. The node tests build nodes through
 * ChildNode::init and initLeaf, then check how a leaf lists itself, how setLeaf and setChildren
 * replace the child list, and which pairs of URL and icon count as draggable. The cell tests
 * compare layout rectangles with fixed numbers, then paint the cell into white images with drawRow
 * and find what was drawn with inkBounds. The last two tests install the cell as a QTreeView
 * delegate, give it an icon through its willDisplayCell hook, and check the grabbed pixels and the
 * editor's geometry.
 */
#include "browser/BaseNode.h"
#include "browser/ImageAndTextCell.h"
#include "browser/TreeAdditionObj.h"

#include "BrowserTests.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

namespace {

// Tests keep the returned pointer so they can compare it with the image the node or cell holds
// afterwards.
BrowserImagePtr solidImage(int width, int height, QColor colour) {
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(colour);
    return std::make_shared<BrowserImage>(picture);
}

// The smallest rectangle holding every pixel that is not white.
QRect inkBounds(const QImage& image) {
    // A default QRect is null, so an image with no ink gives an empty rectangle, which the drawing
    // tests read as nothing drawn.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != qRgb(255, 255, 255)) bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

QImage drawRow(const ImageAndTextCell& cell, QSize size) {
    // The white fill is what inkBounds skips, so every pixel the cell paints shows up as ink.
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    // Only the rectangle and the text colour are set, so the title is drawn in black across the
    // whole canvas.
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.palette.setColor(QPalette::Text, Qt::black);
    cell.drawWithFrame(&painter, QRectF(option.rect), option);
    // The painter is ended before the canvas is returned, so the image is not still being painted
    // on.
    painter.end();
    return canvas;
}

}  // namespace

// Pins the starting values of a fresh node; BaseNode::init differs from ChildNode::init only in
// giving a default title.
void TreeNodeTests::newNodes() {
    auto node = ChildNode::init();
    QCOMPARE(node->nodeTitle(), std::string());
    QCOMPARE(node->urlString(), std::string());
    QVERIFY(!node->nodeIcon());
    QVERIFY(node->children().empty());
    QVERIFY(!node->isLeaf());
    QCOMPARE(node->description(), std::string("- empty description -"));
    QVERIFY(node->text().isEmpty());
    QCOMPARE(BaseNode::init()->nodeTitle(), std::string("BaseNode Untitled"));

    // initLeaf gives a leaf whose only child is the leaf itself.
    auto leaf = ChildNode::initLeaf();
    QVERIFY(leaf->isLeaf());
    QCOMPARE(leaf->children().size(), std::size_t(1));
    QCOMPARE(leaf->children().front().get(), static_cast<BaseNode*>(leaf.get()));
    QCOMPARE(leaf->nodeTitle(), std::string());  // the leaf is made by ChildNode's own init
    // The entry of itself does not keep the leaf alive.
    std::weak_ptr<ChildNode> watch = leaf;
    // The weak pointer expires only if the self entry held no strong reference.
    leaf.reset();
    QVERIFY(watch.expired());
}

void TreeNodeTests::setLeafReplacesTheChildList() {
    // The group starts as a non-leaf, so setLeaf(false) keeps the flag but must still drop the
    // pushed child.
    auto group = ChildNode::init();
    auto child = ChildNode::initLeaf();
    group->children().push_back(child);
    group->setLeaf(false);  // replaced even when the flag does not change
    QVERIFY(group->children().empty());

    auto leaf = ChildNode::initLeaf();
    leaf->setLeaf(false);  // how a leaf becomes a group before a child goes under it
    QVERIFY(!leaf->isLeaf());
    QVERIFY(leaf->children().empty());
    // Turning the node back into a leaf restores the single entry of itself.
    leaf->setLeaf(true);
    QCOMPARE(leaf->children().size(), std::size_t(1));
    QCOMPARE(leaf->children().front().get(), static_cast<BaseNode*>(leaf.get()));
}

void TreeNodeTests::setChildren() {
    auto node = ChildNode::init();
    auto a = ChildNode::initLeaf();
    node->children().push_back(a);
    const NodeList* own = &node->children();
    // Passing the node its own list must keep the same container and its one entry; the address
    // check fails if a new vector is swapped in.
    node->setChildren(node->children());
    QCOMPARE(&node->children(), own);
    QCOMPARE(node->children().size(), std::size_t(1));

    NodeList given{a, ChildNode::initLeaf()};
    node->setChildren(given);
    // Changing the caller's list after the call must not reach the node: it still has two entries
    // and the first is still a.
    given.push_back(ChildNode::initLeaf());
    given.front() = nullptr;
    QCOMPARE(node->children().size(), std::size_t(2));
    QCOMPARE(node->children().front().get(), static_cast<BaseNode*>(a.get()));
}

void TreeNodeTests::settersKeepWhatTheyHold() {
    auto node = ChildNode::init();
    auto icon = solidImage(4, 4, Qt::red);
    node->setNodeIcon(icon);
    // Setting the same icon twice must keep that pointer.
    node->setNodeIcon(icon);
    QCOMPARE(node->nodeIcon(), icon);
    node->setURL("/Users/anna/Movies");
    const char* held = node->urlString().data();
    node->setURL(std::string("/Users/anna/Movies"));
    // An equal URL set a second time must keep the same character buffer, shown by the unchanged
    // data() pointer.
    QCOMPARE(node->urlString().data(), held);
    node->setNodeTitle("Movies");
    QCOMPARE(node->nodeTitle(), std::string("Movies"));
}

// Only a node with an icon and a path starting with neither / nor ~ is expected to be draggable;
// an empty path counts as relative.
void TreeNodeTests::isDraggable_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withIcon");
    QTest::addColumn<bool>("draggable");
    QTest::newRow("absolute path with icon") << "/Users/anna/Movies" << true << false;
    QTest::newRow("absolute path without icon") << "/Users/anna/Movies" << false << false;
    QTest::newRow("home path with icon") << "~/Movies" << true << false;
    QTest::newRow("relative path with icon") << "Movies" << true << true;
    QTest::newRow("no path with icon") << "" << true << true;
    QTest::newRow("relative path without icon") << "Movies" << false << false;
}

void TreeNodeTests::isDraggable() {
    // QFETCH reads the current row's columns into locals of the same names.
    QFETCH(QString, path);
    QFETCH(bool, withIcon);
    QFETCH(bool, draggable);
    auto node = ChildNode::init();
    node->setURL(path.toStdString());
    // Without this call the node keeps the null icon that init gives it.
    if (withIcon) node->setNodeIcon(solidImage(16, 16, Qt::blue));
    QCOMPARE(node->isDraggable(), draggable);
}

void TreeNodeTests::treeAdditionObj() {
    // The arguments are URL, name, an optional index path and whether to select the parent;
    // std::nullopt leaves indexPath empty.
    TreeAdditionObj top("/p/Norvique Lumetra", "Norvique Lumetra", std::nullopt, true);
    QVERIFY(!top.indexPath());
    QCOMPARE(top.nodeURL(), std::string("/p/Norvique Lumetra"));
    QCOMPARE(top.nodeName(), std::string("Norvique Lumetra"));
    QVERIFY(top.selectItsParent());
    TreeAdditionObj under("/p/x", "x", IndexPath{0, 2}, false);
    QCOMPARE(*under.indexPath(), (IndexPath{0, 2}));
    QVERIFY(!under.selectItsParent());
}

// With no image a 200 x 20 bound gives the title x 5, y 2, 197 x 16, and cellSize adds 3 to the
// width. An image, which setImage makes 16 x 16, moves the title to x 21 and adds 19 to the width,
// 16 more in both.
void ImageAndTextCellTests::layout() {
    ImageAndTextCell cell;
    QCOMPARE(cell.titleRectForBounds(QRectF(0, 0, 200, 20)), QRectF(5, 2, 197, 16));
    QCOMPARE(cell.cellSize(QSizeF(50, 17)), QSizeF(53, 17));
    cell.setImage(solidImage(64, 48, Qt::red));
    QCOMPARE(cell.titleRectForBounds(QRectF(0, 0, 200, 20)), QRectF(21, 2, 181, 16));
    QCOMPARE(cell.cellSize(QSizeF(50, 17)), QSizeF(69, 17));
}

// Covers three cases of setImage: a new image, the same pointer again, and null, which leaves the
// cell with no image.
void ImageAndTextCellTests::setImageSizesTheImageObject() {
    ImageAndTextCell cell;
    auto folderIcon = solidImage(128, 96, Qt::red);
    cell.setImage(folderIcon);
    QCOMPARE(folderIcon->size(), QSizeF(16, 16));  // every holder sees the new size
    folderIcon->setSize(QSizeF(40, 40));
    cell.setImage(folderIcon);  // the image already held: nothing happens
    QCOMPARE(folderIcon->size(), QSizeF(40, 40));
    cell.setImage(nullptr);
    QVERIFY(!cell.image());
}

// A cell is expected to be a group cell only when it has a title and no image.
void ImageAndTextCellTests::isGroupCell() {
    ImageAndTextCell cell;
    QVERIFY(!cell.isGroupCell());
    cell.setStringValue("Movies");
    QVERIFY(cell.isGroupCell());
    cell.setImage(solidImage(16, 16, Qt::red));
    QVERIFY(!cell.isGroupCell());
}

void ImageAndTextCellTests::drawing() {
    ImageAndTextCell cell;
    cell.setStringValue("Single Shots");
    cell.setImage(solidImage(64, 64, Qt::red));
    QImage row = drawRow(cell, QSize(200, 20));
    // The icon: 16 x 16 at x 3, centred in the row's height and lifted by 1.
    QCOMPARE(QColor(row.pixel(3, 1)), QColor(Qt::red));
    QCOMPARE(QColor(row.pixel(18, 16)), QColor(Qt::red));
    QCOMPARE(QColor(row.pixel(2, 10)), QColor(Qt::white));
    QCOMPARE(QColor(row.pixel(19, 10)), QColor(Qt::white));
    QCOMPARE(QColor(row.pixel(10, 0)), QColor(Qt::white));
    QCOMPARE(QColor(row.pixel(10, 17)), QColor(Qt::white));
    // The title is drawn right of the icon strip.
    QImage titleOnly = row.copy(19, 0, 181, 20);
    // Copying from x 19 leaves the icon out, so any ink here comes from the title.
    QVERIFY(!inkBounds(titleOnly).isEmpty());

    // Without an icon, a title is centred in the row from its left edge.
    ImageAndTextCell group;
    group.setStringValue("Norvique Lumetra");
    // The 40-pixel row makes centring measurable: the ink's centre must lie within 4 of y 20 and
    // its left edge before x 4.
    const QRect ink = inkBounds(drawRow(group, QSize(200, 40)));
    QVERIFY(!ink.isEmpty());
    QVERIFY2(ink.left() < 4, qPrintable(QString::number(ink.left())));
    QVERIFY2(std::abs(ink.center().y() - 20) <= 4, qPrintable(QString::number(ink.center().y())));

    // Neither icon nor title: nothing at all.
    ImageAndTextCell empty;
    // An empty cell must leave the canvas all white, so inkBounds returns the null rectangle.
    QVERIFY(inkBounds(drawRow(empty, QSize(200, 20))).isEmpty());
}

void ImageAndTextCellTests::copyKeepsTheSameImage() {
    auto icon = solidImage(16, 16, Qt::green);
    auto cell = std::make_unique<ImageAndTextCell>();
    cell->setImage(icon);
    cell->setStringValue("Movies");
    // The copy must hold the same image pointer and draw the same pixels; destroying it must leave
    // the original's image and drawing intact.
    auto copy = cell->copyWithZone();
    QCOMPARE(copy->image(), icon);
    QCOMPARE(drawRow(*copy, QSize(120, 20)), drawRow(*cell, QSize(120, 20)));
    copy.reset();
    QCOMPARE(cell->image(), icon);
    // (5, 5) lies inside the icon at x 3 to 18, y 1 to 16 of a 20-high row, so green there shows
    // the icon still draws.
    QCOMPARE(QColor(drawRow(*cell, QSize(120, 20)).pixel(5, 5)), QColor(Qt::green));
}

void ImageAndTextCellTests::hitTest() {
    ImageAndTextCell cell;
    // A null view gives the content area.
    QCOMPARE(cell.hitTestForEvent(nullptr), CellHitContentArea);

    auto folder = ChildNode::init();
    folder->setURL("/Users/anna/Movies");
    folder->setNodeIcon(solidImage(16, 16, Qt::red));
    auto relative = ChildNode::init();
    relative->setURL("Movies");
    relative->setNodeIcon(solidImage(16, 16, Qt::red));
    QStandardItemModel model;
    // Row 0 holds the absolute-path folder and row 1 the relative one; each item carries its node
    // under kTreeNodeRole, which the cell reads through the view's current index.
    for (BaseNode* node : {static_cast<BaseNode*>(folder.get()), static_cast<BaseNode*>(relative.get())}) {
        auto* item = new QStandardItem(QString::fromStdString(node->urlString()));
        item->setData(nodeVariant(node), kTreeNodeRole);
        model.appendRow(item);
    }
    QTreeView view;
    view.setModel(&model);
    // The results follow isDraggable: no current row or a non-draggable node gives the trackable
    // area, and only the draggable relative node gives the content area.
    QCOMPARE(cell.hitTestForEvent(&view), CellHitTrackableArea);  // nothing selected
    view.setCurrentIndex(model.index(0, 0));
    QCOMPARE(cell.hitTestForEvent(&view), CellHitTrackableArea);  // a folder with an absolute path
    view.setCurrentIndex(model.index(1, 0));
    QCOMPARE(cell.hitTestForEvent(&view), CellHitContentArea);
}

void ImageAndTextCellTests::paintAsksForTheRowsIcon() {
    // In a real tree view the cell takes each row's title from the model and its icon from the
    // tree's hook, and an editor covers the title only.
    QStandardItemModel model;
    model.appendRow(new QStandardItem("Movies"));
    QTreeView view;
    view.setModel(&model);
    auto icon = solidImage(32, 32, Qt::red);
    ImageAndTextCell cell;
    int asked = 0;
    // The hook runs for row 0 when the view paints and gives the cell a 32 x 32 icon, which
    // setImage shrinks to 16 x 16, as checked below.
    cell.setWillDisplayCell([&](ImageAndTextCell& c, const QModelIndex& index) {
        ++asked;
        QCOMPARE(index.row(), 0);
        c.setImage(icon);
    });
    view.setItemDelegate(&cell);
    view.resize(200, 100);
    // Grabbing paints the row through the delegate, which is what calls the hook.
    const QImage shot = view.grab().toImage();
    QVERIFY(asked > 0);
    QCOMPARE(cell.stringValue(), QString("Movies"));
    QCOMPARE(icon->size(), QSizeF(16, 16));
    const QRect row = view.visualRect(model.index(0, 0));
    // A point 10 in and half a row down lies in the icon strip; it is mapped from the viewport to
    // the view and scaled by the device pixel ratio to index the grabbed image.
    const QPoint iconPoint = view.viewport()->mapTo(&view, row.topLeft() + QPoint(10, row.height() / 2));
    QCOMPARE(QColor(shot.pixel((QPointF(iconPoint) * shot.devicePixelRatio()).toPoint())), QColor(Qt::red));

    QWidget editor;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 20);
    cell.updateEditorGeometry(&editor, option, model.index(0, 0));
    // The editor's box equals titleRectForBounds for a 200 x 20 rectangle with an image, as in the
    // layout test.
    QCOMPARE(editor.geometry(), QRect(21, 2, 181, 16));
    // The cell is declared after the view and so is destroyed first; removing it as delegate keeps
    // the view from holding it after that.
    view.setItemDelegate(nullptr);
}

void ImageAndTextCellTests::titlesAndTheirEditorAreNotClipped() {
    // Titles with descenders and an underscore, in a real tree view at the rows' own height.
    QStandardItemModel model;
    for (const char* title : {"Norvique Lumetra", "Single Shots", "jpg_yq"}) model.appendRow(new QStandardItem(title));
    QTreeView view;
    view.setModel(&model);
    ImageAndTextCell cell;
    // The white icon leaves only the title's ink to differ from the white canvas.
    cell.setWillDisplayCell([&](ImageAndTextCell& c, const QModelIndex&) { c.setImage(solidImage(16, 16, Qt::white)); });
    view.setItemDelegate(&cell);
    view.resize(300, 200);
    view.show();
    // Waiting for the window to be shown lets the rows take their laid-out height before
    // visualRect is read.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QFontMetricsF metrics(cell.font());
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        const QRect rowRect = view.visualRect(index);
        // The title's box holds the font's whole line.
        QVERIFY2(cell.titleRectForBounds(rowRect).height() >= metrics.height(),
                 qPrintable(QString("row %1 high, line %2").arg(rowRect.height()).arg(metrics.height())));

        // Drawn in the row, the title's ink reaches as far down as the same text drawn freely.
        cell.setImage(solidImage(16, 16, Qt::white));
        // drawRow calls the cell directly, without the view's hook, so the icon and title are set
        // by hand.
        cell.setStringValue(model.item(row)->text());
        QImage free(400, 100, QImage::Format_RGB32);
        free.fill(Qt::white);
        QPainter painter(&free);
        painter.setFont(cell.font());
        painter.setPen(Qt::black);
        // With the baseline at y 50 of a 100-high canvas the free text has room above and below,
        // so its ink height is the unclipped height.
        painter.drawText(QPointF(10, 50), cell.stringValue());
        painter.end();
        const QRect freeInk = inkBounds(free);
        const QRect rowInk = inkBounds(drawRow(cell, rowRect.size()));
        // Equal heights mean the row cut off neither descenders nor the underscore.
        QCOMPARE(rowInk.height(), freeInk.height());
    }

    // The in-place editor gets the height its text needs.
    QStyleOptionViewItem option;
    option.rect = view.visualRect(model.index(0, 0));
    std::unique_ptr<QWidget> editor(cell.createEditor(view.viewport(), option, model.index(0, 0)));
    // createEditor is expected to give a QLineEdit.
    QVERIFY(qobject_cast<QLineEdit*>(editor.get()));
    cell.updateEditorGeometry(editor.get(), option, model.index(0, 0));
    // The editor must be at least as tall as its own minimum size hint.
    QVERIFY(editor->height() >= editor->minimumSizeHint().height());
    QCOMPARE(editor->font(), cell.font());
    // 21 is the title's left edge when the cell has an image, as in the layout test.
    QCOMPARE(editor->geometry().left(), option.rect.left() + 21);  // clear of the icon
    // Removed for the same reason as in the test above, since the cell is destroyed before the
    // view.
    view.setItemDelegate(nullptr);
}
