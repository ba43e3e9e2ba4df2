// The resource tree over real temporary folders: building in both layouts, placing saved files,
// following the selection into the thumbnail column, and the column following the disk.
#include "TreeTests.h"
#include "TreeWorld.h"
#include "../imaging/TestMovie.h"

#include "browser/ImageAndTextCell.h"
#include "platform/imaging/Jpeg.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>


using namespace treetest;

namespace {

using Names = std::vector<std::string>;

// A real JPEG of a flat grey picture.
std::string jpegBytes(int width, int height) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4, 0x80);
    auto jpeg = platform::encodeJpeg(bgra.data(), width, height, width * 4);
    return jpeg ? *jpeg : std::string();
}

constexpr int kWatchTimeout = 10000;

}  // namespace

void ResourcesTreeTests::cleanup() {}

// --- Building ---------------------------------------------------------------------------------

void ResourcesTreeTests::buildsTheTreeInBothLayouts_data() {
    QTest::addColumn<int>("layout");
    QTest::addColumn<QString>("shape");
    // Numbered folders are leaves and any folder holding one is walked, at any depth; a link to
    // a folder shown already is shown but not walked; ".DS_Store" is skipped, other dot names
    // are not; a link that leads nowhere is not a folder; files are not listed.
    QTest::newRow("numbered") << int(Layout::Numbered)
                              << "Norvique Lumetra{.hidden,Movies,Single Shots{000,001{inner}},Timed Shots,linked}";
    // Every folder of the product folder is a leaf, whatever it holds.
    QTest::newRow("dated") << int(Layout::Dated) << "Norvique Lumetra{.hidden,Movies,Single Shots,Timed Shots,linked}";
    // Without a back-pointer the numbered layout counts as off.
    QTest::newRow("no controller") << int(Layout::NoHost)
                                   << "Norvique Lumetra{.hidden,Movies,Single Shots,Timed Shots,linked}";
}

void ResourcesTreeTests::buildsTheTreeInBothLayouts() {
    QFETCH(int, layout);
    QFETCH(QString, shape);
    TreeWorld w(static_cast<Layout>(layout));
    w.folder("Single Shots/000");
    w.folder("Single Shots/001/inner");
    w.folder("Timed Shots");
    w.file("Movies/Movie0000.mp4", 100);
    w.file("notes.txt", 100);
    w.folder(".DS_Store/sub");
    w.folder(".hidden");
    w.link("gone", w.at("nowhere"));
    w.link("linked", w.at("Single Shots"));

    w.build();
    QCOMPARE(QString::fromStdString(w.shape()), shape);
    QCOMPARE(w.tree->content().size(), std::size_t(1));

    BaseNode* root = w.nodeOf("Norvique Lumetra");
    QVERIFY(root && !root->isLeaf());
    QCOMPARE(root->urlString(), w.product);
    QCOMPARE(w.nodeOf("Norvique Lumetra/Single Shots")->urlString(), w.at("Single Shots"));
    // The root is expanded, the rows below it are not.
    QVERIFY(w.outline->isExpanded(w.indexOf("Norvique Lumetra")));
    QVERIFY(!w.outline->isExpanded(w.indexOf("Norvique Lumetra/Single Shots")));
    if (layout == int(Layout::Numbered))
        QCOMPARE(w.nodeOf("Norvique Lumetra/Single Shots/001/inner")->urlString(), w.at("Single Shots/001/inner"));
}

void ResourcesTreeTests::rootAloneAndRebuilds() {
    TreeWorld w;
    // A product folder that is not there gives the root alone, still a group.
    w.build();
    QCOMPARE(w.shape(), std::string("Norvique Lumetra{}"));
    w.select("Norvique Lumetra");
    QCOMPARE(w.column->currentFolder(), std::string());

    // Each build starts again from the disk, with one root.
    w.folder("Movies");
    w.build();
    QCOMPARE(w.shape(), std::string("Norvique Lumetra{Movies}"));
    fs::remove(w.at("Movies"));
    w.folder("Single Shots/000");
    w.build();
    QCOMPARE(w.shape(), std::string("Norvique Lumetra{Single Shots{000}}"));
    QCOMPARE(w.tree->content().size(), std::size_t(1));
    QCOMPARE(w.tree->rowCount(), 1);
}

void ResourcesTreeTests::linkBackToAParentIsShownButNotEntered() {
    TreeWorld w;
    w.folder("Single Shots/000");
    w.folder("Single Shots/001");
    w.link("Single Shots/000/up", "../..");  // the product folder
    w.link("Single Shots/001/self", ".");
    // Two folders linked to each other.
    w.folder("A");
    w.folder("B");
    w.link("A/toB", "../B");
    w.link("B/toA", "../A");

    w.build();
    QCOMPARE(w.shape(), std::string("Norvique Lumetra{A{toB},B{toA},Single Shots{000{up},001{self}}}"));
    // One line tells of the links not walked.
    const Names lines = w.logLines();
    QCOMPARE(lines.size(), std::size_t(1));
    QVERIFY(lines.front().find("4 links to folders are shown but not walked") != std::string::npos);
}

// Numbered folders beside links of every sort: the real folders are all shown whatever the
// links lead to, each link to a folder is shown with its own icon, and none is walked into.
void ResourcesTreeTests::linksAmongNumberedFoldersHideNone() {
    TreeWorld w;
    for (int i = 0; i < 30; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%03d", i);
        w.folder(std::string("Single Shots/") + name);
    }
    w.folder("Timed Shots/000");
    struct Link {
        const char* name;    // in Single Shots, or at the top with "../"
        std::string target;  // where it leads
        bool shown;          // as a folder: a leaf, not walked into
    };
    const std::string ancestor = w.dir.path().toStdString();  // holds the saving folder
    const std::vector<Link> links = {
        {"030", ancestor, true},
        {"031", "/usr", true},
        {"032", "005", true},             // a sibling numbered folder
        {"033", "../Timed Shots", true},  // a kind folder, already shown
        {"034", ".", true},               // its own folder
        {"035", "../..", true},           // the saving folder, which holds the product folder
        {"036", "036", false},            // a loop of one link
        {"037", "038", false},            // and of two
        {"038", "037", false},
        {"039", "nowhere", false},  // leads nowhere
        {"../system", "/usr", true},
    };
    for (const Link& link : links) fs::create_symlink(link.target, w.at("Single Shots/") + link.name);

    w.build();
    w.window.show();
    std::string shots = "Single Shots{";
    for (int i = 0; i < 36; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%03d", i);
        shots += (i ? "," : "") + std::string(name);
    }
    shots += "}";
    QCOMPARE(QString::fromStdString(w.shape()),
             QString::fromStdString("Norvique Lumetra{" + shots + ",Timed Shots{000},system}"));

    // A link is a leaf that shows the folder it leads to, drawn with the icon of a link.
    ImageAndTextCell cell;
    const auto iconOf = [&](const std::string& titles) {
        w.tree->outlineView(w.outline, cell, MyResourcesTreeController::kNameColumn, w.indexOf(titles));
        return cell.image() ? cell.image()->picture() : QImage();
    };
    const QImage folderIcon = iconOf("Norvique Lumetra/Single Shots/005");
    QVERIFY(!folderIcon.isNull());
    for (const Link& link : links) {
        if (!link.shown) continue;
        const std::string name = link.name;
        const std::string titles = name.rfind("../", 0) == 0 ? "Norvique Lumetra/" + name.substr(3)
                                                               : "Norvique Lumetra/Single Shots/" + name;
        const BaseNode* node = w.nodeOf(titles);
        QVERIFY2(node && node->isLeaf(), titles.c_str());
        const QImage icon = iconOf(titles);
        QVERIFY2(!icon.isNull() && icon != folderIcon, titles.c_str());
    }
    w.select("Norvique Lumetra/Single Shots/032");
    QCOMPARE(w.column->currentFolder(), w.at("Single Shots/032"));

    // A line at most tells of the links not walked, not one for each folder met beyond them.
    QVERIFY2(w.logLines().size() <= 1, std::to_string(w.logLines().size()).c_str());
}

// An entry whose kind cannot be read beside a folder's photos: taken for a subfolder, it would
// make the folder a group, whose column shows nothing.
void ResourcesTreeTests::unreadableEntriesHideNoPhotos_data() {
    QTest::addColumn<QString>("target");  // where the entry "odd" in 000 leads; "$D" is 000 itself
    QTest::newRow("link that leads nowhere") << "$D/nowhere";
    QTest::newRow("link to itself") << "$D/odd";
    QTest::newRow("loop of two links") << "$D/even";
}

void ResourcesTreeTests::unreadableEntriesHideNoPhotos() {
    QFETCH(QString, target);
    TreeWorld w;
    w.file("Single Shots/000/a.jpg", 100, jpegBytes(32, 32));
    w.file("Single Shots/000/b.jpg", 200, jpegBytes(32, 32));
    w.folder("Single Shots/001");
    const std::string folder = w.at("Single Shots/000");
    fs::create_symlink(target.replace("$D", QString::fromStdString(folder)).toStdString(), folder + "/odd");
    fs::create_symlink(folder + "/odd", folder + "/even");
    w.build();
    QCOMPARE(QString::fromStdString(w.shape()), QString("Norvique Lumetra{Single Shots{000,001}}"));
    w.select("Norvique Lumetra/Single Shots/000");
    QCOMPARE(w.column->currentFolder(), folder);
    QCOMPARE(w.column->filesName(), (Names{"b.jpg", "a.jpg"}));
}

// --- Placing saved files ----------------------------------------------------------------------

void ResourcesTreeTests::addResourcePlacesTheSavedFile_data() {
    // "$P" stands for the product folder.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("selected");  // titles from the root; empty: nothing selected
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("addedPath");  // the path of the node added, if one is
    QTest::addColumn<QString>("shown");      // the folder the column shows afterwards

    const QString base = "Norvique Lumetra{Movies,Single Shots{000,001},Timed Shots}";
    QTest::newRow("existing numbered folder")
        << "$P/Single Shots/001/SingleShot0001.jpg" << "Norvique Lumetra/Single Shots/001" << base << ""
        << "$P/Single Shots/001";
    QTest::newRow("new numbered folder under a kind folder that was a leaf")
        << "$P/Timed Shots/000/TimedShot0000.jpg" << "Norvique Lumetra/Timed Shots/000"
        << "Norvique Lumetra{Movies,Single Shots{000,001},Timed Shots{000}}" << "$P/Timed Shots/000"
        << "$P/Timed Shots/000";
    QTest::newRow("new numbered folder goes last")
        << "$P/Single Shots/002/SingleShot0000.jpg" << "Norvique Lumetra/Single Shots/002"
        << "Norvique Lumetra{Movies,Single Shots{000,001,002},Timed Shots}" << "$P/Single Shots/002"
        << "$P/Single Shots/002";
    // A kind folder holding no numbered folder shows nothing in the numbered layout.
    QTest::newRow("kind folder") << "$P/Movies/Movie0000.mp4" << "Norvique Lumetra/Movies" << base << "" << "";
    QTest::newRow("outside the product folder")
        << "/a/b.jpg" << "Norvique Lumetra/a" << "Norvique Lumetra{Movies,Single Shots{000,001},Timed Shots,a}" << "/a"
        << "/a";
    QTest::newRow("in the product folder itself") << "$P/loose.jpg" << "" << base << "" << "";
    QTest::newRow("product name twice")
        << "/old/Norvique Lumetra/x/Norvique Lumetra/Single Shots/000/p.jpg" << "Norvique Lumetra/Single Shots/000"
        << base << "" << "$P/Single Shots/000";
    // Only the file's own folder is added, under the deepest folder found.
    QTest::newRow("missing folder between")
        << "$P/Single Shots/009/deep/p.jpg" << "Norvique Lumetra/Single Shots/deep"
        << "Norvique Lumetra{Movies,Single Shots{000,001,deep},Timed Shots}" << "$P/Single Shots/009/deep"
        << "$P/Single Shots/009/deep";
}

void ResourcesTreeTests::addResourcePlacesTheSavedFile() {
    QFETCH(QString, path);
    QFETCH(QString, selected);
    QFETCH(QString, shape);
    QFETCH(QString, addedPath);
    QFETCH(QString, shown);
    TreeWorld w;
    w.folder("Single Shots/000");
    w.folder("Single Shots/001");
    w.folder("Timed Shots");
    w.folder("Movies");
    w.build();
    auto expand = [&](QString text) { return text.replace("$P", QString::fromStdString(w.product)).toStdString(); };

    w.tree->addResource(expand(path));
    QCOMPARE(QString::fromStdString(w.selectedTitles()), selected);
    QCOMPARE(QString::fromStdString(w.shape()), shape);
    QCOMPARE(w.column->currentFolder(), expand(shown));
    if (!addedPath.isEmpty()) {
        // The new node is the last child of its parent, and it is what is selected.
        const QModelIndex added = w.indexOf(selected.toStdString());
        QCOMPARE(added.row(), w.tree->rowCount(added.parent()) - 1);
        QCOMPARE(nodeOfIndex(added)->urlString(), expand(addedPath));
        QVERIFY(nodeOfIndex(added)->isLeaf());
        QVERIFY(w.outline->isExpanded(added.parent()));
    }
    // The selection is that of the tree, and the outline view shows it.
    if (!selected.isEmpty()) QCOMPARE(w.outline->currentIndex(), w.indexOf(selected.toStdString()));
}

void ResourcesTreeTests::addResourceRepeatedAndOnAnEmptyTree() {
    TreeWorld w;
    w.folder("Single Shots/000");
    // Before any build nothing can be placed, and nothing breaks.
    w.tree->addResource(w.at("Single Shots/000/SingleShot0000.jpg"));
    QVERIFY(w.tree->content().empty());
    QCOMPARE(w.selectedTitles(), std::string());

    w.build();
    w.tree->addResource(w.at("Single Shots/000/SingleShot0000.jpg"));
    QCOMPARE(w.selectedTitles(), std::string("Norvique Lumetra/Single Shots/000"));
    // The next photo of the same folder changes no selection.
    QSignalSpy changes(w.tree->selectionModel(), &QItemSelectionModel::selectionChanged);
    w.tree->addResource(w.at("Single Shots/000/SingleShot0001.jpg"));
    QCOMPARE(changes.size(), 0);

    // The empty first component of an outside path matches no title: each file adds a leaf.
    w.tree->addResource("/a/b.jpg");
    w.tree->addResource("/a/c.jpg");
    QCOMPARE(w.shape(), std::string("Norvique Lumetra{Single Shots{000},a,a}"));
    QCOMPARE(w.tree->indexPathOf(w.tree->selectionModel()->selectedRows(0).front()), (IndexPath{0, 2}));
}

// --- The selection and the thumbnail column ---------------------------------------------------

void ResourcesTreeTests::selectionShowsTheFolderNewestFirst() {
    TreeWorld w;
    w.folder("Single Shots/000");
    w.file("Single Shots/001/old.jpg", 100);
    w.file("Single Shots/001/new.png", 300);
    w.file("Single Shots/001/mid.mov", 200);
    w.file("Single Shots/001/clip.mp4", 250);
    w.file("Single Shots/001/notes.txt", 400);
    w.file("Single Shots/001/UPPER.JPG", 500);
    w.file("Single Shots/001/.DS_Store", 600);
    w.folder("Movies");
    w.build();

    w.select("Norvique Lumetra/Single Shots/001");
    QCOMPARE(w.column->currentFolder(), w.at("Single Shots/001"));
    QCOMPARE(w.column->filesName(), (Names{"new.png", "clip.mp4", "mid.mov", "old.jpg"}));
    QCOMPARE(w.tree->getSelectedNodeUrl(), std::optional<std::string>(w.at("Single Shots/001")));

    // A kind folder without numbered folders, a group and the root leave the column as it is.
    for (const char* titles : {"Norvique Lumetra/Movies", "Norvique Lumetra/Single Shots", "Norvique Lumetra"}) {
        w.select(titles);
        QCOMPARE(w.selectedTitles(), std::string(titles));
        QCOMPARE(w.column->currentFolder(), w.at("Single Shots/001"));
    }
    w.select("Norvique Lumetra/Single Shots/000");
    QCOMPARE(w.column->currentFolder(), w.at("Single Shots/000"));
    QVERIFY(w.column->filesName().empty());
}

void ResourcesTreeTests::kindFoldersShowWhenNotNumbered() {
    for (Layout layout : {Layout::Dated, Layout::NoHost}) {
        TreeWorld w(layout);
        w.file("Single Shots/SingleShot_2024_03_15_12_00_00.jpg", 100);
        w.file("Movies/Movie_2024_03_15_12_00_00.mp4", 200);
        w.build();
        w.select("Norvique Lumetra/Movies");
        QCOMPARE(w.column->filesName(), (Names{"Movie_2024_03_15_12_00_00.mp4"}));
        w.select("Norvique Lumetra/Single Shots");
        QCOMPARE(w.column->filesName(), (Names{"SingleShot_2024_03_15_12_00_00.jpg"}));
    }
}

void ResourcesTreeTests::columnFollowsTheShownFolderOnDisk() {
    TreeWorld w;
    w.file("Single Shots/000/first.jpg", 100);
    w.build();
    w.tree->addResource(w.at("Single Shots/000/first.jpg"));
    QCOMPARE(w.column->filesName(), (Names{"first.jpg"}));

    w.file("Single Shots/000/second.jpg", 200);
    QTRY_COMPARE_WITH_TIMEOUT(w.column->filesName(), (Names{"second.jpg", "first.jpg"}), kWatchTimeout);
    fs::rename(w.at("Single Shots/000/second.jpg"), w.at("Single Shots/000/third.jpg"));
    QTRY_COMPARE_WITH_TIMEOUT(w.column->filesName(), (Names{"third.jpg", "first.jpg"}), kWatchTimeout);
    fs::remove(w.at("Single Shots/000/first.jpg"));
    QTRY_COMPARE_WITH_TIMEOUT(w.column->filesName(), (Names{"third.jpg"}), kWatchTimeout);
}

void ResourcesTreeTests::brokenFilesKeepThePlaceholder() {
    TreeWorld w;
    w.file("Single Shots/000/good.jpg", 400, jpegBytes(64, 48));
    w.file("Single Shots/000/corrupt.jpg", 300, std::string("\xFF\xD8\xFF\xE0", 4) + "no picture follows");
    const std::string movie = w.at("Single Shots/000/good.mp4");
    QVERIFY(testing_movie::writeFlatMovie(movie, 64, 48, 10));
    w.touch("Single Shots/000/good.mp4", 200);
    const std::string truncated = w.at("Single Shots/000/truncated.mp4");
    QVERIFY(testing_movie::writeFlatMovie(truncated, 64, 48, 10));
    fs::resize_file(truncated, fs::file_size(truncated) / 3);
    w.touch("Single Shots/000/truncated.mp4", 100);
    w.build();
    w.select("Norvique Lumetra/Single Shots/000");
    QCOMPARE(w.column->filesName(), (Names{"good.jpg", "corrupt.jpg", "good.mp4", "truncated.mp4"}));

    w.window.show();
    QVERIFY(!w.window.grab().isNull());  // draws the tree and the column, asking for thumbnails
    QVERIFY(QTest::qWaitFor([&] { return !w.column->hasPendingThumbnails(); }, kWatchTimeout));
    QVERIFY(!w.window.grab().isNull());
    QVERIFY(!w.column->cachedThumbnail("good.jpg").isNull());
    QVERIFY(!w.column->cachedThumbnail("good.mp4").isNull());
    QVERIFY(w.column->cachedThumbnail("corrupt.jpg").isNull());
    QVERIFY(w.column->cachedThumbnail("truncated.mp4").isNull());
    Names drawn;
    for (const auto& [name, rect] : w.column->drawingItems()) drawn.push_back(name);
    QCOMPARE(drawn, (Names{"good.jpg", "good.mp4"}));
}

void ResourcesTreeTests::folderRemovedWhileShown() {
    TreeWorld w;
    w.file("Single Shots/000/a.jpg", 100, jpegBytes(32, 32));
    w.file("Single Shots/000/b.jpg", 200, jpegBytes(32, 32));
    w.file("Single Shots/001/c.jpg", 300, jpegBytes(32, 32));
    w.build();
    w.window.show();
    w.select("Norvique Lumetra/Single Shots/000");
    QCOMPARE(w.column->filesName().size(), std::size_t(2));

    // The column lets the folder go, and the tree no longer shows it.
    fs::remove_all(w.at("Single Shots/000"));
    QTRY_COMPARE_WITH_TIMEOUT(w.shape(), std::string("Norvique Lumetra{Single Shots{001}}"), kWatchTimeout);
    QVERIFY(w.column->filesName().empty());
    QCOMPARE(w.column->currentFolder(), std::string());
    QVERIFY(!w.window.grab().isNull());
    w.select("Norvique Lumetra/Single Shots/001");
    QCOMPARE(w.column->filesName(), (Names{"c.jpg"}));

    // The next photo makes the folder again: it is placed, shown and watched as a new one.
    w.file("Single Shots/000/d.jpg", 400, jpegBytes(32, 32));
    w.tree->addResource(w.at("Single Shots/000/d.jpg"));
    QCOMPARE(w.selectedTitles(), std::string("Norvique Lumetra/Single Shots/000"));
    QCOMPARE(w.column->filesName(), (Names{"d.jpg"}));
    w.file("Single Shots/000/e.jpg", 500, jpegBytes(32, 32));
    QTRY_COMPARE_WITH_TIMEOUT(w.column->filesName(), (Names{"e.jpg", "d.jpg"}), kWatchTimeout);

    // The whole product folder deleted: the tree keeps the root alone.
    fs::remove_all(w.product);
    QTRY_COMPARE_WITH_TIMEOUT(w.shape(), std::string("Norvique Lumetra{}"), kWatchTimeout);
    QVERIFY(w.column->filesName().empty());
}

void ResourcesTreeTests::shownFolderDeletedAndMadeAgainKeepsFollowingTheDisk() {
    // The tree keeps its selection while the folder goes and comes back in one go (deleted and
    // made again before the column hears of it, or deleted before it was selected): the photo
    // placed in it renews the column's watch.
    TreeWorld w;
    w.file("Single Shots/000/a.jpg", 100, jpegBytes(32, 32));
    w.build();
    fs::remove_all(w.at("Single Shots/000"));  // the tree still shows it
    w.select("Norvique Lumetra/Single Shots/000");
    QVERIFY(w.column->filesName().empty());
    QVERIFY(!w.column->folderWatcher()->isWatching(w.at("Single Shots/000")));

    w.file("Single Shots/000/b.jpg", 200, jpegBytes(32, 32));
    w.tree->addResource(w.at("Single Shots/000/b.jpg"));
    QCOMPARE(w.column->filesName(), (Names{"b.jpg"}));
    QVERIFY(w.column->folderWatcher()->isWatching(w.at("Single Shots/000")));
    w.file("Single Shots/000/c.jpg", 300, jpegBytes(32, 32));
    QTRY_COMPARE_WITH_TIMEOUT(w.column->filesName(), (Names{"c.jpg", "b.jpg"}), kWatchTimeout);

    // Deleted and made again at once: the column watches the new folder.
    fs::remove_all(w.at("Single Shots/000"));
    w.folder("Single Shots/000");
    QTRY_VERIFY_WITH_TIMEOUT(w.column->filesName().empty(), kWatchTimeout);
    w.file("Single Shots/000/d.jpg", 400, jpegBytes(32, 32));
    w.tree->addResource(w.at("Single Shots/000/d.jpg"));
    QTRY_COMPARE_WITH_TIMEOUT(w.column->filesName(), (Names{"d.jpg"}), kWatchTimeout);
    w.file("Single Shots/000/e.jpg", 500, jpegBytes(32, 32));
    QTRY_COMPARE_WITH_TIMEOUT(w.column->filesName(), (Names{"e.jpg", "d.jpg"}), kWatchTimeout);
}

void ResourcesTreeTests::walkIsBoundedInDepthOnly() {
    // Years of timed-shot runs: every numbered folder is shown. A chain of folders deeper than
    // the walk goes ends in a leaf at the deepest level walked, said in one line; a link to a
    // folder of the chain below that level, which the walk has not met, is walked from where
    // it lies.
    TreeWorld w;
    constexpr int kRuns = 2050;
    for (int i = 0; i < kRuns; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%03d", i);
        w.folder(std::string("Timed Shots/") + name);
    }
    std::string deep = "deep";
    for (int level = 0; level < 12; ++level) deep += "/d";
    w.folder(deep);
    w.link("shortcut", w.at("deep/d/d/d/d/d/d/d/d/d"));

    w.build();
    QCOMPARE(render(*w.nodeOf("Norvique Lumetra/shortcut")), std::string("shortcut{d{d{d}}}"));
    const BaseNode* runs = w.nodeOf("Norvique Lumetra/Timed Shots");
    QVERIFY(runs && !runs->isLeaf());
    QCOMPARE(runs->children().size(), std::size_t(kRuns));
    int depth = 0;
    for (BaseNode* node = w.nodeOf("Norvique Lumetra/deep"); node && !node->isLeaf(); ++depth) {
        QCOMPARE(node->children().size(), std::size_t(1));
        node = node->children().front().get();
    }
    QCOMPARE(depth, MyResourcesTreeController::kMaxWalkDepth - 1);
    const Names lines = w.logLines();
    QCOMPARE(lines.size(), std::size_t(1));
    QVERIFY(lines.front().find("folders deep") != std::string::npos);
}

void ResourcesTreeTests::rebuildShowsTheRoot() {
    TreeWorld w;
    // Taller than the outline also as it is rebuilt, with only the root expanded.
    for (int i = 0; i < 60; ++i) w.folder("folder " + std::to_string(100 + i));
    w.build();
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QScrollBar* bar = w.outline->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    QVERIFY(!w.outline->viewport()->rect().intersects(w.outline->visualRect(w.indexOf("Norvique Lumetra"))));

    w.build();  // as Apply does
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 0);
    QVERIFY(w.outline->viewport()->rect().contains(w.outline->visualRect(w.indexOf("Norvique Lumetra"))));
}

// --- Rows and the "More..." action ------------------------------------------------------------

void ResourcesTreeTests::rowsGetTheirIconsWhenDrawn() {
    TreeWorld w;
    w.folder("Single Shots/000");
    w.folder("Movies");
    w.build();
    w.window.show();
    w.outline->expandAll();
    QVERIFY(!w.outline->viewport()->grab().isNull());

    QVERIFY(w.tree->folderIcon());
    QCOMPARE(w.nodeOf("Norvique Lumetra")->nodeIcon(), w.tree->folderIcon());
    QCOMPARE(w.nodeOf("Norvique Lumetra/Single Shots")->nodeIcon(), w.tree->folderIcon());
    for (const char* leaf : {"Norvique Lumetra/Single Shots/000", "Norvique Lumetra/Movies"}) {
        const BrowserImagePtr icon = w.nodeOf(leaf)->nodeIcon();
        QVERIFY(icon && !icon->picture().isNull());
        QCOMPARE(icon->size(), QSizeF(16, 16));
    }

    // The cell reaches a row's node through the model, and only the name column is served.
    const QModelIndex leaf = w.indexOf("Norvique Lumetra/Movies");
    QCOMPARE(nodeOfIndex(leaf), w.nodeOf("Norvique Lumetra/Movies"));
    ImageAndTextCell cell;
    w.tree->outlineView(w.outline, cell, 1, leaf);
    QVERIFY(!cell.image());
    w.tree->outlineView(w.outline, cell, MyResourcesTreeController::kNameColumn, leaf);
    QCOMPARE(cell.image(), w.nodeOf("Norvique Lumetra/Movies")->nodeIcon());

    // An edited title changes the row only, never the folder on disk.
    QVERIFY(w.tree->setData(leaf, QString("Films")));
    QCOMPARE(w.nodeOf("Norvique Lumetra/Films")->urlString(), w.at("Movies"));
    QVERIFY(fs::is_directory(w.at("Movies")));
}

void ResourcesTreeTests::openMoreResources() {
    TreeWorld w;
    w.folder("Single Shots/000");
    // An empty tree opens nothing.
    w.tree->openMoreResources(nullptr);
    QVERIFY(w.opened.empty());
    QCOMPARE(w.tree->getSelectedNodeUrl(), std::optional<std::string>());

    w.folder("Single Shots/caf\xe9 \xff");  // a name that is not UTF-8
    w.build();
    w.tree->openMoreResources(nullptr);  // nothing selected: the root
    w.select("Norvique Lumetra/Single Shots/000");
    w.tree->openMoreResources(nullptr);
    QCOMPARE(w.opened, (Names{w.product, w.at("Single Shots/000")}));
    // The folder whose name is not UTF-8 opens under its own bytes.
    w.opened.clear();
    BaseNode* odd = nullptr;
    for (const auto& child : w.nodeOf("Norvique Lumetra/Single Shots")->children())
        if (child->urlString() == w.at("Single Shots/caf\xe9 \xff")) odd = child.get();
    QVERIFY(odd);
    const QModelIndex shots = w.indexOf("Norvique Lumetra/Single Shots");
    for (int row = 0; row < w.tree->rowCount(shots); ++row)
        if (nodeOfIndex(w.tree->index(row, 0, shots)) == odd) w.outline->setCurrentIndex(w.tree->index(row, 0, shots));
    w.tree->openMoreResources(nullptr);
    QCOMPARE(w.opened, (Names{w.at("Single Shots/caf\xe9 \xff")}));
    fs::remove(w.at("Single Shots/caf\xe9 \xff"));  // the scratch folder's clean-up goes by UTF-8 names
}
