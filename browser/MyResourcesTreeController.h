// The resource tree: the folders under the product folder as a tree in the main window's
// outline view, and the thumbnail column kept on the folder that the user selects or that a
// newly saved photo or movie lies in.
#pragma once

#include "browser/BaseNode.h"
#include "browser/BrowserImage.h"
#include "browser/TreeAdditionObj.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class FileBrowserView;
class ImageAndTextCell;
class QItemSelectionModel;
class QTreeView;
class SettingParams;

// What the resource tree needs of the application controller that holds it: the working
// settings record (the folder layout and the product folder).
class ResourcesTreeHost {
public:
    virtual ~ResourcesTreeHost() = default;
    virtual SettingParams& usingSettingParam() = 0;
};

// The tree controller and the outline view's data: a model over the nodes, one column
// ("NameColumn") showing each node's icon and title. It keeps its own selection, which the
// outline view shows and follows.
class MyResourcesTreeController : public QAbstractItemModel {
    Q_OBJECT
public:
    // The root's title: the product folder's name, also the component that a saved file's path
    // is placed after.
    static constexpr const char* kRootTitle = "Norvique Lumetra";
    // The one column of the outline.
    static constexpr int kNameColumn = 0;
    static constexpr const char* kNameColumnIdentifier = "NameColumn";

    explicit MyResourcesTreeController(QObject* parent = nullptr);
    ~MyResourcesTreeController() override;

    // Outlets, given before awakeFromNib.
    void setOutlineView(QTreeView* outlineView);
    void setFileBrowserView(FileBrowserView* view);
    void setAppController(ResourcesTreeHost* appController) { mAppController = appController; }

    void awakeFromNib() { initTreeControl(); }
    // The set-up, once: the folder icon, the cell of the name column, the outline view's model,
    // selection and delegate calls. Later calls do nothing.
    void initTreeControl();

    // How deep below the product folder folders are entered.
    static constexpr int kMaxWalkDepth = 8;

    // Builds the tree anew from the product folder: the root, then its folders, the root expanded
    // and scrolled into view.
    void showResourcesTree(const std::string& productFolder);
    // Adds the nodes of the folder's subfolders under the node at the index path, with the
    // numbered layout everything under them. Every directory in the folder is walked, and
    // walked first; a link to a folder is added, but entered only when it leads to a folder
    // inside the given folder that the walk has not met, so the walk never leaves the folder
    // and meets each folder once. A folder at the deepest level walked is added but not
    // entered. The links not entered, and the folders too deep, are logged in a line each.
    void addEntries(const std::string& folderPath, const IndexPath& parentIndexPath);
    // True when the folder holds no subfolder, a link to a folder counting as one (or when it
    // cannot be listed).
    static bool isLeafFolder(const std::string& folderPath);
    // Adds one node last under the parent (none: at the top level); its index path, or none.
    std::optional<IndexPath> addFolder(const std::string& title, const std::string& path,
                                       const std::optional<IndexPath>& parentIndexPath, bool isLeaf);
    std::optional<IndexPath> performAddFolder(const TreeAdditionObj& addition, bool isLeaf);
    // The node at an index path, or null.
    BaseNode* getNodeByIndexPath(const IndexPath& indexPath) const;

    // Selects the folder of a file that has just been saved, adding a node for it when the tree
    // has none. Reads only the path, never the file.
    void addResource(const std::string& path);
    // The components of the path after the last one equal to the product folder's name (all of
    // them when there is none).
    static std::vector<std::string> parseLocationOfResource(const std::string& path);
    // The first child of the node at the parent's index path with exactly that title.
    std::optional<IndexPath> findIndexPathByNodeTitle(const std::string& title, const IndexPath& parentIndexPath) const;

    // Before a row of the outline is drawn: gives the cell the row's icon.
    void outlineView(QTreeView* outlineView, ImageAndTextCell& cell, int tableColumn, const QModelIndex& item);
    // After every change of the selection: a selected leaf is shown in the thumbnail column.
    void outlineViewSelectionDidChange();
    // The thumbnail column's folder was deleted: the tree is built anew from the product folder,
    // so that it no longer shows what is gone.
    void shownFolderDeleted(const std::string& path);

    // The path of the first selected node, else of the root; none with an empty tree.
    std::optional<std::string> getSelectedNodeUrl() const;
    // Opens the selected folder with the desktop's default application.
    void openMoreResources(QObject* sender);

    // How a folder is opened; tests put their own in place. The default hands the file URL to
    // the desktop. Returns the opener it replaces.
    using FileOpener = std::function<void(const QUrl& url)>;
    static FileOpener setFileOpener(FileOpener opener);

    // The tree's selection (the outline view shows this one). None clears it.
    void setSelectionIndexPath(const std::optional<IndexPath>& indexPath);
    std::vector<BaseNode*> selectedNodes() const;
    QItemSelectionModel* selectionModel() const { return selection_; }
    bool isSetUp() const { return myTreeController != nullptr; }

    // Index paths and model indexes of the same nodes.
    QModelIndex indexOfPath(const IndexPath& indexPath) const;
    IndexPath indexPathOf(const QModelIndex& index) const;
    // The top-level nodes.
    const NodeList& content() const { return content_; }
    const BrowserImagePtr& folderIcon() const { return folderImage; }

    // The model.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // An edited title changes only the node's title, never the folder on disk.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // The node's child list as the tree shows it: empty for a leaf.
    static const NodeList* shownChildren(const BaseNode* node);
    const NodeList& siblingsOf(const BaseNode* node) const;
    QModelIndex indexOfNode(BaseNode* node) const;
    void removeTopLevelNode(int row);
    void forgetSubtree(const BaseNode* node);
    bool autoCreatingFolders() const;
    BrowserImagePtr iconForFile(const std::string& path);

    MyResourcesTreeController* myTreeController = nullptr;  // set by the set-up
    QPointer<QTreeView> myOutlineView;
    BrowserImagePtr folderImage;
    QPointer<FileBrowserView> mFileBrowserView;
    ResourcesTreeHost* mAppController = nullptr;

    NodeList content_;
    std::unordered_map<const BaseNode*, BaseNode*> parentOf_;  // null for a top-level node
    QItemSelectionModel* selection_ = nullptr;
    QPointer<ImageAndTextCell> cell_;  // the name column's cell, owned by the outline view
    std::unordered_map<std::string, BrowserImagePtr> fileIcons_;
};
