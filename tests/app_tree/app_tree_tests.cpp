// The resource tree in the application, on a simulated camera: built from the product folder
// at start, placed by each photo taken, rebuilt when Apply changes the folder layout.
#include "AppTestWorld.h"
#include "TreeTests.h"
#include "TreeWorld.h"

#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

using namespace apptest;

namespace {

World gWorld;

std::string productFolder() { return gWorld.saving + "/Norvique Lumetra"; }

// The application previewing one camera.
bool launchWithCamera() {
    // Defaults that the settings panel's Apply accepts.
    if (!gWorld.setUp("1b3f;05a3", {}, {{"moviesizemax", 500}, {"wifidevice_port", 8080}})) return false;
    gWorld.kernel->addCamera(cameraSpec("1-2", 0x046d));
    gWorld.launch();
    return gWorld.previewRuns() && gWorld.waitForPicture() >= 0;
}

bool controlsEnabled() {
    AppController& app = *gWorld.app;
    return app.lTakingPhotoButton->isEnabled() && app.lSetSettingButton->isEnabled();
}

std::string shapeOf(const MyResourcesTreeController& tree) {
    std::string text;
    for (const auto& node : tree.content()) text += treetest::render(*node);
    return text;
}

std::string selectedPath(const MyResourcesTreeController& tree) {
    const std::vector<BaseNode*> nodes = tree.selectedNodes();
    return nodes.empty() ? std::string() : nodes.front()->urlString();
}

}  // namespace

void AppTreeTests::cleanup() { gWorld.tearDown(); }

void AppTreeTests::browserPaneIsWired() {
    QVERIFY(launchWithCamera());
    AppController& app = *gWorld.app;

    // The column stands in the scrolling area where the interface file had its placeholder.
    auto* column = qobject_cast<FileBrowserView*>(app.mFileBrowserView);
    QVERIFY(column);
    QCOMPARE(app.fileBrowserScrollView->widget(), static_cast<QWidget*>(column));
    QCOMPARE(column->thumbnailSize(), 100);

    // The tree is built from the product folder and shown in the outline view.
    MyResourcesTreeController* tree = app.mResourcesTreeController.get();
    QVERIFY(tree);
    QCOMPARE(app.myOutlineView->model(), static_cast<QAbstractItemModel*>(tree));
    QCOMPARE(tree->content().size(), std::size_t(1));
    QCOMPARE(tree->content().front()->urlString(), productFolder());
    std::vector<std::string> kinds;
    for (const auto& node : tree->content().front()->children()) kinds.push_back(node->nodeTitle());
    std::sort(kinds.begin(), kinds.end());
    QCOMPARE(kinds, (std::vector<std::string>{"Movies", "Single Shots", "Timed Shots"}));

    // "More..." opens the selected folder, the product folder while none is selected.
    std::vector<std::string> opened;
    auto old = MyResourcesTreeController::setFileOpener([&](const QUrl& url) { opened.push_back(url.toLocalFile().toStdString()); });
    app.mMoreResourcesBtn->click();
    MyResourcesTreeController::setFileOpener(std::move(old));
    QCOMPARE(opened, std::vector<std::string>{productFolder()});
}

void AppTreeTests::photoAppearsInTheTreeAndFirstInTheColumn() {
    QVERIFY(launchWithCamera());
    AppController& app = *gWorld.app;
    MyResourcesTreeController& tree = *app.mResourcesTreeController;
    auto* column = qobject_cast<FileBrowserView*>(app.mFileBrowserView);
    QVERIFY(column);
    // The numbered layout, as applied.
    app.viewSettingParam->setIsAutoCreatingResourcesFolder(true);
    app.preUsingSettingParam->setIsAutoCreatingResourcesFolder(true);
    app.showResourceBrowser();

    const std::string folder = productFolder() + "/Single Shots/000";
    app.lTakingPhotoButton->click();
    QVERIFY(QTest::qWaitFor([&] { return !column->filesName().empty(); }, 5000));
    QVERIFY(QTest::qWaitFor(controlsEnabled, 5000));
    QCOMPARE(selectedPath(tree), folder);
    QCOMPARE(column->currentFolder(), folder);
    QCOMPARE(column->filesName().front(), std::string("SingleShot0000.jpg"));

    // The second photo of the folder reaches the column through the folder watcher, first.
    app.lTakingPhotoButton->click();
    QVERIFY(QTest::qWaitFor(controlsEnabled, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(column->filesName(),
                              (std::vector<std::string>{"SingleShot0001.jpg", "SingleShot0000.jpg"}), 10000);
    QCOMPARE(selectedPath(tree), folder);
    QVERIFY(gWorld.alerts.shown.empty());

    // Apply with the dated layout builds the tree anew: the numbered folder leaves the tree,
    // the column keeps its folder.
    QVERIFY(shapeOf(tree).find("Single Shots{000}") != std::string::npos);
    app.setSetting(nullptr);
    app.mAutoCreatingFolderComboBox->setCurrentIndex(0);
    app.lApplyingButton->click();
    QVERIFY2(gWorld.alerts.shown.empty(), gWorld.alerts.shown.empty() ? "" : gWorld.alerts.shown.front().message.c_str());
    QCOMPARE(shapeOf(tree), std::string("Norvique Lumetra{Movies,Single Shots,Timed Shots}"));
    QCOMPARE(column->currentFolder(), folder);
}
