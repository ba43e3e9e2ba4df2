#include "browser/MyResourcesTreeController.h"

#include "browser/FileBrowserView.h"
#include "browser/ImageAndTextCell.h"
#include "platform/foundation/System.h"
#include "settings/SettingParams.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Never listed in the tree.
constexpr const char* kSkippedEntry = ".DS_Store";

// The kind folders, which show nothing while they hold no numbered folder yet.
constexpr const char* kKindFolders[] = {"Single Shots", "Timed Shots", "Movies"};

constexpr int kIconPoints = 16;

MyResourcesTreeController::FileOpener& fileOpener() {
    static MyResourcesTreeController::FileOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names of a folder's entries in the order the file system lists them, without "." and
// "..", and the folder's own identity; none when the folder cannot be listed. The folder is
// closed again before the caller walks on, so a deep walk holds no descriptors open.
struct Listing {
    std::vector<std::string> names;
    std::vector<unsigned char> types;  // the kind readdir tells for each name (DT_UNKNOWN when it does not)
    struct stat identity {};
    bool hasIdentity = false;
};

std::optional<Listing> listFolder(const std::string& folderPath) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folderPath.c_str()));
    if (!dir) return std::nullopt;
    Listing listing;
    listing.hasIdentity = ::fstat(::dirfd(dir.get()), &listing.identity) == 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        listing.names.emplace_back(entry->d_name);
        listing.types.push_back(entry->d_type);
    }
    return listing;
}

// What the path leads to, links followed; none when it cannot be read.
std::optional<struct stat> statOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// The path with every link resolved; none when it cannot be.
std::optional<std::string> resolvedPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// Whether the resolved path lies inside the resolved folder (the folder itself included).
bool liesInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// A folder by its device and inode.
using FolderId = std::pair<dev_t, ino_t>;

// One entry of a folder that counts as a folder: a directory, or a link to one.
struct FolderEntry {
    std::string name;
    std::string path;
    bool link = false;
    FolderId target{};  // the folder a link leads to
};

// The entries of a listed folder that count as folders, in listing order. An entry whose kind
// cannot be read (a link that leads nowhere, a loop of links) does not count: taken for a
// folder, it would make its parent a group and hide the parent's own photos. A plain file or
// folder needs no look at the disk beyond the listing.
std::vector<FolderEntry> folderEntries(const std::string& folderPath, const Listing& listing) {
    std::vector<FolderEntry> entries;
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
        const std::string& name = listing.names[i];
        unsigned char type = listing.types[i];
        if (name == kSkippedEntry) continue;
        FolderEntry entry{name, folderPath + "/" + name};
        if (type == DT_UNKNOWN) {
            struct stat own {};
            if (::lstat(entry.path.c_str(), &own) != 0) continue;
            type = S_ISDIR(own.st_mode) ? DT_DIR : S_ISLNK(own.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_LNK) {
            const std::optional<struct stat> st = statOf(entry.path);
            if (!st || !S_ISDIR(st->st_mode)) continue;
            entry.link = true;
            entry.target = {st->st_dev, st->st_ino};
        } else if (type != DT_DIR) {
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A folder that the walk found, before it goes into the tree: a leaf when it holds nothing.
struct FoundFolder {
    std::string name;
    std::string path;
    std::vector<std::unique_ptr<FoundFolder>> children;
};

// Finds the folders under a top folder. The directories are walked first, all of them, so that
// no link can make the walk leave one out; then the links, each entered only when it leads to
// a folder inside the top folder that the walk has not met. A link that leads elsewhere is
// found, but not entered: the walk stays within the top folder and meets each folder once.
class FolderWalk {
public:
    FolderWalk(const std::string& top, bool nested, int maxDepth)
        : top_(top), resolvedTop_(resolvedPath(top)), nested_(nested), maxDepth_(maxDepth) {}

    // The top folder's subfolders, with everything under them; false when it cannot be listed.
    bool run(FoundFolder& found) {
        if (!enter(found, 1)) return false;
        while (!links_.empty()) {
            const PendingLink link = links_.front();
            links_.pop_front();
            const std::optional<std::string> resolved = resolvedPath(link.folder->path);
            if (seen_.count(link.target) || !resolvedTop_ || !resolved || !liesInside(*resolved, *resolvedTop_)) {
                note(linksNotWalked_, link.folder->path);
                continue;
            }
            if (link.depth > maxDepth_) {
                if (!MyResourcesTreeController::isLeafFolder(link.folder->path)) note(tooDeep_, link.folder->path);
                continue;
            }
            enter(*link.folder, link.depth);
        }
        return true;
    }

    // One line for the links found but not entered, one for the folders too deep to enter.
    void log() const {
        if (linksNotWalked_.count) {
            platform::systemLog("Resource tree: %d links to folders are shown but not walked, as they lead out of %s "
                                "or to a folder shown already, such as %s",
                                linksNotWalked_.count, platform::quotedForLog(top_).c_str(),
                                platform::quotedForLog(linksNotWalked_.first).c_str());
        }
        if (tooDeep_.count) {
            platform::systemLog("Resource tree: %d folders lie %d folders deep; what they hold is not shown, such as %s",
                                tooDeep_.count, maxDepth_, platform::quotedForLog(tooDeep_.first).c_str());
        }
    }

private:
    struct PendingLink {
        FoundFolder* folder;
        FolderId target;
        int depth;  // of the link's own entries
    };
    struct Tally {
        int count = 0;
        std::string first;
    };

    static void note(Tally& tally, const std::string& path) {
        if (tally.count++ == 0) tally.first = path;
    }

    // Lists the folder and adds its subfolders, whose own entries lie at depth + 1: directories
    // are entered at once, links are left for later. False when the folder cannot be listed or
    // was met already.
    bool enter(FoundFolder& folder, int depth) {
        const std::optional<Listing> listing = listFolder(folder.path);
        if (!listing) return false;
        if (listing->hasIdentity && !seen_.insert({listing->identity.st_dev, listing->identity.st_ino}).second)
            return false;
        for (FolderEntry& entry : folderEntries(folder.path, *listing)) {
            folder.children.push_back(std::make_unique<FoundFolder>(FoundFolder{entry.name, entry.path, {}}));
            FoundFolder& child = *folder.children.back();
            if (!nested_) continue;
            if (entry.link) {
                links_.push_back({&child, entry.target, depth + 1});
            } else if (depth + 1 > maxDepth_) {
                if (!MyResourcesTreeController::isLeafFolder(child.path)) note(tooDeep_, child.path);
            } else {
                enter(child, depth + 1);
            }
        }
        return true;
    }

    const std::string top_;
    const std::optional<std::string> resolvedTop_;
    const bool nested_;
    const int maxDepth_;
    std::set<FolderId> seen_;
    std::deque<PendingLink> links_;
    Tally linksNotWalked_;
    Tally tooDeep_;
};

// Puts the folders found into the tree under the node at the index path, in the order found.
void addFound(MyResourcesTreeController& tree, const std::vector<std::unique_ptr<FoundFolder>>& folders,
              const IndexPath& parentIndexPath) {
    for (const auto& folder : folders) {
        const bool leaf = folder->children.empty();
        const std::optional<IndexPath> added = tree.addFolder(folder->name, folder->path, parentIndexPath, leaf);
        if (added && !leaf) addFound(tree, folder->children, *added);
    }
}

// The path without its last component, as a file's folder.
std::string folderOfFile(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

QImage iconImage(const QIcon& icon) {
    return icon.isNull() ? QImage() : icon.pixmap(kIconPoints, kIconPoints).toImage();
}

// A plain folder drawn in code, for a desktop without an icon theme.
QImage drawnFolderIcon() {
    QImage image(kIconPoints, kIconPoints, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0x3a, 0x76, 0xb8));
    painter.setBrush(QColor(0x8c, 0xbd, 0xee));
    painter.drawRoundedRect(QRectF(1.5, 2.5, 6, 3), 1, 1);
    painter.drawRoundedRect(QRectF(1.5, 4.5, 13, 9), 1.5, 1.5);
    return image;
}

}  // namespace

MyResourcesTreeController::MyResourcesTreeController(QObject* parent) : QAbstractItemModel(parent) {
    selection_ = new QItemSelectionModel(this, this);
    QObject::connect(selection_, &QItemSelectionModel::selectionChanged, this,
                     [this](const QItemSelection&, const QItemSelection&) { outlineViewSelectionDidChange(); });
}

MyResourcesTreeController::~MyResourcesTreeController() {
    // The outline view, its cell and the column may outlive the tree: none keeps a way back to it.
    if (cell_) cell_->setWillDisplayCell(nullptr);
    if (mFileBrowserView) mFileBrowserView->setShownFolderDeletedHandler(nullptr);
    if (myOutlineView) myOutlineView->setModel(nullptr);
}

void MyResourcesTreeController::setOutlineView(QTreeView* outlineView) { myOutlineView = outlineView; }

void MyResourcesTreeController::setFileBrowserView(FileBrowserView* view) {
    if (mFileBrowserView) mFileBrowserView->setShownFolderDeletedHandler(nullptr);
    mFileBrowserView = view;
    if (view) view->setShownFolderDeletedHandler([this](const std::string& path) { shownFolderDeleted(path); });
}

void MyResourcesTreeController::shownFolderDeleted(const std::string&) {
    const BaseNode* root = getNodeByIndexPath({0});
    if (!root) return;
    const std::string productFolder = root->urlString();  // the rebuild lets the root go
    showResourcesTree(productFolder);
}

MyResourcesTreeController::FileOpener MyResourcesTreeController::setFileOpener(FileOpener opener) {
    FileOpener old = std::move(fileOpener());
    fileOpener() = std::move(opener);
    return old;
}

// --- Set-up -----------------------------------------------------------------------------------

void MyResourcesTreeController::initTreeControl() {
    if (myTreeController) return;
    myTreeController = this;

    QImage folder = iconImage(QFileIconProvider().icon(QAbstractFileIconProvider::Folder));
    if (folder.isNull() && qApp) folder = iconImage(QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    if (folder.isNull()) folder = drawnFolderIcon();
    folderImage = std::make_shared<BrowserImage>(folder);
    folderImage->setSize(QSizeF(kIconPoints, kIconPoints));

    if (!myOutlineView) return;
    myOutlineView->setModel(this);
    myOutlineView->setSelectionModel(selection_);
    myOutlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    myOutlineView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A title is edited in place from the keyboard; a double click opens or closes a folder.
    myOutlineView->setEditTriggers(QAbstractItemView::EditKeyPressed);

    cell_ = new ImageAndTextCell(myOutlineView);
    cell_->setWillDisplayCell([this](ImageAndTextCell& cell, const QModelIndex& index) {
        outlineView(myOutlineView, cell, index.column(), index);
    });
    myOutlineView->setItemDelegateForColumn(kNameColumn, cell_);
}

// --- Building ---------------------------------------------------------------------------------

void MyResourcesTreeController::showResourcesTree(const std::string& productFolder) {
    initTreeControl();
    if (!content_.empty()) removeTopLevelNode(0);
    const std::optional<IndexPath> root = addFolder(kRootTitle, productFolder, std::nullopt, false);
    if (!root) return;
    addEntries(productFolder, *root);
    if (myOutlineView) {
        myOutlineView->expand(indexOfPath(*root));
        // A rebuild starts at the top, with the root in view.
        myOutlineView->scrollToTop();
        myOutlineView->horizontalScrollBar()->setValue(0);
    }
}

void MyResourcesTreeController::addEntries(const std::string& folderPath, const IndexPath& parentIndexPath) {
    FoundFolder found{std::string(), folderPath, {}};
    FolderWalk walk(folderPath, autoCreatingFolders(), kMaxWalkDepth);
    if (!walk.run(found)) return;
    addFound(*this, found.children, parentIndexPath);
    walk.log();

    const std::vector<BaseNode*> selected = selectedNodes();
    if (!selected.empty() && myOutlineView) myOutlineView->collapse(indexOfNode(selected.front()));
}

bool MyResourcesTreeController::isLeafFolder(const std::string& folderPath) {
    const std::optional<Listing> listing = listFolder(folderPath);
    return !listing || folderEntries(folderPath, *listing).empty();
}

bool MyResourcesTreeController::autoCreatingFolders() const {
    return mAppController && mAppController->usingSettingParam().isAutoCreatingResourcesFolder();
}

std::optional<IndexPath> MyResourcesTreeController::addFolder(const std::string& title, const std::string& path,
                                                              const std::optional<IndexPath>& parentIndexPath,
                                                              bool isLeaf) {
    const TreeAdditionObj addition(path, title, parentIndexPath, true);
    return performAddFolder(addition, isLeaf);
}

std::optional<IndexPath> MyResourcesTreeController::performAddFolder(const TreeAdditionObj& addition, bool isLeaf) {
    BaseNode* parentNode = nullptr;
    IndexPath indexPath;
    if (addition.indexPath()) {
        parentNode = getNodeByIndexPath(*addition.indexPath());
        if (!parentNode) return std::nullopt;
        // A leaf becomes a group, with an empty child list, before a child goes under it.
        if (parentNode->isLeaf()) parentNode->setLeaf(false);
        indexPath = *addition.indexPath();
        indexPath.push_back(static_cast<int>(parentNode->children().size()));
    } else {
        indexPath = {static_cast<int>(content_.size())};
    }

    std::shared_ptr<ChildNode> node = isLeaf ? ChildNode::initLeaf() : ChildNode::init();
    node->setNodeTitle(addition.nodeName());
    node->setURL(addition.nodeURL());

    const int row = indexPath.back();
    beginInsertRows(parentNode ? indexOfNode(parentNode) : QModelIndex(), row, row);
    (parentNode ? parentNode->children() : content_).push_back(node);
    parentOf_[node.get()] = parentNode;
    endInsertRows();
    return indexPath;
}

void MyResourcesTreeController::removeTopLevelNode(int row) {
    if (row < 0 || row >= static_cast<int>(content_.size())) return;
    beginRemoveRows(QModelIndex(), row, row);
    const std::shared_ptr<BaseNode> node = content_[static_cast<std::size_t>(row)];
    content_.erase(content_.begin() + row);
    forgetSubtree(node.get());
    endRemoveRows();
}

void MyResourcesTreeController::forgetSubtree(const BaseNode* node) {
    parentOf_.erase(node);
    if (const NodeList* children = shownChildren(node)) {
        for (const auto& child : *children) forgetSubtree(child.get());
    }
}

BaseNode* MyResourcesTreeController::getNodeByIndexPath(const IndexPath& indexPath) const {
    if (indexPath.empty()) return nullptr;
    const NodeList* list = &content_;
    BaseNode* node = nullptr;
    for (const int position : indexPath) {
        if (!list || position < 0 || position >= static_cast<int>(list->size())) return nullptr;
        node = (*list)[static_cast<std::size_t>(position)].get();
        list = shownChildren(node);
    }
    return node;
}

// --- Placing a saved file ---------------------------------------------------------------------

std::vector<std::string> MyResourcesTreeController::parseLocationOfResource(const std::string& path) {
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        components.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    for (std::size_t i = components.size(); i-- > 0;) {
        if (components[i] == kRootTitle) return std::vector<std::string>(components.begin() + static_cast<long>(i) + 1, components.end());
    }
    return components;
}

std::optional<IndexPath> MyResourcesTreeController::findIndexPathByNodeTitle(const std::string& title,
                                                                            const IndexPath& parentIndexPath) const {
    const NodeList* children = shownChildren(getNodeByIndexPath(parentIndexPath));
    if (!children) return std::nullopt;
    for (std::size_t i = 0; i < children->size(); ++i) {
        if ((*children)[i]->nodeTitle() == title) {
            IndexPath found = parentIndexPath;
            found.push_back(static_cast<int>(i));
            return found;
        }
    }
    return std::nullopt;
}

void MyResourcesTreeController::addResource(const std::string& path) {
    const std::vector<std::string> components = parseLocationOfResource(path);
    if (components.size() < 2) return;

    IndexPath reached{0};
    bool allFound = true;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const std::optional<IndexPath> found = findIndexPathByNodeTitle(components[i], reached);
        if (!found) {
            allFound = false;
            break;
        }
        reached = *found;
    }
    if (allFound) {
        setSelectionIndexPath(reached);
        // Selected already, the column was not told: a folder deleted and made again since it
        // was shown gets its watch and its list back.
        if (mFileBrowserView) {
            if (const BaseNode* node = getNodeByIndexPath(reached)) mFileBrowserView->renewFolder(node->urlString());
        }
        return;
    }
    // Only the file's own folder is added, under the deepest folder found.
    setSelectionIndexPath(addFolder(components[components.size() - 2], folderOfFile(path), reached, true));
}

// --- Selection --------------------------------------------------------------------------------

void MyResourcesTreeController::setSelectionIndexPath(const std::optional<IndexPath>& indexPath) {
    const QModelIndex index = indexPath ? indexOfPath(*indexPath) : QModelIndex();
    if (!index.isValid()) {
        selection_->clearSelection();
        return;
    }
    selection_->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (myOutlineView) myOutlineView->scrollTo(index);
}

std::vector<BaseNode*> MyResourcesTreeController::selectedNodes() const {
    std::vector<BaseNode*> nodes;
    QModelIndexList rows = selection_->selectedRows(kNameColumn);
    std::sort(rows.begin(), rows.end());
    for (const QModelIndex& row : rows) {
        if (BaseNode* node = static_cast<BaseNode*>(row.internalPointer())) nodes.push_back(node);
    }
    return nodes;
}

void MyResourcesTreeController::outlineViewSelectionDidChange() {
    const std::vector<BaseNode*> selected = selectedNodes();
    if (selected.empty()) return;
    BaseNode* node = selected.front();
    if (!node->isLeaf()) return;
    if (autoCreatingFolders()) {
        for (const char* kind : kKindFolders) {
            if (node->nodeTitle() == kind) return;
        }
    }
    if (mFileBrowserView) mFileBrowserView->updateFiles(node->urlString());
}

std::optional<std::string> MyResourcesTreeController::getSelectedNodeUrl() const {
    const std::vector<BaseNode*> selected = selectedNodes();
    if (!selected.empty()) return selected.front()->urlString();
    if (const BaseNode* root = getNodeByIndexPath({0})) return root->urlString();
    return std::nullopt;
}

void MyResourcesTreeController::openMoreResources(QObject*) {
    const std::optional<std::string> path = getSelectedNodeUrl();
    if (path && fileOpener()) fileOpener()(localFileUrl(*path));
}

// --- Drawing a row ----------------------------------------------------------------------------

void MyResourcesTreeController::outlineView(QTreeView*, ImageAndTextCell& cell, int tableColumn,
                                            const QModelIndex& item) {
    if (tableColumn != kNameColumn) return;
    BaseNode* node = item.isValid() ? static_cast<BaseNode*>(item.internalPointer()) : nullptr;
    if (node) {
        if (!node->isLeaf())
            node->setNodeIcon(folderImage);
        else if (!node->urlString().empty())
            node->setNodeIcon(iconForFile(node->urlString()));
    }
    cell.setImage(node ? node->nodeIcon() : nullptr);
}

BrowserImagePtr MyResourcesTreeController::iconForFile(const std::string& path) {
    // One icon object per folder, so that drawing a row again does not make a new one.
    BrowserImagePtr& icon = fileIcons_[path];
    if (!icon) {
        const QImage image = iconImage(QFileIconProvider().icon(QFileInfo(qs(path))));
        icon = image.isNull() ? folderImage : std::make_shared<BrowserImage>(image);
    }
    return icon;
}

// --- The model --------------------------------------------------------------------------------

const NodeList* MyResourcesTreeController::shownChildren(const BaseNode* node) {
    // A leaf's list holds the node itself, which is never followed.
    if (!node || node->isLeaf()) return nullptr;
    return &node->children();
}

const NodeList& MyResourcesTreeController::siblingsOf(const BaseNode* node) const {
    const auto found = parentOf_.find(node);
    const BaseNode* parentNode = found != parentOf_.end() ? found->second : nullptr;
    const NodeList* list = parentNode ? shownChildren(parentNode) : &content_;
    static const NodeList none;
    return list ? *list : none;
}

QModelIndex MyResourcesTreeController::indexOfNode(BaseNode* node) const {
    if (!node) return {};
    const NodeList& siblings = siblingsOf(node);
    for (std::size_t row = 0; row < siblings.size(); ++row) {
        if (siblings[row].get() == node) return createIndex(static_cast<int>(row), kNameColumn, node);
    }
    return {};
}

QModelIndex MyResourcesTreeController::indexOfPath(const IndexPath& indexPath) const {
    return indexOfNode(getNodeByIndexPath(indexPath));
}

IndexPath MyResourcesTreeController::indexPathOf(const QModelIndex& index) const {
    IndexPath path;
    for (QModelIndex at = index; at.isValid(); at = at.parent()) path.insert(path.begin(), at.row());
    return path;
}

QModelIndex MyResourcesTreeController::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != kNameColumn) return {};
    const NodeList* list = parent.isValid() ? shownChildren(static_cast<BaseNode*>(parent.internalPointer())) : &content_;
    if (!list || row >= static_cast<int>(list->size())) return {};
    return createIndex(row, column, (*list)[static_cast<std::size_t>(row)].get());
}

QModelIndex MyResourcesTreeController::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const auto found = parentOf_.find(static_cast<const BaseNode*>(child.internalPointer()));
    if (found == parentOf_.end() || !found->second) return {};
    return indexOfNode(found->second);
}

int MyResourcesTreeController::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(content_.size());
    if (parent.column() != kNameColumn) return 0;
    const NodeList* list = shownChildren(static_cast<BaseNode*>(parent.internalPointer()));
    return list ? static_cast<int>(list->size()) : 0;
}

int MyResourcesTreeController::columnCount(const QModelIndex&) const { return 1; }

bool MyResourcesTreeController::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant MyResourcesTreeController::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    BaseNode* node = static_cast<BaseNode*>(index.internalPointer());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return qs(node->nodeTitle());
    case kTreeNodeRole:
        return nodeVariant(node);
    default:
        return {};
    }
}

bool MyResourcesTreeController::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    static_cast<BaseNode*>(index.internalPointer())->setNodeTitle(value.toString().toStdString());
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags MyResourcesTreeController::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant MyResourcesTreeController::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == kNameColumn && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return QString::fromLatin1(kNameColumnIdentifier);
    return {};
}
