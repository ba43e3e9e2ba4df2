#include "browser/FileBrowserView.h"

#include "browser/ThumbnailMaker.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"
#include "platform/thumbnails/ThumbnailWorkerProcess.h"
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
#include <cmath>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileBrowserView::FileOpener& fileOpener() {
    static FileBrowserView::FileOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// How many screens below the one in view have their thumbnails asked for, after it.
constexpr int kScreensAhead = 2;

bool isDotOrDotDot(const char* name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

QImage toQImage(const platform::BgraImage& image, bool hasAlpha) {
    if (image.empty()) return {};
    // B, G, R, A in memory: 0xFF alpha for RGB32, premultiplied for the other.
    QImage out(image.width, image.height, hasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (out.isNull()) return {};
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(image.row(y), static_cast<std::size_t>(image.width) * 4, out.scanLine(y));
    }
    return out;
}

// The thumbnail of one file made by a worker of its own, waited for here.
QImage thumbnailByWorker(const std::string& path, bool movie, QSize box, double devicePixelRatio) {
    platform::ThumbnailWorkerProcess worker(platform::thumbnailWorkerExecutable(), platform::defaultThumbnailLimits());
    const platform::ThumbnailWorkerProcess::Result made =
        worker.make(path, movie ? platform::thumbnails::FileKind::Movie : platform::thumbnails::FileKind::Picture,
                    box.width(), box.height());
    if (made.outcome != platform::ThumbnailWorkerProcess::Outcome::Made) return {};
    QImage image = toQImage(made.image, made.hasAlpha);
    if (!image.isNull()) image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// A picture of the bundle's own (the movie marker), read here and reduced to fit a square of
// the given side.
QImage bundlePicture(const std::string& path, int side) {
    QImageReader reader(QString::fromStdString(path));
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (image.width() > side || image.height() > side) {
        image = image.scaled(QSize(side, side), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

FileStamp stampOf(const struct stat& st) {
    return FileStamp{st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

std::string expandTilde(const std::string& path) {
    if (path == "~" || path.rfind("~/", 0) == 0) return platform::currentUserHomeFolder() + path.substr(1);
    return path;
}

}  // namespace

QUrl localFileUrl(const std::string& path) {
    // Each byte outside the unreserved set is percent-encoded as it is, so a name that is not
    // valid UTF-8 still names the same file once the URL is decoded.
    return QUrl::fromEncoded(QByteArray("file://") +
                                 QByteArray::fromStdString(path).toPercentEncoding(QByteArrayLiteral("/")),
                             QUrl::StrictMode);
}

FileBrowserView::FileBrowserView(QWidget* parent) : QWidget(parent) {}

FileBrowserView::~FileBrowserView() {
    // The thumbnail workers (killed, never waited for) and the watcher stop first, so nothing
    // reaches a view that is going.
    maker_.reset();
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
    mMovieFlagImageRef = bundlePicture(SettingParams::getBundleResourcesPath() + "/Player.png", kThumbnailPixels);

    // The watcher's thread waits until each report has run here.
    mFolderWatcher = platform::FolderWatcher::create(platform::mainThreadPoster(this));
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
    startNewRound();
}

// Thumbnails in the making for the old folder are no longer wanted; failures are forgotten.
void FileBrowserView::startNewRound() {
    ++round_;
    if (maker_) maker_->dropRoundsBefore(round_);
    pending_.clear();
    failed_.clear();
    beyondLimits_.clear();
    resetFileList();
    scrollToTop();
}

void FileBrowserView::renewFolder(const std::string& folderPath) {
    if (folderPath.empty() || folderPath != mCurrentBrowserLocationOfResources) return;
    if (!mFolderWatcher || mFolderWatcher->isWatching(folderPath)) return;
    mFolderWatcher->addPath(folderPath);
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
        return;
    }
    if (kind != platform::FolderEventKind::Deleted || mCurrentBrowserLocationOfResources.empty()) return;
    const std::string shown = mCurrentBrowserLocationOfResources;
    struct stat st {};
    if (::stat(shown.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Made again already: the old watch went with the old folder.
        if (mFolderWatcher) {
            mFolderWatcher->removePath(shown);
            mFolderWatcher->addPath(shown);
        }
        resetFileList();
        scrollToTop();
        return;
    }
    platform::systemLog("Thumbnail column: the shown folder %s was deleted", shown.c_str());
    setWatcherFolderPath("");
    mCurrentBrowserLocationOfResources.clear();
    startNewRound();
    if (folderDeleted_) folderDeleted_(shown);
}

std::vector<FileBrowserView::Listed> FileBrowserView::listNewestFirst(const std::string& folderPath,
                                                                      std::int32_t* entryCount) {
    std::vector<Listed> entries;
    if (entryCount) *entryCount = 0;
    Dir dir(::opendir(folderPath.c_str()));
    if (!dir) return {};
    const int dirFd = ::dirfd(dir.get());
    while (dirent* entry = ::readdir(dir.get())) {
        if (isDotOrDotDot(entry->d_name)) continue;
        if (entryCount) ++*entryCount;
        struct stat st {};
        // The attributes of the entry itself: a link is not followed. An entry whose attributes
        // cannot be read is left out.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({entry->d_name, stampOf(st)});
    }
    std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
        if (a.stamp.modifiedSeconds != b.stamp.modifiedSeconds) return a.stamp.modifiedSeconds > b.stamp.modifiedSeconds;
        return a.stamp.modifiedNanoseconds > b.stamp.modifiedNanoseconds;
    });
    return entries;
}

std::vector<std::string> FileBrowserView::getFileList(const std::string& folderPath) {
    std::vector<Listed> entries = listNewestFirst(folderPath);
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (Listed& entry : entries) names.push_back(std::move(entry.name));
    return names;
}

bool FileBrowserView::isMovieFile(const std::string& name) {
    return name.find(".mov") != std::string::npos || name.find(".mp4") != std::string::npos;
}

bool FileBrowserView::isImageFile(const std::string& name) {
    return name.find(".jpg") != std::string::npos || name.find(".png") != std::string::npos;
}

void FileBrowserView::resetFileList() {
    std::int32_t entryCount = 0;
    std::vector<Listed> listed = mCurrentBrowserLocationOfResources.empty()
                                     ? std::vector<Listed>()
                                     : listNewestFirst(mCurrentBrowserLocationOfResources, &entryCount);
    const std::size_t listedBefore = mFilesName.size();
    const std::size_t cachedBefore = cacheBytes_;
    // The index holds views into the names: it goes before they change. Each is made anew at
    // the size of the new listing, so that a big folder's listing does not outlive it.
    indexOfName_ = {};
    std::vector<std::string> names;
    std::vector<FileStamp> stamps;
    names.reserve(listed.size());
    stamps.reserve(listed.size());
    for (Listed& entry : listed) {
        const std::string& name = entry.name;
        if (name == ".DS_Store") continue;
        if (!isMovieFile(name) && !isImageFile(name)) continue;
        stamps.push_back(entry.stamp);
        names.push_back(std::move(entry.name));
    }
    listed = {};
    mFilesName = std::move(names);
    listedStamps_ = std::move(stamps);
    indexOfName_.reserve(mFilesName.size());
    for (std::size_t i = 0; i < mFilesName.size(); ++i) {
        indexOfName_.emplace(mFilesName[i], static_cast<std::int32_t>(i));
    }
    drawingCount_ = entryCount;
    // Thumbnails of names no longer listed leave the cache, and so do their failures.
    for (auto it = recentThumbnails_.begin(); it != recentThumbnails_.end();) {
        if (indexOf(it->name) >= 0) {
            ++it;
            continue;
        }
        cacheBytes_ -= static_cast<std::size_t>(it->image.sizeInBytes());
        mImageFiles.erase(it->name);
        it = recentThumbnails_.erase(it);
    }
    for (auto it = failed_.begin(); it != failed_.end();) {
        it = indexOf(it->first) >= 0 ? std::next(it) : failed_.erase(it);
    }
    for (auto it = beyondLimits_.begin(); it != beyondLimits_.end();) {
        it = indexOf(*it) >= 0 ? std::next(it) : beyondLimits_.erase(it);
    }
    if (listedBefore >= mFilesName.size() + kGiveBackNames || cachedBefore >= cacheBytes_ + kGiveBackCacheBytes) {
        giveMemoryBack();
    }
    setMyFrameSize();
    update();
}

void FileBrowserView::giveMemoryBack() {
    mImageFiles.rehash(0);
    failed_.rehash(0);
    beyondLimits_.rehash(0);
    pending_.rehash(0);
    // The cache's thumbnails and the listing were allocated on this thread: the pages they
    // leave free go back to the system, which the allocator does on its own only at the top
    // of its heap, and only past a threshold that large blocks freed earlier have raised.
    ::malloc_trim(0);
}

std::int32_t FileBrowserView::indexOf(const std::string& name) const {
    const auto found = indexOfName_.find(std::string_view(name));
    return found != indexOfName_.end() ? found->second : -1;
}

bool FileBrowserView::thumbnailFailed(const std::string& name) const {
    if (beyondLimits_.count(name)) return true;
    const auto failed = failed_.find(name);
    const std::int32_t index = indexOf(name);
    return failed != failed_.end() && index >= 0 && failed->second == listedStamps_[static_cast<std::size_t>(index)];
}

void FileBrowserView::setMyFrameSize() {
    const std::int32_t height = getFilesCount() * (mThumbnailSize + 10);
    setMinimumHeight(height);
    resize(width(), height);
}

QImage FileBrowserView::thumbnailForFile(const std::string& name, const std::string& folderPath, QSize maxPixels,
                                         double devicePixelRatio) const {
    if (maxPixels.width() <= 0 || maxPixels.height() <= 0) return {};
    const std::string path = expandTilde(folderPath) + "/" + name;
    if (isMovieFile(name)) return dumpFramesWithMovie(path, maxPixels, devicePixelRatio);
    if (!isImageFile(name)) return {};
    return thumbnailByWorker(path, false, maxPixels, devicePixelRatio);
}

QImage FileBrowserView::dumpFramesWithMovie(const std::string& moviePath, QSize maxPixels, double devicePixelRatio) const {
    if (moviePath.empty() || maxPixels.width() <= 0 || maxPixels.height() <= 0) return {};
    return thumbnailByWorker(moviePath, true, maxPixels, devicePixelRatio);
}

QImage FileBrowserView::cachedThumbnail(const std::string& name) const {
    auto found = mImageFiles.find(name);
    return found != mImageFiles.end() ? found->second->image : QImage();
}

const FileBrowserView::CachedThumbnail* FileBrowserView::touchThumbnail(const std::string& name) {
    const auto found = mImageFiles.find(name);
    if (found == mImageFiles.end()) return nullptr;
    recentThumbnails_.splice(recentThumbnails_.begin(), recentThumbnails_, found->second);
    return &*found->second;
}

void FileBrowserView::cacheThumbnail(const std::string& name, QImage image, QSize box) {
    const auto found = mImageFiles.find(name);
    if (found != mImageFiles.end()) {
        cacheBytes_ -= static_cast<std::size_t>(found->second->image.sizeInBytes());
        recentThumbnails_.erase(found->second);
        mImageFiles.erase(found);
    }
    // Room is made before the new one comes in, so that it is never the one to go.
    const auto bytes = static_cast<std::size_t>(image.sizeInBytes());
    evictThumbnails(cacheLimit_ > bytes ? cacheLimit_ - bytes : 0);
    recentThumbnails_.push_front({name, std::move(image), box});
    mImageFiles.emplace(name, recentThumbnails_.begin());
    cacheBytes_ += bytes;
}

void FileBrowserView::evictThumbnails(std::size_t limit) {
    while (cacheBytes_ > limit && !recentThumbnails_.empty()) {
        const CachedThumbnail& oldest = recentThumbnails_.back();
        cacheBytes_ -= static_cast<std::size_t>(oldest.image.sizeInBytes());
        mImageFiles.erase(oldest.name);
        recentThumbnails_.pop_back();
    }
}

void FileBrowserView::setThumbnailCacheLimit(std::size_t bytes) {
    cacheLimit_ = bytes;
    evictThumbnails(cacheLimit_);
}

double FileBrowserView::clientWidth() const { return parentWidget() ? parentWidget()->width() : width(); }

QSize FileBrowserView::bandPixels() const {
    return QSize(static_cast<int>(std::lround(clientWidth() * pixelRatio_)),
                 static_cast<int>(std::lround(kBandHeight * pixelRatio_)));
}

bool FileBrowserView::wantsRemaking(const CachedThumbnail& entry) const {
    const QImage& image = entry.image;
    if (image.devicePixelRatio() != pixelRatio_) return true;
    // A thumbnail that did not reach its box is the whole picture: there is no more to be had.
    if (image.width() < entry.box.width() && image.height() < entry.box.height()) return false;
    // Drawn into the band it fills either its height or its width: more than a pixel short of
    // that, it is made again.
    const QSize band = bandPixels();
    const double scale = std::min(static_cast<double>(band.width()) / image.width(),
                                  static_cast<double>(band.height()) / image.height());
    const int longer = std::max(image.width(), image.height());
    return longer * scale > longer + 1.0;
}

QRect FileBrowserView::bandRect(std::int32_t index) const {
    return QRect(0, kFirstBandTop + index * kItemStep, std::max(width(), static_cast<int>(clientWidth())), kBandHeight);
}

void FileBrowserView::drawRect(QPainter& painter, const QRect& dirtyRect) {
    const std::int32_t drawingCount = getDrawingImageCount();
    mDrawingResourcesItems.clear();
    const QRect visible = visibleRegion().boundingRect();
    platform::systemLog("draw Rect: %d", getIndexOfFilesToDrawing(visible.isEmpty() ? 0 : visible.top()));

    const std::int32_t count = std::min<std::int32_t>(drawingCount, static_cast<std::int32_t>(mFilesName.size()));
    // Each file keeps the band of its position. Every band in view gets its hit rectangle,
    // whatever part is repainted (a scroll repaints a thin strip); only the bands that meet
    // the repainted rectangle are drawn.
    const QRect reach = visible.isEmpty() ? dirtyRect : visible.united(dirtyRect);
    const std::int32_t first = std::max(0, (reach.top() - kFirstBandTop - kBandHeight) / kItemStep);
    const std::int32_t last = std::min(count - 1, std::max(0, reach.bottom() - kFirstBandTop) / kItemStep);
    const DrawSize client{clientWidth(), static_cast<double>(kBandHeight)};
    // Thumbnails follow the density of the screen painted on; ones made for another density
    // stand in until they are made again.
    pixelRatio_ = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (std::int32_t index = first; index <= last; ++index) {
        const QRect band = bandRect(index);
        if (!band.intersects(reach)) continue;
        const std::string& name = getFileNameByIndex(index);
        const CachedThumbnail* cached = touchThumbnail(name);
        if (!cached) {
            requestThumbnail(name);  // the band stays empty until it arrives
            continue;
        }
        if (wantsRemaking(*cached)) requestThumbnail(name);
        const QImage& entry = cached->image;
        const DrawRect fit = SettingParams::getDrawingRect(
            DrawSize{static_cast<double>(entry.width()), static_cast<double>(entry.height())}, client);
        const QRectF item(fit.x, band.top() + fit.y, fit.width, fit.height);
        mDrawingResourcesItems[name] = MyRect(item);
        if (!band.intersects(dirtyRect)) continue;
        painter.drawImage(item, entry);
        if (isMovieFile(name)) drawMovieFlag(painter, item);
    }
    // The screens below the one in view are asked for after it: scrolling down finds their
    // thumbnails made, and the workers go on while a screen is looked at.
    if (!visible.isEmpty()) {
        const std::int32_t below =
            std::min(count - 1, (visible.bottom() + kScreensAhead * visible.height() - kFirstBandTop) / kItemStep);
        for (std::int32_t index = last + 1; index <= below; ++index) {
            const std::string& name = getFileNameByIndex(index);
            if (!mImageFiles.count(name)) requestThumbnail(name);
        }
    }
}

void FileBrowserView::requestThumbnail(const std::string& name) {
    if (pending_.count(name) || thumbnailFailed(name)) return;
    const std::int32_t index = indexOf(name);
    if (index < 0) return;
    if (!maker_) {
        maker_ = std::make_unique<ThumbnailMaker>(
            [this](ThumbnailMaker::Job job, ThumbnailMaker::Result result) {
                platform::queueOnMainThread(this, [this, job = std::move(job), result = std::move(result)]() mutable {
                    thumbnailMade(job, std::move(result));
                });
            },
            workerCount_, limits_, platform::thumbnailWorkerExecutable());
    }
    platform::systemLog("thumbnailForFile : %s", name.c_str());
    pending_[name] = listedStamps_[static_cast<std::size_t>(index)];
    maker_->request(
        {round_, name, expandTilde(mCurrentBrowserLocationOfResources), bandPixels(), pixelRatio_, isMovieFile(name)});
}

void FileBrowserView::thumbnailMade(const ThumbnailMaker::Job& job, ThumbnailMaker::Result result) {
    using Outcome = platform::ThumbnailWorkerProcess::Outcome;
    const std::string& name = job.name;
    if (job.round != round_) return;
    const auto asked = pending_.find(name);
    if (asked == pending_.end()) return;
    const FileStamp stamp = asked->second;
    pending_.erase(asked);
    const std::int32_t index = indexOf(name);
    if (index < 0) return;  // no longer listed
    const std::string path = mCurrentBrowserLocationOfResources + "/" + name;
    QImage image = result.outcome == Outcome::Made ? toQImage(result.image, result.hasAlpha) : QImage();
    switch (result.outcome) {
        case Outcome::Made:
            if (!image.isNull()) break;
            [[fallthrough]];
        case Outcome::NoThumbnail:
        case Outcome::NoWorker:
            // Remembered for the file as it was when asked; a changed file is tried again.
            failed_[name] = stamp;
            platform::systemLog("Thumbnail column: no thumbnail for %s%s%s", path.c_str(),
                                result.detail.empty() ? "" : ": ", result.detail.c_str());
            update(bandRect(index));
            return;
        case Outcome::OutOfMemory:
        case Outcome::OutOfTime:
        case Outcome::WorkerDied:
            // Past the limits, or fatal to its worker: not tried again while the folder is shown.
            beyondLimits_.insert(name);
            platform::systemLog("Thumbnail column: no thumbnail for %s: %s", path.c_str(), result.detail.c_str());
            update(bandRect(index));
            return;
        case Outcome::Cancelled:
            return;
    }
    image.setDevicePixelRatio(job.pixelRatio);
    cacheThumbnail(name, std::move(image), job.box);
    failed_.erase(name);
    update(bandRect(index));
}

void FileBrowserView::setThumbnailWorkers(platform::ThumbnailLimits limits, unsigned count) {
    limits_ = limits;
    workerCount_ = std::max(1u, count);
    maker_.reset();
    pending_.clear();
    update();
}

std::size_t FileBrowserView::thumbnailWorkersPeakResidentBytes() const {
    return maker_ ? maker_->workersPeakResidentBytes() : 0;
}

std::vector<pid_t> FileBrowserView::thumbnailWorkerPids() const { return maker_ ? maker_->workerPids() : std::vector<pid_t>(); }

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
            if (fileOpener()) fileOpener()(localFileUrl(mCurrentBrowserLocationOfResources + "/" + name));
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
