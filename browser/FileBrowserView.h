// The single column of thumbnails of the photos and movies of one folder, newest first.
#pragma once

#include "browser/ThumbnailMaker.h"
#include "platform/thumbnails/ThumbnailWorkerProcess.h"
#include "platform/watcher/FolderWatcher.h"

#include <QImage>
#include <QRectF>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/types.h>

// What a file looked like when it was listed: a failed thumbnail is tried again only once the
// file has changed.
struct FileStamp {
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

// A local path of raw bytes as a file URL that names exactly those bytes, whether or not they
// are valid UTF-8.
QUrl localFileUrl(const std::string& path);

// The rectangle where one thumbnail was last drawn, in the view's coordinates.
class MyRect {
public:
    MyRect() = default;
    explicit MyRect(QRectF rc) : rc_(rc) {}
    const QRectF& rc() const { return rc_; }
    void setRc(const QRectF& rc) { rc_ = rc; }

private:
    QRectF rc_;
};

class FileBrowserView : public QWidget {
    Q_OBJECT
public:
    // The longest side of a thumbnail made without a box of its own, and the band each one is
    // drawn in.
    static constexpr int kThumbnailPixels = 100;
    static constexpr int kBandHeight = 100;
    static constexpr int kItemStep = 110;
    static constexpr int kFirstBandTop = 10;
    // The most the thumbnail cache holds, in bytes of device pixels (a thumbnail made for a
    // screen at twice the density takes four times the bytes); the thumbnails drawn least
    // recently go first when it is full.
    static constexpr std::size_t kDefaultThumbnailCacheBytes = 48u * 1024u * 1024u;
    // A rebuild that lets this many names or bytes of thumbnails go (the column left a big
    // folder) gives the memory they took back to the system.
    static constexpr std::size_t kGiveBackNames = 4096;
    static constexpr std::size_t kGiveBackCacheBytes = 4u * 1024u * 1024u;

    // The view with an empty cache and list. Its parent is the visible part of the scrolling
    // area, whose width is the column's.
    explicit FileBrowserView(QWidget* parent = nullptr);
    ~FileBrowserView() override;

    // Called once the window's interface is built: thumbnail size 100, no folder shown, the movie
    // marker from the bundle's "Player.png", and the folder watcher.
    void awakeFromNib();

    // The view's origin is its top-left corner, y growing downwards.
    bool isFlipped() const { return true; }

    // Shows another folder: moves the watch, takes the path, rebuilds the list and scrolls to
    // the top. The folder already shown changes nothing.
    void updateFiles(const std::string& folderPath);
    // Rebuilds the list, its entry count and the cache from the shown folder and sets the
    // view's height. Draws read what this kept; the folder watch calls it on every change.
    void resetFileList();
    // Every entry of the folder, newest modification first; empty when it cannot be listed.
    static std::vector<std::string> getFileList(const std::string& folderPath);

    static bool isMovieFile(const std::string& name);
    static bool isImageFile(const std::string& name);

    // The thumbnail of one file, fitted inside a box of pixels (aspect kept, never enlarged),
    // with the device pixel ratio it is made for set on the image; or a null image. Made by a
    // worker process of its own under the column's limits, and waited for. The column asks for
    // the band it draws in, in the device pixels of its screen. Only regular files are read,
    // and opening one never waits. Safe on any thread.
    QImage thumbnailForFile(const std::string& name, const std::string& folderPath,
                            QSize maxPixels = QSize(kThumbnailPixels, kThumbnailPixels),
                            double devicePixelRatio = 1.0) const;
    // The first picture of a movie fitted inside the box the same way, or a null image.
    QImage dumpFramesWithMovie(const std::string& moviePath, QSize maxPixels = QSize(kThumbnailPixels, kThumbnailPixels),
                               double devicePixelRatio = 1.0) const;

    std::int32_t getFilesCount() const { return static_cast<std::int32_t>(mFilesName.size()); }
    void setMyFrameSize();
    std::int32_t getHeightOfItemToDrawing() const { return kItemStep; }
    std::int32_t getIndexOfFilesToDrawing(std::int32_t y) const { return y / kItemStep; }
    // The number of entries the shown folder held at the last listing (0 when it cannot be
    // listed); renewed with the list whenever the folder changes on disk.
    std::int32_t getDrawingImageCount() const { return drawingCount_; }
    const std::string& getFileNameByIndex(std::int32_t index) const { return mFilesName.at(static_cast<std::size_t>(index)); }

    // Draws the thumbnails whose bands meet the rectangle and keeps the hit rectangle of every
    // thumbnail in view. Thumbnails not made yet are asked of the worker processes; each one
    // that arrives redraws its whole band. A file that gives no thumbnail is asked again only
    // once its size or modification time has changed; one that took its worker past the limits
    // (memory, time) or killed it is not asked again while the folder is shown. Thumbnails are made as large as they
    // are drawn, in the device pixels of what is painted on (the screen the column is on):
    // when the ratio changes, or the band grows past what a thumbnail was made for, it is made
    // again, the old one standing in until the new one comes.
    void drawRect(QPainter& painter, const QRect& dirtyRect);
    void drawMovieFlag(QPainter& painter, const QRectF& itemRect) const;
    // Opens the file under the point when the click count is 2 or more.
    void mouseDown(const QPointF& point, int clickCount);

    // Moves the watch from the shown folder to the new path.
    void setWatcherFolderPath(const std::string& newPath);
    // Reports of the folder watcher, on the main thread. Written to or renamed: the list is
    // rebuilt. Deleted: when the folder is back already it is watched and listed anew, else the
    // column shows no folder and the handler of deleted folders hears of it.
    void handleFolderEvent(platform::FolderWatcher& watcher, platform::FolderEventKind kind, const std::string& path);
    // A file was just saved into the folder at path. When that folder is shown but no longer
    // watched (it was deleted and made again), the watch and the list are renewed.
    void renewFolder(const std::string& folderPath);
    using FolderDeletedHandler = std::function<void(const std::string& path)>;
    void setShownFolderDeletedHandler(FolderDeletedHandler handler) { folderDeleted_ = std::move(handler); }

    // What the view holds, for its users and tests.
    const std::vector<std::string>& filesName() const { return mFilesName; }
    const std::string& currentFolder() const { return mCurrentBrowserLocationOfResources; }
    std::int32_t thumbnailSize() const { return mThumbnailSize; }
    const std::map<std::string, MyRect>& drawingItems() const { return mDrawingResourcesItems; }
    // The thumbnail cached for a name (null while it has not been made).
    QImage cachedThumbnail(const std::string& name) const;
    // The bytes held by the cached thumbnails.
    std::size_t thumbnailCacheBytes() const { return cacheBytes_; }
    // The most the cache may hold; a smaller bound takes effect at once.
    void setThumbnailCacheLimit(std::size_t bytes);
    std::size_t thumbnailCacheLimit() const { return cacheLimit_; }
    // Whether thumbnails asked for are still being made.
    bool hasPendingThumbnails() const { return !pending_.empty(); }
    // Whether the thumbnail of a listed name failed for the file as it is listed now, or went
    // past the workers' limits while this folder is shown.
    bool thumbnailFailed(const std::string& name) const;
    // How the thumbnails are made: the limits of each worker and how many run at once. Takes
    // effect for the thumbnails asked for from then on; those under way are dropped.
    void setThumbnailWorkers(platform::ThumbnailLimits limits, unsigned count);
    // The sum of the peak memory of the column's workers, and the workers running now.
    std::size_t thumbnailWorkersPeakResidentBytes() const;
    std::vector<pid_t> thumbnailWorkerPids() const;
    const QImage& movieFlagImage() const { return mMovieFlagImageRef; }
    platform::FolderWatcher* folderWatcher() const { return mFolderWatcher.get(); }

    // How files are opened on a double click; tests put their own in place. The default opens a
    // file URL with the desktop's default application.
    using FileOpener = std::function<void(const QUrl& url)>;
    static FileOpener setFileOpener(FileOpener opener);

public slots:
    // The sender's value, rounded, as the thumbnail size; the height follows at the next rebuild.
    void setThumbnailSize(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct CachedThumbnail {
        std::string name;
        QImage image;
        QSize box;  // the device pixels it was made to fit
    };
    // Whether a cached thumbnail falls short of its band at the ratio of the last draw: made
    // for another ratio, or cut to a box smaller than the band needs now.
    bool wantsRemaking(const CachedThumbnail& entry) const;
    struct Listed {
        std::string name;
        FileStamp stamp;
    };
    // The entries newest first; entryCount, when given, gets the number of entries of every
    // kind ("." and ".." left out).
    static std::vector<Listed> listNewestFirst(const std::string& folderPath, std::int32_t* entryCount = nullptr);
    // Asks for the thumbnail of a name unless it is being made or failed for the file as listed.
    void requestThumbnail(const std::string& name);
    void thumbnailMade(const ThumbnailMaker::Job& job, ThumbnailMaker::Result result);
    // The band's size in device pixels at the ratio of the last draw.
    QSize bandPixels() const;
    QRect bandRect(std::int32_t index) const;
    void scrollToTop();
    void startNewRound();
    void press(QMouseEvent* event);
    double clientWidth() const;
    // The listed index of a name, or -1.
    std::int32_t indexOf(const std::string& name) const;
    // The cached thumbnail of a name, made the most recently drawn; null when none is cached.
    const CachedThumbnail* touchThumbnail(const std::string& name);
    void cacheThumbnail(const std::string& name, QImage image, QSize box);
    void evictThumbnails(std::size_t limit);
    void giveMemoryBack();

    // The thumbnail cache, most recently drawn first; a name without an entry has the
    // placeholder.
    std::list<CachedThumbnail> recentThumbnails_;
    std::unordered_map<std::string, std::list<CachedThumbnail>::iterator> mImageFiles;
    std::size_t cacheBytes_ = 0;
    std::size_t cacheLimit_ = kDefaultThumbnailCacheBytes;

    std::vector<std::string> mFilesName;
    std::vector<FileStamp> listedStamps_;  // of each listed name, by index
    std::unordered_map<std::string_view, std::int32_t> indexOfName_;  // views into mFilesName
    std::int32_t drawingCount_ = 0;
    std::int32_t mThumbnailSize = 0;
    std::string mCurrentBrowserLocationOfResources;
    std::map<std::string, MyRect> mDrawingResourcesItems;
    QImage mMovieFlagImageRef;
    std::unique_ptr<platform::FolderWatcher> mFolderWatcher;

    // Thumbnails in the making and those that failed, with the file as listed when asked; the
    // names whose files went past the workers' limits.
    platform::ThumbnailLimits limits_ = platform::defaultThumbnailLimits();
    unsigned workerCount_ = platform::defaultThumbnailWorkerCount();
    std::unique_ptr<ThumbnailMaker> maker_;
    std::uint64_t round_ = 0;  // grows at each change of folder; older results are dropped
    double pixelRatio_ = 1.0;  // of what the last draw painted on
    std::unordered_map<std::string, FileStamp> pending_;
    std::unordered_map<std::string, FileStamp> failed_;
    std::unordered_set<std::string> beyondLimits_;
    FolderDeletedHandler folderDeleted_;

    // Click counting across press and double-click events.
    int clickCount_ = 0;
    std::uint64_t lastPressTimestamp_ = 0;
    QPointF lastPressPoint_;
};
