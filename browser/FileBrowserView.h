// The single column of thumbnails of the photos and movies of one folder, newest first.
#pragma once

#include "platform/watcher/FolderWatcher.h"

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
    // The longest side of a thumbnail, in pixels, and the band each one is drawn in.
    static constexpr int kThumbnailPixels = 100;
    static constexpr int kBandHeight = 100;
    static constexpr int kItemStep = 110;
    static constexpr int kFirstBandTop = 10;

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
    // Rebuilds the list and the cache from the shown folder and sets the view's height.
    void resetFileList();
    // Every entry of the folder, newest modification first; empty when it cannot be listed.
    static std::vector<std::string> getFileList(const std::string& folderPath);

    static bool isMovieFile(const std::string& name);
    static bool isImageFile(const std::string& name);

    // The thumbnail of one file (longer side at most 100 pixels), or a null image.
    QImage thumbnailForFile(const std::string& name, const std::string& folderPath) const;
    // The first picture of a movie at thumbnail size, or a null image.
    QImage dumpFramesWithMovie(const std::string& moviePath) const;

    std::int32_t getFilesCount() const { return static_cast<std::int32_t>(mImageFiles.size()); }
    void setMyFrameSize();
    std::int32_t getHeightOfItemToDrawing() const { return kItemStep; }
    std::int32_t getIndexOfFilesToDrawing(std::int32_t y) const { return y / kItemStep; }
    // The number of entries the shown folder holds now (0 when it cannot be listed).
    std::int32_t getDrawingImageCount() const;
    const std::string& getFileNameByIndex(std::int32_t index) const { return mFilesName.at(static_cast<std::size_t>(index)); }

    // Draws the thumbnails whose bands meet the rectangle, making those not made yet.
    void drawRect(QPainter& painter, const QRect& dirtyRect);
    void drawMovieFlag(QPainter& painter, const QRectF& itemRect) const;
    // Opens the file under the point when the click count is 2 or more.
    void mouseDown(const QPointF& point, int clickCount);

    // Moves the watch from the shown folder to the new path.
    void setWatcherFolderPath(const std::string& newPath);
    // Reports of the folder watcher, on the main thread.
    void handleFolderEvent(platform::FolderWatcher& watcher, platform::FolderEventKind kind, const std::string& path);

    // What the view holds, for its users and tests.
    const std::vector<std::string>& filesName() const { return mFilesName; }
    const std::string& currentFolder() const { return mCurrentBrowserLocationOfResources; }
    std::int32_t thumbnailSize() const { return mThumbnailSize; }
    const std::map<std::string, MyRect>& drawingItems() const { return mDrawingResourcesItems; }
    // The thumbnail cached for a name (null while it has not been made).
    QImage cachedThumbnail(const std::string& name) const;
    // The bytes held by the cached thumbnails.
    std::size_t thumbnailCacheBytes() const;
    const QImage& movieFlagImage() const { return mMovieFlagImageRef; }
    platform::FolderWatcher* folderWatcher() const { return mFolderWatcher.get(); }

    // How files are opened on a double click; tests put their own in place. The default opens a
    // file with its default application.
    using FileOpener = std::function<void(const std::string& path)>;
    static FileOpener setFileOpener(FileOpener opener);

public slots:
    // The sender's value, rounded, as the thumbnail size; the height follows at the next rebuild.
    void setThumbnailSize(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Makes the thumbnails of the names (placeholders in the cache) and caches those made.
    void makeThumbnails(const std::vector<std::string>& names);
    void scrollToTop();
    void press(QMouseEvent* event);
    double clientWidth() const;

    std::unordered_map<std::string, QImage> mImageFiles;  // a null image is the placeholder
    std::vector<std::string> mFilesName;
    std::int32_t mThumbnailSize = 0;
    std::string mCurrentBrowserLocationOfResources;
    std::map<std::string, MyRect> mDrawingResourcesItems;
    QImage mMovieFlagImageRef;
    std::unique_ptr<platform::FolderWatcher> mFolderWatcher;

    // Click counting across press and double-click events.
    int clickCount_ = 0;
    std::uint64_t lastPressTimestamp_ = 0;
    QPointF lastPressPoint_;
};
