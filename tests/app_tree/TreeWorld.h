// A resource tree over a temporary product folder, shown in a real outline view beside a real
// thumbnail column inside its scrolling area, as the main window holds them.
#pragma once

#include "browser/BaseNode.h"
#include "browser/FileBrowserView.h"
#include "browser/ImageAndTextCell.h"
#include "browser/MyResourcesTreeController.h"
#include "settings/SettingParams.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchFiles.h"

#include <QItemSelectionModel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace treetest {

namespace fs = std::filesystem;

// The tree's back-pointer: a working settings record and nothing else.
struct Host : ResourcesTreeHost {
    // The tree reads this record through usingSettingParam; the constructor sets its auto-creating
    // flag from the chosen layout.
    SettingParams settings;
    SettingParams& usingSettingParam() override { return settings; }
};

// Numbered turns auto-creation of the resources folder on and Dated turns it off; NoHost also
// turns it off but never hands the host to the tree, so the tree runs with no settings to read.
enum class Layout { Numbered, Dated, NoHost };

// The tree's shape with the children of each node sorted by title: a group is "title{...}",
// a leaf is the bare title.
inline std::string render(const BaseNode& node) {
    // A group with no children still renders as "title{}"; only a node that reports itself a leaf
    // drops the braces.
    if (node.isLeaf()) return node.nodeTitle();
    std::vector<std::string> parts;
    for (const auto& child : node.children()) parts.push_back(render(*child));
    // Sorting the rendered strings makes the text independent of disk order. For example, children
    // "B" and "A{x}" under "R" give "R{A{x},B}".
    std::sort(parts.begin(), parts.end());
    std::string text = node.nodeTitle() + "{";
    // A comma goes before every part except the first.
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "," : "") + parts[i];
    return text + "}";
}

class TreeWorld {
public:
    QTemporaryDir dir;
    std::string product;
    Host host;
    QWidget window;
    QTreeView* outline = nullptr;
    QScrollArea* area = nullptr;
    FileBrowserView* column = nullptr;
    std::unique_ptr<MyResourcesTreeController> tree;
    std::vector<std::string> opened;

    explicit TreeWorld(Layout layout = Layout::Numbered) {
        // The product name holds a space, so the tree's file opener must percent-decode URL paths:
        // "Norvique%20Lumetra" comes back as "Norvique Lumetra".
        product = dir.path().toStdString() + "/saving/Norvique Lumetra";
        host.settings.setIsAutoCreatingResourcesFolder(layout == Layout::Numbered);
        // The previous openers are kept so the destructor can put them back. Until then, every
        // file the tree opens is recorded by path in opened, and files opened from the column are
        // dropped.
        oldTreeOpener_ = MyResourcesTreeController::setFileOpener([this](const QUrl& url) {
            opened.push_back(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
        });
        oldColumnOpener_ = FileBrowserView::setFileOpener([](const QUrl&) {});

        // The layout belongs to the window, and adding widgets reparents them, so the window
        // deletes outline and area, and area deletes column.
        auto* box = new QVBoxLayout(&window);
        outline = new QTreeView;
        outline->setHeaderHidden(true);
        area = new QScrollArea;
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        column = new FileBrowserView;
        area->setWidget(column);
        box->addWidget(outline);
        box->addWidget(area);
        window.resize(300, 700);
        column->awakeFromNib();

        // The tree gets its view, column and host before awakeFromNib.
        tree = std::make_unique<MyResourcesTreeController>();
        tree->setOutlineView(outline);
        tree->setFileBrowserView(column);
        if (layout != Layout::NoHost) tree->setAppController(&host);
        tree->awakeFromNib();
    }

    ~TreeWorld() {
        // The tree is destroyed before the saved openers are restored; the window and its widgets
        // are declared earlier, so they outlive it either way.
        tree.reset();
        MyResourcesTreeController::setFileOpener(std::move(oldTreeOpener_));
        FileBrowserView::setFileOpener(std::move(oldColumnOpener_));
    }

    std::string at(const std::string& relative) const { return product + "/" + relative; }
    void folder(const std::string& relative) const { fs::create_directories(at(relative)); }
    void file(const std::string& relative, long mtime, const std::string& content = "x") const {
        fs::create_directories(fs::path(at(relative)).parent_path());
        // Writing the file updates its modification time, so touch must come after the write to
        // leave mtime as given.
        std::ofstream(at(relative), std::ios::binary) << content;
        touch(relative, mtime);
    }
    void touch(const std::string& relative, long mtime) const {
        testsupport::setModificationTime(at(relative), mtime);
    }
    void link(const std::string& relative, const std::string& target) const {
        // A relative target resolves against the folder that holds the link.
        fs::create_directory_symlink(target, at(relative));
    }

    void build() { tree->showResourcesTree(product); }
    std::string shape() const {
        std::string text;
        // Top-level nodes are concatenated with no separator between them.
        for (const auto& node : tree->content()) text += render(*node);
        return text;
    }

    // The node reached by titles from the root ("Norvique Lumetra/Single Shots/000").
    QModelIndex indexOf(const std::string& titles) const {
        // An invalid index stands for the model's root, so the walk starts above the top-level
        // rows.
        QModelIndex at;
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = titles.find('/', start);
            // On the last segment slash is npos, and npos minus start still reaches the end of the
            // string.
            const QString title = QString::fromStdString(titles.substr(start, slash - start));
            QModelIndex found;
            for (int row = 0; row < tree->rowCount(at); ++row) {
                if (tree->index(row, 0, at).data().toString() == title) {
                    found = tree->index(row, 0, at);
                    break;
                }
            }
            // The walk returns an invalid index as soon as a segment has no match. At each level
            // it takes the first row with that title.
            if (!found.isValid() || slash == std::string::npos) return found;
            at = found;
            start = slash + 1;
        }
    }
    BaseNode* nodeOf(const std::string& titles) const { return nodeOfIndex(indexOf(titles)); }

    // The user selects a row.
    void select(const std::string& titles) const { outline->setCurrentIndex(indexOf(titles)); }

    // The titles from the root to the selected node; empty with none selected.
    std::string selectedTitles() const {
        // Only the first selected row is used. Its path is built by climbing parents and
        // prepending each title.
        const QModelIndexList rows = tree->selectionModel()->selectedRows(0);
        if (rows.isEmpty()) return {};
        std::string titles;
        for (QModelIndex at = rows.front(); at.isValid(); at = at.parent())
            titles = at.data().toString().toStdString() + (titles.empty() ? "" : "/" + titles);
        return titles;
    }

    // Returns the lines the capture has collected since this world was built.
    std::vector<std::string> logLines() { return log_.lines(); }

private:
    testsupport::LogCapture log_;
    MyResourcesTreeController::FileOpener oldTreeOpener_;
    FileBrowserView::FileOpener oldColumnOpener_;
};

}  // namespace treetest
