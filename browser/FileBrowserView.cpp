#include "browser/FileBrowserView.h"

#include "platform/foundation/System.h"
#include "platform/imaging/Jpeg.h"
#include "platform/imaging/MovieFrame.h"
#include "settings/SettingParams.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDesktopServices>
#include <QImageReader>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <cmath>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileBrowserView::FileOpener& fileOpener() {
    static FileBrowserView::FileOpener opener = [](const std::string& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    };
    return opener;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool isDotOrDotDot(const char* name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

QImage toQImage(const platform::BgraImage& image) {
    if (image.empty()) return {};
    QImage out(image.width, image.height, QImage::Format_RGB32);  // B, G, R, 0xFF in memory
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(image.row(y), static_cast<std::size_t>(image.width) * 4, out.scanLine(y));
    }
    return out;
}

bool startsAsJpeg(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[2] = {};
    return in.read(head, 2) && static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xD8;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A photo's thumbnail: JPEGs through the scaled decoder, other pictures (PNG) through Qt's
// reader at the reduced size, each with its own orientation applied.
QImage imageThumbnail(const std::string& path, int maxPixelSize) {
    if (!isRegularFile(path)) return {};
    if (startsAsJpeg(path)) {
        auto thumbnail = platform::jpegThumbnailOfFile(path, maxPixelSize);
        return thumbnail ? toQImage(*thumbnail) : QImage();
    }
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid()) {
        platform::PixelSize fit = platform::fitInside(full.width(), full.height(), maxPixelSize);
        reader.setScaledSize(QSize(fit.width, fit.height));
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    // The orientation may turn the picture after the reduction; keep the longer side in bounds.
    if (image.width() > maxPixelSize || image.height() > maxPixelSize) {
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

std::string expandTilde(const std::string& path) {
    if (path == "~" || path.rfind("~/", 0) == 0) return platform::currentUserHomeFolder() + path.substr(1);
    return path;
}

}  // namespace

FileBrowserView::FileBrowserView(QWidget* parent) : QWidget(parent) {}

FileBrowserView::~FileBrowserView() {
    // The watcher stops reporting first, so no report reaches a view that is going.
    mFolderWatcher.reset();
}

FileBrowserView::FileOpener FileBrowserView::setFileOpener(FileOpener opener) {
    FileOpener old = std::move(fileOpener());
    fileOpener() = std::move(opener);
    return old;
}

void FileBrowserView::awakeFromNib() {
    mThumbnailSize = 100;
    mCurrentBrowserLocationOfResources.clear();
    mDrawingResourcesItems.clear();
    mMovieFlagImageRef = thumbnailForFile("Player.png", SettingParams::getBundleResourcesPath());

    mFolderWatcher = platform::FolderWatcher::create([this](std::function<void()> task) {
        QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
    });
    if (mFolderWatcher) {
        mFolderWatcher->setReceiver(
            [this](platform::FolderWatcher& watcher, platform::FolderEventKind kind, const std::string& path) {
                handleFolderEvent(watcher, kind, path);
            });
    }
}

void FileBrowserView::updateFiles(const std::string& folderPath) {
    if (folderPath == mCurrentBrowserLocationOfResources) return;
    setWatcherFolderPath(folderPath);  // reads the old path, so it comes first
    mCurrentBrowserLocationOfResources = folderPath;
    resetFileList();
    scrollToTop();
}

void FileBrowserView::setWatcherFolderPath(const std::string& newPath) {
    if (!mFolderWatcher) return;
    if (!mCurrentBrowserLocationOfResources.empty()) mFolderWatcher->removePath(mCurrentBrowserLocationOfResources);
    if (!newPath.empty()) mFolderWatcher->addPath(newPath);
}

void FileBrowserView::handleFolderEvent(platform::FolderWatcher&, platform::FolderEventKind kind, const std::string&) {
    if (kind == platform::FolderEventKind::Written || kind == platform::FolderEventKind::Renamed) {
        resetFileList();
        scrollToTop();
    }
}

std::vector<std::string> FileBrowserView::getFileList(const std::string& folderPath) {
    struct Entry {
        std::string path;
        struct timespec lastModDate;
    };
    std::vector<Entry> entries;
    Dir dir(::opendir(folderPath.c_str()));
    if (!dir) return {};
    const int dirFd = ::dirfd(dir.get());
    while (dirent* entry = ::readdir(dir.get())) {
        if (isDotOrDotDot(entry->d_name)) continue;
        struct stat st {};
        // The attributes of the entry itself: a link is not followed. An entry whose attributes
        // cannot be read is left out.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({entry->d_name, st.st_mtim});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.lastModDate.tv_sec != b.lastModDate.tv_sec) return a.lastModDate.tv_sec > b.lastModDate.tv_sec;
        return a.lastModDate.tv_nsec > b.lastModDate.tv_nsec;
    });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (Entry& entry : entries) names.push_back(std::move(entry.path));
    return names;
}

bool FileBrowserView::isMovieFile(const std::string& name) {
    return name.find(".mov") != std::string::npos || name.find(".mp4") != std::string::npos;
}

bool FileBrowserView::isImageFile(const std::string& name) {
    return name.find(".jpg") != std::string::npos || name.find(".png") != std::string::npos;
}

void FileBrowserView::resetFileList() {
    std::vector<std::string> listed = getFileList(mCurrentBrowserLocationOfResources);
    std::unordered_map<std::string, QImage> previous;
    previous.swap(mImageFiles);
    mFilesName.clear();
    mImageFiles.reserve(listed.size());
    for (std::string& name : listed) {
        if (name == ".DS_Store") continue;
        if (!isMovieFile(name) && !isImageFile(name)) continue;
        auto kept = previous.find(name);
        mImageFiles.emplace(name, kept != previous.end() ? std::move(kept->second) : QImage());
        mFilesName.push_back(std::move(name));
    }
    // Thumbnails of names no longer listed go with the old cache.
    setMyFrameSize();
    update();
}

void FileBrowserView::setMyFrameSize() {
    const std::int32_t height = getFilesCount() * (mThumbnailSize + 10);
    setMinimumHeight(height);
    resize(width(), height);
}

std::int32_t FileBrowserView::getDrawingImageCount() const {
    Dir dir(::opendir(mCurrentBrowserLocationOfResources.c_str()));
    if (!dir) return 0;
    std::int32_t count = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        if (!isDotOrDotDot(entry->d_name)) ++count;
    }
    return count;
}

QImage FileBrowserView::thumbnailForFile(const std::string& name, const std::string& folderPath) const {
    const std::string path = expandTilde(folderPath) + "/" + name;
    if (isMovieFile(name)) return dumpFramesWithMovie(path);
    if (isImageFile(name)) return imageThumbnail(path, kThumbnailPixels);
    return {};
}

QImage FileBrowserView::dumpFramesWithMovie(const std::string& moviePath) const {
    if (moviePath.empty()) return {};
    auto frame = platform::movieThumbnail(moviePath, kThumbnailPixels);
    return frame ? toQImage(*frame) : QImage();
}

QImage FileBrowserView::cachedThumbnail(const std::string& name) const {
    auto found = mImageFiles.find(name);
    return found != mImageFiles.end() ? found->second : QImage();
}

std::size_t FileBrowserView::thumbnailCacheBytes() const {
    std::size_t bytes = 0;
    for (const auto& [name, image] : mImageFiles) bytes += static_cast<std::size_t>(image.sizeInBytes());
    return bytes;
}

double FileBrowserView::clientWidth() const { return parentWidget() ? parentWidget()->width() : width(); }

void FileBrowserView::drawRect(QPainter& painter, const QRect& dirtyRect) {
    const std::int32_t drawingCount = getDrawingImageCount();
    mDrawingResourcesItems.clear();
    const QRect visible = visibleRegion().boundingRect();
    platform::systemLog("draw Rect: %d", getIndexOfFilesToDrawing(visible.isEmpty() ? 0 : visible.top()));

    const std::int32_t count = std::min<std::int32_t>(drawingCount, static_cast<std::int32_t>(mFilesName.size()));
    // Each file keeps the band of its position, so only the bands that meet the rectangle are
    // drawn, and only their thumbnails are made.
    const std::int32_t first = std::max(0, (dirtyRect.top() - kFirstBandTop - kBandHeight) / kItemStep);
    const std::int32_t last = std::min(count - 1, std::max(0, dirtyRect.bottom() - kFirstBandTop) / kItemStep);
    const DrawSize client{clientWidth(), static_cast<double>(kBandHeight)};
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    std::vector<std::string> missing;
    for (std::int32_t index = first; index <= last; ++index) {
        const std::string& name = getFileNameByIndex(index);
        if (mImageFiles[name].isNull()) missing.push_back(name);
    }
    makeThumbnails(missing);
    for (std::int32_t index = first; index <= last; ++index) {
        const std::string& name = getFileNameByIndex(index);
        const QImage& entry = mImageFiles[name];
        if (entry.isNull()) continue;  // the placeholder stays; the next draw tries again
        const DrawRect fit = SettingParams::getDrawingRect(
            DrawSize{static_cast<double>(entry.width()), static_cast<double>(entry.height())}, client);
        const double top = kFirstBandTop + static_cast<double>(index) * kItemStep;
        const QRectF item(fit.x, top + fit.y, fit.width, fit.height);
        mDrawingResourcesItems[name] = MyRect(item);
        painter.drawImage(item, entry);
        if (isMovieFile(name)) drawMovieFlag(painter, item);
    }
}

void FileBrowserView::makeThumbnails(const std::vector<std::string>& names) {
    for (const std::string& name : names) platform::systemLog("thumbnailForFile : %s", name.c_str());
    std::vector<QImage> made(names.size());
    // The thumbnails of one screen are made side by side; the draw waits for all of them.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < names.size();) {
            made[i] = thumbnailForFile(names[i], mCurrentBrowserLocationOfResources);
        }
    };
    const std::size_t helpers =
        std::min<std::size_t>(names.size(), std::max(1u, std::thread::hardware_concurrency())) - (names.empty() ? 0 : 1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the main thread does the rest
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!made[i].isNull()) mImageFiles[names[i]] = std::move(made[i]);
    }
}

void FileBrowserView::drawMovieFlag(QPainter& painter, const QRectF& itemRect) const {
    if (mMovieFlagImageRef.isNull()) return;
    const int width = std::min(mMovieFlagImageRef.width(), static_cast<int>(itemRect.width()));
    const int height = std::min(mMovieFlagImageRef.height(), static_cast<int>(itemRect.height()));
    painter.drawImage(QRectF(itemRect.topLeft(), QSizeF(width, height)), mMovieFlagImageRef);
}

void FileBrowserView::mouseDown(const QPointF& point, int clickCount) {
    if (clickCount < 2) return;
    for (const auto& [name, rect] : mDrawingResourcesItems) {
        const QRectF& rc = rect.rc();
        // Left and top edges belong to the rectangle, right and bottom edges do not.
        if (point.x() >= rc.left() && point.x() < rc.right() && point.y() >= rc.top() && point.y() < rc.bottom()) {
            if (fileOpener()) fileOpener()(mCurrentBrowserLocationOfResources + "/" + name);
            return;
        }
    }
}

void FileBrowserView::setThumbnailSize(double value) {
    mThumbnailSize = static_cast<std::int32_t>(std::lround(value));
    resize(size());
    update();
}

void FileBrowserView::scrollToTop() {
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(ancestor)) {
            area->verticalScrollBar()->setValue(0);
            area->horizontalScrollBar()->setValue(0);
            return;
        }
    }
}

void FileBrowserView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    drawRect(painter, event->rect());
}

void FileBrowserView::press(QMouseEvent* event) {
    event->accept();
    // A second click may come both as a press and as a double click: count it once.
    if (clickCount_ > 0 && event->timestamp() == lastPressTimestamp_) return;
    const QStyleHints* hints = QGuiApplication::styleHints();
    const bool soon = event->timestamp() - lastPressTimestamp_ <= static_cast<std::uint64_t>(hints->mouseDoubleClickInterval());
    const bool near = (event->position() - lastPressPoint_).manhattanLength() <= hints->startDragDistance();
    clickCount_ = (clickCount_ > 0 && soon && near) ? clickCount_ + 1 : 1;
    if (event->type() == QEvent::MouseButtonDblClick) clickCount_ = std::max(clickCount_, 2);
    lastPressTimestamp_ = event->timestamp();
    lastPressPoint_ = event->position();
    mouseDown(event->position(), clickCount_);
}

void FileBrowserView::mousePressEvent(QMouseEvent* event) { press(event); }

void FileBrowserView::mouseDoubleClickEvent(QMouseEvent* event) { press(event); }
