#include "browser/FileBrowserView.h"

#include "BrowserTests.h"
#include "../imaging/TestMovie.h"

#include "platform/foundation/System.h"
#include "platform/imaging/Jpeg.h"
#include "tests/support/LogCapture.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/ScratchFiles.h"
#include "tests/support/SpawnedChild.h"

#include <QPainter>
#include <QScrollArea>
#include <QLineEdit>
#include <QBuffer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <filesystem>
#include <fstream>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <turbojpeg.h>

namespace fs = std::filesystem;

namespace {

// The raw bytes of the path that a file URL names, as the desktop decodes it.
std::string pathOfUrl(const QUrl& url) {
    if (!url.isLocalFile()) return "not a local file: " + url.toString().toStdString();
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// A flat JPEG of the given size.
std::string jpegOf(int width, int height, QColor colour = QColor(0x80, 0x80, 0x80)) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = static_cast<std::uint8_t>(colour.blue());
        bgra[i + 1] = static_cast<std::uint8_t>(colour.green());
        bgra[i + 2] = static_cast<std::uint8_t>(colour.red());
        bgra[i + 3] = 255;
    }
    return platform::encodeJpeg(bgra.data(), width, height, width * 4).value_or(std::string());
}

// A few hundred bytes of JPEG that declare a picture of 60000 x 60000.
std::string hostileJpeg() { return testsupport::withDeclaredSize(jpegOf(16, 16), 60000, 60000); }

// A four-ink JPEG as print software writes it (inverted inks), all red.
std::string cmykRedJpeg() { return testsupport::cmykJpeg(160, 120, 255, 0, 0, 255); }

using testsupport::deepPng;
using testsupport::pngOf;

// A palette picture whose one colour is red at half opacity.
std::string halfTransparentPalettePng() {
    QImage image(200, 100, QImage::Format_Indexed8);
    image.setColorTable({qRgba(255, 0, 0, 128)});
    image.fill(0);
    return pngOf(image);
}

// A two-colour picture of 7900 x 7900: a few kilobytes on disk, 250 MB once decoded.
std::string pngBomb() {
    QImage image(7900, 7900, QImage::Format_Mono);
    image.fill(0);
    return pngOf(image);
}


// Vertical stripes of the given period, half black and half white, as a JPEG at full quality.
QImage stripes(int width, int height, int period) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) row[x] = (x % period) < period / 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    }
    return image;
}
std::string jpegOf(const QImage& image) {
    const QImage bgra = image.convertToFormat(QImage::Format_RGB32);
    return platform::encodeJpeg(bgra.constBits(), bgra.width(), bgra.height(), static_cast<int>(bgra.bytesPerLine()))
        .value_or(std::string());
}

// The mean difference of the grey levels of two pictures of one size.
double meanDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / (static_cast<double>(a.width()) * a.height());
}

// The peak resident memory that work adds, in bytes.
std::size_t peakGrowth(const std::function<void()>& work) {
    if (!testsupport::resetResidentPeak()) return SIZE_MAX;
    const std::size_t baseline = testsupport::residentBytes();
    work();
    const std::size_t peak = testsupport::residentPeakBytes();
    return peak > baseline ? peak - baseline : 0;
}

constexpr std::size_t kMiB = 1024u * 1024u;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A field of a process's status ("Seccomp:"), its value without the blanks before it.
std::string statusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) != 0) continue;
        const std::size_t value = line.find_first_not_of(" \t", field.size());
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

// Whether the process ends (or has ended): a worker that was killed is gone within moments, one
// that was not never ends.
bool ends(pid_t pid) { return testsupport::processEnds(pid, 30000); }

struct Fixture {
    QTemporaryDir dir;
    std::string folder;
    std::string bundle;
    std::vector<std::string> opened;
    testsupport::LogCapture logCapture;
    QWidget host;  // the visible part of the scrolling area: the column's width
    std::unique_ptr<FileBrowserView> view;

    Fixture() {
        folder = (fs::path(dir.path().toStdString()) / "Single Shots").string();
        fs::create_directories(folder);
        bundle = (fs::path(dir.path().toStdString()) / "Lumetra.app").string();
        fs::create_directories(fs::path(bundle) / "Contents" / "Resources");
        QImage marker(20, 20, QImage::Format_RGB32);
        marker.fill(Qt::red);
        marker.save(QString::fromStdString(bundle + "/Contents/Resources/Player.png"));
        platform::setBundlePath(bundle);
        FileBrowserView::setFileOpener([this](const QUrl& url) { opened.push_back(pathOfUrl(url)); });
        host.resize(300, 400);
        view = std::make_unique<FileBrowserView>(&host);
        view->resize(300, 0);
        view->awakeFromNib();
    }
    ~Fixture() {
        view.reset();
        platform::setBundlePath("");
        FileBrowserView::setFileOpener(nullptr);
    }

    std::string path(const std::string& name) const { return folder + "/" + name; }

    // A flat JPEG, given a modification time in seconds so that the order is known.
    void photo(const std::string& name, int width, int height, long mtime) {
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4, 0x80);
        auto jpeg = platform::encodeJpeg(bgra.data(), width, height, width * 4);
        QVERIFY(jpeg);
        std::ofstream(path(name), std::ios::binary) << *jpeg;
        touch(name, mtime);
    }
    void file(const std::string& name, long mtime, const std::string& content = "x") {
        std::ofstream(path(name), std::ios::binary) << content;
        touch(name, mtime);
    }
    void touch(const std::string& name, long mtime) {
        testsupport::setModificationTime(path(name), mtime);
    }
    int madeCount(const std::string& name) {
        const std::vector<std::string> lines = logCapture.lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), "thumbnailForFile : " + name));
    }
    QImage draw(const QRect& rect) {
        QImage canvas(300, std::max(1, view->height()), QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        view->drawRect(painter, rect);
        return canvas;
    }
    // Waits until the thumbnails asked for have arrived; false when they never do. A worker
    // gives up a file at its time limit, which a loaded machine reaches late: the wait leaves
    // room for that limit and a worker's start beside it.
    bool settle() {
        const auto limit = platform::defaultThumbnailLimits().wallTime;
        return QTest::qWaitFor([&] { return !view->hasPendingThumbnails(); },
                               static_cast<int>(std::chrono::milliseconds(limit).count()) * 4 + 20000);
    }
    // Draws, lets the thumbnails that the draw asked for arrive, and draws again.
    QImage draw(const QRect& rect, bool settled) {
        draw(rect);
        if (settled && !settle()) return {};
        return draw(rect);
    }
    QImage drawAll() { return draw(QRect(0, 0, 300, std::max(1, view->height())), true); }
    // The view handed to a scrolling area of that size, as the window holds it, showing the
    // folder; the area owns the view from then on.
    FileBrowserView* showIn(QScrollArea& area, QSize size) {
        area.resize(size);
        FileBrowserView* shown = view.release();
        area.setWidget(shown);
        shown->resize(300, 0);
        shown->updateFiles(folder);
        area.show();
        return shown;
    }
    // The whole view drawn on a canvas of the given device pixel ratio, as a screen of that
    // density holds it, once its thumbnails have arrived.
    QImage drawAllAt(double ratio) {
        const auto paint = [&] {
            QImage canvas(qRound(300 * ratio), qRound(std::max(1, view->height()) * ratio), QImage::Format_RGB32);
            canvas.setDevicePixelRatio(ratio);
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            view->drawRect(painter, QRect(0, 0, 300, std::max(1, view->height())));
            return canvas;
        };
        paint();
        if (!settle()) return {};
        return paint();
    }
};

bool near(const QRectF& a, const QRectF& b) {
    return std::abs(a.x() - b.x()) < 1e-3 && std::abs(a.y() - b.y()) < 1e-3 && std::abs(a.width() - b.width()) < 1e-3 &&
           std::abs(a.height() - b.height()) < 1e-3;
}

}  // namespace

void FileBrowserViewTests::init() {}
void FileBrowserViewTests::cleanup() {}

void FileBrowserViewTests::listsPhotosAndMoviesNewestFirst() {
    Fixture f;
    QVERIFY(f.view->filesName().empty());
    QCOMPARE(f.view->height(), 0);
    f.file("a.jpg", 100);
    f.file("b.png", 300);
    f.file("c.mov", 200);
    f.file("take.mov.jpg", 500);
    f.file("clip.movie", 400);     // contains ".mov"
    f.file("photo.jpg.bak", 50);   // contains ".jpg"
    f.file("UPPER.JPG", 600);
    f.file("CLIP.MP4", 600);
    f.file("notes.txt", 600);
    f.file(".DS_Store", 600);
    fs::create_directory(f.path("dir.jpg"));
    f.touch("dir.jpg", 10);
    f.view->updateFiles(f.folder);
    const std::vector<std::string> expected{"take.mov.jpg", "clip.movie", "b.png", "c.mov",
                                            "a.jpg",        "photo.jpg.bak", "dir.jpg"};
    QCOMPARE(f.view->filesName(), expected);
    QCOMPARE(f.view->getFilesCount(), 7);
    QCOMPARE(f.view->height(), 7 * 110);
    QCOMPARE(f.view->currentFolder(), f.folder);

    struct Name {
        const char* name;
        bool movie, image;
    };
    for (Name n : {Name{"a.jpg", false, true}, Name{"a.png", false, true}, Name{"a.mp4", true, false},
                   Name{"take.mov.jpg", true, true}, Name{"A.JPG", false, false}, Name{"", false, false}}) {
        QCOMPARE(FileBrowserView::isMovieFile(n.name), n.movie);
        QCOMPARE(FileBrowserView::isImageFile(n.name), n.image);
    }
}

void FileBrowserViewTests::listingAFolder() {
    Fixture f;
    f.file("old.txt", 100);
    f.file(".hidden", 300);
    f.file(".DS_Store", 200);
    fs::create_directory(f.path("sub"));
    f.touch("sub", 400);
    fs::create_symlink(f.path("nowhere"), f.path("dangling.jpg"));  // its own attributes are read
    f.touch("dangling.jpg", 50);
    QCOMPARE(FileBrowserView::getFileList(f.folder),
             (std::vector<std::string>{"sub", ".hidden", ".DS_Store", "old.txt", "dangling.jpg"}));
    QVERIFY(FileBrowserView::getFileList(f.folder + "/missing").empty());

    // A folder that cannot be listed shows nothing.
    f.view->updateFiles(f.folder + "/missing");
    QVERIFY(f.view->filesName().empty());
    QCOMPARE(f.view->height(), 0);
    QCOMPARE(f.view->getDrawingImageCount(), 0);
    f.drawAll();
    QVERIFY(f.view->drawingItems().empty());
}

void FileBrowserViewTests::thumbnailsAreMadeWhenDrawnAndKept() {
    Fixture f;
    for (int i = 0; i < 5; ++i) f.photo("p" + std::to_string(i) + ".jpg", 400, 200, 100 + i);
    f.file("broken.jpg", 1000, "not a picture");
    f.view->updateFiles(f.folder);
    QCOMPARE(f.view->filesName().front(), std::string("broken.jpg"));
    for (const std::string& name : f.view->filesName()) QVERIFY(f.view->cachedThumbnail(name).isNull());

    // The first screen: bands 0 and 1 only. Their thumbnails are made away from the draw,
    // which leaves the bands empty meanwhile.
    f.draw(QRect(0, 0, 300, 200));
    QVERIFY(f.view->drawingItems().empty());
    QVERIFY(f.settle());
    QCOMPARE(f.madeCount("broken.jpg"), 1);
    QCOMPARE(f.madeCount("p4.jpg"), 1);
    QCOMPARE(f.madeCount("p3.jpg"), 0);
    // As large as it is drawn: the band's height of 100.
    QCOMPARE(f.view->cachedThumbnail("p4.jpg").size(), QSize(200, 100));
    QVERIFY(f.view->cachedThumbnail("p3.jpg").isNull());
    QVERIFY(f.view->thumbnailCacheBytes() <= 200u * 100u * 4u);

    // Drawn again, neither a made thumbnail nor a failed one is made anew.
    f.draw(QRect(0, 0, 300, 200), true);
    QCOMPARE(f.madeCount("p4.jpg"), 1);
    QCOMPARE(f.madeCount("broken.jpg"), 1);
    QVERIFY(f.view->thumbnailFailed("broken.jpg"));
    // The broken file keeps the placeholder and gets no hit rectangle; the others keep their bands.
    QVERIFY(!f.view->drawingItems().count("broken.jpg"));
    QCOMPARE(f.view->drawingItems().at("p4.jpg").rc().top(), 120.0);

    // Once the file changes (here: its size and time), it is tried again.
    f.photo("broken.jpg", 64, 48, 1001);
    f.view->resetFileList();
    QVERIFY(!f.view->thumbnailFailed("broken.jpg"));
    f.draw(QRect(0, 0, 300, 200), true);
    QCOMPARE(f.madeCount("broken.jpg"), 2);
    QCOMPARE(f.view->cachedThumbnail("broken.jpg").size(), QSize(64, 48));
}

// Files made to take a decoder past any memory or time, or to hold up whoever reads them, beside
// ordinary photos: every band is done, blank or with its thumbnail, within the workers' limits,
// each blank one named in the log with the reason, and the application itself holds nothing of
// what was decoded (a PNG's hundreds of text chunks included). Named pipes that nothing writes
// into would hold up a reader that opened one; a movie that is not an MP4 or QuickTime file is
// read by no other FFmpeg reader.
void FileBrowserViewTests::hostileFilesAreDoneWithinTheWorkersLimits() {
    using testsupport::JpegScans;
    struct Case {
        const char* name;
        std::string bytes;  // none: a named pipe
        QSize thumbnail;    // 0 x 0: a blank band
        std::string why;    // what the log line says after the name, for a blank band
    };
    const std::string limit = "its decode needed more than 384 MB";
    const Case cases[] = {
        {"progressive 20000.jpg", testsupport::flatHandMadeJpeg(20000, 20000, 1, JpegScans::Progressive), {}, limit},
        {"colour after 20000 scans.jpg", testsupport::manyScanJpeg(4000, 3000, 20000, 3), {},
         "it took more than 5000 ms of processor time"},
        {"declared 60000.jpg", hostileJpeg(), {}, ""},
        {"junk.mov", std::string(5000, '\x11'), {}, ""},
        {"photo.mp4", jpegOf(64, 48), {}, ""},
        {"pipe.mov", {}, {}, ""},
        {"pipe.jpg", {}, {}, ""},
        // Large once read, and within the limits: their thumbnails are made.
        {"deep 4096.png", deepPng(4096, 4096), QSize(100, 100), ""},
        {"bomb 7900.png", pngBomb(), QSize(100, 100), ""},
        {"text chunks 1.png", testsupport::textChunkPng(100, 100, 300, 60000), QSize(100, 100), ""},
        {"text chunks 2.png", testsupport::textChunkPng(100, 100, 300, 60000), QSize(100, 100), ""},
        {"text chunks 3.png", testsupport::textChunkPng(100, 100, 300, 60000), QSize(100, 100), ""},
        {"good.jpg", jpegOf(64, 48), QSize(64, 48), ""},
    };
    Fixture f;
    long mtime = 100;
    for (const Case& c : cases) {
        if (c.bytes.empty()) {
            QCOMPARE(::mkfifo(f.path(c.name).c_str(), 0600), 0);
        } else {
            f.file(c.name, mtime++, c.bytes);
        }
    }
    f.view->updateFiles(f.folder);
    QCOMPARE(f.view->getFilesCount(), static_cast<std::int32_t>(std::size(cases)));
    const std::size_t growth = peakGrowth([&] { f.drawAll(); });
    for (const Case& c : cases) {
        // Under the sanitizers the workers have no memory limit to run out of, and six times the
        // time: the files that go past the limits are not judged there.
        const bool pastALimit = c.why == limit || c.why.rfind("it took more than", 0) == 0;
        if (pastALimit && platform::defaultThumbnailLimits().memoryBytes == 0) continue;
        const QSize made = f.view->cachedThumbnail(c.name).size();
        QVERIFY2(made == (c.thumbnail.isValid() ? c.thumbnail : QSize(0, 0)), qPrintable(QString("%1: %2 x %3").arg(c.name).arg(made.width()).arg(made.height())));
        if (c.thumbnail.isValid()) continue;
        QVERIFY2(f.view->thumbnailFailed(c.name), c.name);
        QCOMPARE(f.madeCount(c.name), 1);  // remembered: the second draw did not try again
        const std::string line = "no thumbnail for " + f.path(c.name) + (c.why.empty() ? "" : ": " + c.why);
        QVERIFY2(f.logCapture.contains(line), line.c_str());
    }
    if (!testsupport::kResidentMemoryFollowsTheProgram) return;
    QVERIFY2(growth < 32 * kMiB, qPrintable(QString("%1 MiB at the peak").arg(growth / kMiB)));
}

void FileBrowserViewTests::bandsAndHitRectangles() {
    Fixture f;
    f.photo("wide.jpg", 64, 48, 200);
    f.photo("tall.jpg", 48, 64, 100);
    f.view->updateFiles(f.folder);
    f.drawAll();
    QCOMPARE(f.view->height(), 220);
    const auto& items = f.view->drawingItems();
    QCOMPARE(items.size(), std::size_t(2));
    // Relatively wider than the band: it fills the band's height and is centred across it.
    const double wideWidth = 100 / 0.75;
    QVERIFY(near(items.at("wide.jpg").rc(), QRectF((300 - wideWidth) / 2, 10, wideWidth, 100)));
    QVERIFY(near(items.at("tall.jpg").rc(), QRectF(112.5, 120, 75, 100)));
    // The last band ends on the view's bottom edge.
    QCOMPARE(items.at("tall.jpg").rc().bottom(), double(f.view->height()));
    QCOMPARE(f.view->getIndexOfFilesToDrawing(219), 1);
    QCOMPARE(f.view->getHeightOfItemToDrawing(), 110);
}

void FileBrowserViewTests::partialRepaintKeepsEveryThumbnailInViewClickable() {
    Fixture f;
    QScrollArea area;
    area.resize(320, 300);
    FileBrowserView* view = f.view.release();
    area.setWidget(view);
    view->resize(300, 0);
    for (int i = 0; i < 6; ++i) f.photo("p" + std::to_string(i) + ".jpg", 48, 64, 100 + i);
    view->updateFiles(f.folder);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    // Every band in view drawn with its thumbnail.
    QVERIFY(QTest::qWaitFor([&] { return !view->hasPendingThumbnails() && view->drawingItems().size() == 3; }));

    const QRectF first = view->drawingItems().at("p5.jpg").rc();

    // A scroll repaints only the strip it uncovers: the thumbnails above it still answer.
    area.verticalScrollBar()->setValue(40);
    QCoreApplication::processEvents();
    view->repaint(QRect(0, 300, 300, 40));
    QVERIFY(first.center().y() > 40);  // still in view
    view->mouseDown(first.center(), 2);
    QCOMPARE(f.opened, std::vector<std::string>{f.path("p5.jpg")});
}

void FileBrowserViewTests::doubleClickOpensTheFileUnderIt() {
    Fixture f;
    f.photo("tall.jpg", 48, 64, 100);
    f.view->updateFiles(f.folder);
    f.drawAll();
    const QRectF rc = f.view->drawingItems().at("tall.jpg").rc();
    f.view->mouseDown(rc.center(), 1);
    QVERIFY(f.opened.empty());
    f.view->mouseDown(rc.center(), 2);
    f.view->mouseDown(rc.center(), 3);  // a triple click opens it again
    QCOMPARE(f.opened, (std::vector<std::string>{f.path("tall.jpg"), f.path("tall.jpg")}));
    f.opened.clear();
    f.view->mouseDown(QPointF(5, 50), 2);                       // beside the picture
    f.view->mouseDown(QPointF(rc.right(), rc.center().y()), 2);  // right edge: outside
    f.view->mouseDown(QPointF(rc.center().x(), rc.bottom()), 2); // bottom edge: outside
    QVERIFY(f.opened.empty());
    f.view->mouseDown(rc.topLeft(), 2);  // top-left corner: inside
    QCOMPARE(f.opened.size(), std::size_t(1));

    // Through the widget's own events.
    f.opened.clear();
    f.view->show();
    QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, rc.center().toPoint());
    QVERIFY(f.opened.empty());
    QTest::mouseDClick(f.view.get(), Qt::LeftButton, {}, rc.center().toPoint());
    QCOMPARE(f.opened.size(), std::size_t(1));
}

void FileBrowserViewTests::moviesAndTheirMarker() {
    Fixture f;
    QVERIFY(!f.view->movieFlagImage().isNull());
    QCOMPARE(f.view->movieFlagImage().size(), QSize(20, 20));
    QVERIFY(testing_movie::writeFlatMovie(f.path("clip.mp4"), 160, 120, 5));
    QVERIFY(testing_movie::writeFlatMovie(f.path("take.mov.jpg"), 160, 120, 5));
    f.touch("take.mov.jpg", 200);
    f.touch("clip.mp4", 100);
    f.view->updateFiles(f.folder);
    const QImage canvas = f.drawAll();
    for (const std::string name : {"clip.mp4", "take.mov.jpg"}) {
        QCOMPARE(f.view->cachedThumbnail(name).size(), QSize(133, 100));  // as large as its band, not the whole frame
        const QRectF rc = f.view->drawingItems().at(name).rc();
        QCOMPARE(QColor(canvas.pixel((rc.topLeft() + QPointF(3, 3)).toPoint())), QColor(Qt::red));  // the marker
        const QColor middle(canvas.pixel(rc.center().toPoint()));
        QVERIFY2(middle.blue() > 200 && middle.red() < 60, qPrintable(middle.name()));
    }

    // On a thumbnail smaller than the marker, the marker is squeezed into it.
    QImage small(60, 40, QImage::Format_RGB32);
    small.fill(Qt::white);
    QPainter painter(&small);
    f.view->drawMovieFlag(painter, QRectF(10, 10, 12.7, 8.4));
    painter.end();
    QRect ink;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            if (small.pixel(x, y) != qRgb(255, 255, 255)) ink |= QRect(x, y, 1, 1);
    QCOMPARE(ink, QRect(10, 10, 12, 8));

    // Without the bundle image there is no marker, and movies are drawn all the same.
    platform::setBundlePath(f.dir.path().toStdString() + "/nowhere.app");
    FileBrowserView bare(&f.host);
    bare.awakeFromNib();
    QVERIFY(bare.movieFlagImage().isNull());
}

void FileBrowserViewTests::rebuildKeepsThumbnailsByName() {
    Fixture f;
    f.photo("a.jpg", 64, 48, 100);
    f.photo("b.jpg", 64, 48, 200);
    f.view->updateFiles(f.folder);
    f.drawAll();
    const qint64 aKey = f.view->cachedThumbnail("a.jpg").cacheKey();
    f.photo("a.jpg", 32, 32, 300);  // overwritten under the same name
    fs::remove(f.path("b.jpg"));
    f.photo("c.jpg", 64, 48, 50);
    f.view->resetFileList();
    QCOMPARE(f.view->filesName(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    QCOMPARE(f.view->cachedThumbnail("a.jpg").cacheKey(), aKey);
    QVERIFY(f.view->cachedThumbnail("c.jpg").isNull());
    QVERIFY(f.view->cachedThumbnail("b.jpg").isNull());
    // Between a rebuild and the next draw the hit map still holds the last draw's rectangles.
    QVERIFY(f.view->drawingItems().count("b.jpg"));
    f.drawAll();
    QVERIFY(!f.view->drawingItems().count("b.jpg"));
    QCOMPARE(f.madeCount("a.jpg"), 1);
}

void FileBrowserViewTests::updateFilesMovesTheWatch() {
    Fixture f;
    platform::FolderWatcher* watcher = f.view->folderWatcher();
    QVERIFY(watcher);
    const std::string other = f.dir.path().toStdString() + "/Movies";
    fs::create_directory(other);
    f.file("a.jpg", 100);
    f.view->updateFiles(f.folder);
    QVERIFY(watcher->isWatching(f.folder));

    f.file("b.jpg", 200);
    f.view->updateFiles(f.folder);  // already shown: nothing is rebuilt
    QCOMPARE(f.view->filesName(), std::vector<std::string>{"a.jpg"});

    f.view->updateFiles(other);
    QVERIFY(!watcher->isWatching(f.folder));
    QVERIFY(watcher->isWatching(other));
    QVERIFY(f.view->filesName().empty());

    const std::string missing = f.dir.path().toStdString() + "/missing";
    f.view->updateFiles(missing);  // cannot be watched
    QVERIFY(!watcher->isWatching(other));
    QVERIFY(!watcher->isWatching(missing));
    f.view->updateFiles(f.folder);  // and after it, a change goes through as usual
    QVERIFY(watcher->isWatching(f.folder));
    QCOMPARE(f.view->filesName(), (std::vector<std::string>{"b.jpg", "a.jpg"}));
}

void FileBrowserViewTests::folderChangesOnDiskRebuildTheColumn() {
    Fixture f;
    QScrollArea area;
    area.resize(320, 300);
    FileBrowserView* view = f.view.release();
    area.setWidget(view);  // the area owns the view from here on
    view->resize(300, 0);
    for (int i = 0; i < 10; ++i) f.file("p" + std::to_string(i) + ".jpg", 100 + i);
    view->updateFiles(f.folder);
    area.show();
    QCOMPARE(view->height(), 1100);
    area.verticalScrollBar()->setValue(500);
    QCOMPARE(area.verticalScrollBar()->value(), 500);

    // A file written into the shown folder stands first, and the column is back at its top.
    f.file("new.jpg", 0);
    ::utimensat(AT_FDCWD, f.path("new.jpg").c_str(), nullptr, 0);  // now: the newest
    QTRY_COMPARE(view->filesName().front(), std::string("new.jpg"));
    QCOMPARE(area.verticalScrollBar()->value(), 0);

    // Removed and renamed inside.
    fs::remove(f.path("p9.jpg"));
    QTRY_COMPARE(view->getFilesCount(), 10);
    fs::rename(f.path("p8.jpg"), f.path("p8.png"));
    QTRY_VERIFY(std::count(view->filesName().begin(), view->filesName().end(), "p8.png") == 1);

    // The shown folder given a new name: the rebuild reads the old path and lists nothing.
    fs::rename(f.folder, f.folder + " old");
    QTRY_VERIFY(view->filesName().empty());
    QCOMPARE(view->height(), 0);
}

void FileBrowserViewTests::picturesOfEveryKindGetTheirThumbnails() {
    struct Case {
        const char* name;
        std::string bytes;
        QColor overWhite;  // the thumbnail's middle as drawn on a white column
    };
    const Case cases[] = {
        {"inks.jpg", cmykRedJpeg(), QColor(255, 0, 0)},
        {"half.png", halfTransparentPalettePng(), QColor(255, 127, 127)},
        {"caf\xe9 \xff.jpg", jpegOf(64, 48, QColor(0, 0, 255)), QColor(0, 0, 255)},  // not UTF-8
    };
    for (const Case& c : cases) {
        Fixture f;
        f.file(c.name, 100, c.bytes);
        f.view->updateFiles(f.folder);
        const QImage canvas = f.drawAll();
        QVERIFY2(!f.view->cachedThumbnail(c.name).isNull(), c.name);
        const QRectF rc = f.view->drawingItems().at(c.name).rc();
        const QColor middle(canvas.pixel(rc.center().toPoint()));
        for (auto [got, wanted] : {std::pair{middle.red(), c.overWhite.red()}, std::pair{middle.green(), c.overWhite.green()},
                                   std::pair{middle.blue(), c.overWhite.blue()}}) {
            QVERIFY2(std::abs(got - wanted) <= 12, qPrintable(QString("%1: %2 drawn").arg(c.name, middle.name())));
        }
        // A double click opens the very file, whatever bytes its name holds.
        f.view->mouseDown(rc.center(), 2);
        QCOMPARE(f.opened, std::vector<std::string>{f.path(c.name)});
        fs::remove(f.path(c.name));  // the scratch folder's clean-up goes by UTF-8 names
    }
}

void FileBrowserViewTests::slowlyCopiedFileShowsOnceWhole() {
    Fixture f;
    QScrollArea area;
    area.resize(320, 300);
    FileBrowserView* view = f.view.release();
    area.setWidget(view);
    view->resize(300, 0);
    f.photo("old.jpg", 64, 48, 100);
    view->updateFiles(f.folder);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));

    // The copy's first half: listed, drawn, and no thumbnail to be had from it yet.
    const std::string whole = jpegOf(80, 60);
    std::ofstream out(f.path("copied.jpg"), std::ios::binary);
    out << whole.substr(0, whole.size() / 2) << std::flush;
    QVERIFY(QTest::qWaitFor([&] { return view->thumbnailFailed("copied.jpg"); }, 20000));
    // The rest, and the end of the copy: the column shows the whole picture with no other redraw.
    out << whole.substr(whole.size() / 2) << std::flush;
    out.close();
    QVERIFY(QTest::qWaitFor([&] { return !view->cachedThumbnail("copied.jpg").isNull(); }, 20000));
    QCOMPARE(view->cachedThumbnail("copied.jpg").size(), QSize(80, 60));
    QVERIFY(QTest::qWaitFor([&] { return view->drawingItems().count("copied.jpg") == 1; }, 20000));
}

void FileBrowserViewTests::setThumbnailSize() {
    Fixture f;
    f.file("a.jpg", 100);
    f.file("b.jpg", 200);
    f.view->updateFiles(f.folder);
    QCOMPARE(f.view->thumbnailSize(), 100);
    f.view->setThumbnailSize(120.5);  // halves away from zero
    QCOMPARE(f.view->thumbnailSize(), 121);
    QCOMPARE(f.view->height(), 220);  // the height follows at the next rebuild
    f.view->resetFileList();
    QCOMPARE(f.view->height(), 2 * 131);
    f.view->setThumbnailSize(-2.5);
    QCOMPARE(f.view->thumbnailSize(), -3);
}

// A draw costs what its bands cost: it reads the listing and its count kept in memory, which
// the folder watch renews, so the column still shows what the folder holds once the change is
// reported.
void FileBrowserViewTests::drawsReadTheListingKeptFromTheWatch() {
    Fixture f;
    for (int i = 0; i < 3; ++i) f.photo("p" + std::to_string(i) + ".jpg", 64, 48, 100 + i);
    f.file("notes.txt", 50);
    f.view->updateFiles(f.folder);
    QCOMPARE(f.view->getDrawingImageCount(), 4);
    f.drawAll();
    QCOMPARE(f.view->drawingItems().size(), std::size_t(3));

    // Removed on disk: until the watch reports it, draws keep to the listing in memory.
    for (int i = 0; i < 3; ++i) fs::remove(f.path("p" + std::to_string(i) + ".jpg"));
    QCOMPARE(f.view->getDrawingImageCount(), 4);
    f.draw(QRect(0, 0, 300, f.view->height()));
    QCOMPARE(f.view->drawingItems().size(), std::size_t(3));

    // Reported: listing and count are renewed, and the next draw shows the folder as it is.
    QTRY_COMPARE(f.view->getDrawingImageCount(), 1);
    QVERIFY(f.view->filesName().empty());
    f.draw(QRect(0, 0, 300, 1));
    QVERIFY(f.view->drawingItems().empty());

    // New files, other kinds counted too.
    f.photo("q.jpg", 64, 48, 300);
    f.file(".hidden", 300);
    QTRY_COMPARE(f.view->getDrawingImageCount(), 3);
    QCOMPARE(f.view->filesName(), std::vector<std::string>{"q.jpg"});
}

// The cache holds at most its bound; the thumbnails drawn least recently go first, and one
// that went is made again when its band is drawn again.
void FileBrowserViewTests::thumbnailCacheKeepsTheMostRecentlyDrawn() {
    Fixture f;
    for (int i = 0; i < 12; ++i) f.photo("p" + std::to_string(i) + ".jpg", 64, 48, 100 + i);  // p11 first
    const std::size_t thumbnailBytes = 64 * 48 * 4;
    f.view->setThumbnailCacheLimit(4 * thumbnailBytes);
    f.view->updateFiles(f.folder);
    // Two bands at a time, from the top: bands 2k and 2k + 1.
    const auto drawPair = [&](int k) {
        f.draw(QRect(0, 220 * k, 300, 220), true);
        QVERIFY(f.view->thumbnailCacheBytes() <= 4 * thumbnailBytes);
    };
    const auto cached = [&](const std::vector<int>& numbers) {
        for (int i = 0; i < 12; ++i) {
            const bool expected = std::count(numbers.begin(), numbers.end(), i) > 0;
            if (f.view->cachedThumbnail("p" + std::to_string(i) + ".jpg").isNull() == expected) return false;
        }
        return true;
    };
    drawPair(0);
    drawPair(1);
    drawPair(2);
    QVERIFY(cached({9, 8, 7, 6}));
    QCOMPARE(f.view->thumbnailCacheBytes(), 4 * thumbnailBytes);

    drawPair(1);  // drawn again: now the most recent, nothing made anew
    QCOMPARE(f.madeCount("p9.jpg"), 1);
    drawPair(3);
    QVERIFY(cached({9, 8, 5, 4}));

    drawPair(0);  // gone earlier: made again
    QCOMPARE(f.madeCount("p11.jpg"), 2);
    QVERIFY(cached({11, 10, 5, 4}));

    // A smaller bound takes effect at once, the least recently drawn going first.
    f.view->setThumbnailCacheLimit(2 * thumbnailBytes);
    QVERIFY(cached({11, 10}));
}

// Ordinary files that are large once read get their thumbnails: progressive photos of 24 and
// 50 megapixels (whose decoder holds every coefficient of the picture), a PNG of 24 megapixels at
// 16 bits a channel, a 4K movie.
void FileBrowserViewTests::largeOrdinaryFilesGetThumbnails() {
    const auto progressive = [](int width, int height, int subsampling) {
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = &bgra[static_cast<std::size_t>(y) * width * 4];
            for (int x = 0; x < width; ++x) {
                row[4 * x] = static_cast<std::uint8_t>(x * 255 / width);
                row[4 * x + 1] = static_cast<std::uint8_t>(y * 255 / height);
                row[4 * x + 2] = 128;
                row[4 * x + 3] = 255;
            }
        }
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        const int rc = tjCompress2(handle, bgra.data(), width, width * 4, height, TJPF_BGRA, &out, &size, subsampling, 92,
                                   TJFLAG_PROGRESSIVE);
        std::string jpeg = rc == 0 ? std::string(reinterpret_cast<const char*>(out), size) : std::string();
        tjFree(out);
        tjDestroy(handle);
        return jpeg;
    };
    Fixture f;
    f.file("progressive 24 MP.jpg", 100, progressive(6000, 4000, TJSAMP_420));
    f.file("progressive 50 MP full colour.jpg", 101, progressive(8660, 5773, TJSAMP_444));
    f.file("deep 24 MP.png", 102, deepPng(6000, 4000));
    QVERIFY(testing_movie::writeFlatMovie(f.path("4k.mp4"), 3840, 2160, 1, testing_movie::kBlue, testing_movie::Codec::H264));
    f.touch("4k.mp4", 103);
    f.view->updateFiles(f.folder);
    f.drawAll();
    for (auto [name, size] : {std::pair{"progressive 24 MP.jpg", QSize(150, 100)},
                              std::pair{"progressive 50 MP full colour.jpg", QSize(150, 100)},
                              std::pair{"deep 24 MP.png", QSize(150, 100)}, std::pair{"4k.mp4", QSize(178, 100)}}) {
        QVERIFY2(!f.view->thumbnailFailed(name), name);
        QCOMPARE(f.view->cachedThumbnail(name).size(), size);
    }
}

// A worker killed in the middle of a file (a crash) or stopped there (a hang that uses no
// processor): the file's band is blank and named in the log, and the column goes on with the
// other files in a worker started afresh.
void FileBrowserViewTests::aWorkerThatDiesOrHangsLeavesTheColumnGoing() {
    for (const int signal : {SIGSEGV, SIGSTOP}) {
        Fixture f;
        platform::ThumbnailLimits limits = platform::defaultThumbnailLimits();
        limits.processorTime = std::chrono::minutes(10);
        limits.wallTime = std::chrono::seconds(10);
        f.view->setThumbnailWorkers(limits, 1);
        f.file("slow.jpg", 200, testsupport::manyScanJpeg(4000, 3000, 20000, 3));
        for (int i = 0; i < 3; ++i) f.photo("p" + std::to_string(i) + ".jpg", 64, 48, 100 + i);
        f.view->updateFiles(f.folder);
        f.draw(QRect(0, 0, 300, f.view->height()));
        // The one worker, once it has entered its sandbox, has the slow file.
        pid_t worker = 0;
        QVERIFY(QTest::qWaitFor([&] {
            const std::vector<pid_t> pids = f.view->thumbnailWorkerPids();
            worker = pids.empty() ? 0 : pids.front();
            return worker > 0 && statusField(worker, "Seccomp:") == "2";
        }));
        QCOMPARE(::kill(worker, signal), 0);
        QVERIFY(f.settle());
        f.draw(QRect(0, 0, 300, f.view->height()), true);
        QVERIFY(f.view->thumbnailFailed("slow.jpg"));
        QVERIFY(f.logCapture.contains("no thumbnail for " + f.path("slow.jpg")));
        for (int i = 0; i < 3; ++i) QCOMPARE(f.view->cachedThumbnail("p" + std::to_string(i) + ".jpg").size(), QSize(64, 48));
        QVERIFY(ends(worker));
    }
}

// Leaving a folder drops what its workers were making: the new folder's thumbnails do not wait
// for a decode of the old one (here one that would take minutes, in the only worker).
void FileBrowserViewTests::leavingAFolderDoesNotWaitForItsDecodes() {
    Fixture f;
    platform::ThumbnailLimits limits = platform::defaultThumbnailLimits();
    limits.processorTime = std::chrono::minutes(10);
    limits.wallTime = std::chrono::minutes(10);
    f.view->setThumbnailWorkers(limits, 1);
    f.file("slow.jpg", 200, testsupport::manyScanJpeg(4000, 3000, 200000, 3));
    const std::string other = f.dir.path().toStdString() + "/other";
    fs::create_directory(other);
    std::ofstream(other + "/photo.jpg", std::ios::binary) << jpegOf(64, 48);
    f.view->updateFiles(f.folder);
    f.draw(QRect(0, 0, 300, f.view->height()));
    QVERIFY(f.view->hasPendingThumbnails());
    f.view->updateFiles(other);
    f.draw(QRect(0, 0, 300, f.view->height()), true);
    QCOMPARE(f.view->cachedThumbnail("photo.jpg").size(), QSize(64, 48));
}

// What a worker may do, seen from outside: it runs under the system call filter with no new
// privileges, its data memory is limited, it dumps no core, and it is in a process group of its
// own (a terminal's Ctrl+C reaches the application, which ends it).
void FileBrowserViewTests::workersRunConfined() {
    Fixture f;
    f.photo("photo.jpg", 64, 48, 100);
    f.view->updateFiles(f.folder);
    f.drawAll();
    const std::vector<pid_t> pids = f.view->thumbnailWorkerPids();
    QVERIFY(!pids.empty());
    for (const pid_t pid : pids) {
        QCOMPARE(statusField(pid, "Seccomp:"), std::string("2"));
        QCOMPARE(statusField(pid, "NoNewPrivs:"), std::string("1"));
        QCOMPARE(::getpgid(pid), pid);
        const std::string limits = readText("/proc/" + std::to_string(pid) + "/limits");
        if (testsupport::kResidentMemoryFollowsTheProgram) {
            QVERIFY2(limits.find("Max data size             402653184            402653184") != std::string::npos,
                     limits.c_str());
        }
        QVERIFY2(limits.find("Max core file size        0                    0") != std::string::npos, limits.c_str());
    }
}

// Shown on a screen, a thumbnail is made in the screen's device pixels, as large as its band:
// detail that a screen of twice the density shows stays on it. (The program runs at scale 1
// and again with QT_SCALE_FACTOR=2.)
void FileBrowserViewTests::thumbnailsAreDrawnInTheScreensPixels() {
    Fixture f;
    // 3:2, so that the band (100 high, 150 wide, centred in a column of 300) lies on whole
    // device pixels; stripes 4 pixels black and 4 white, 8 pixels of the picture to a point.
    const QImage picture = stripes(1200, 800, 8);
    f.file("stripes.jpg", 100, jpegOf(picture));
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FileBrowserView* view = f.showIn(area, QSize(300, 300));
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QVERIFY(QTest::qWaitFor([&] { return !view->hasPendingThumbnails() && view->drawingItems().count("stripes.jpg"); }));

    const double ratio = view->devicePixelRatioF();
    const QImage thumbnail = view->cachedThumbnail("stripes.jpg");
    QCOMPARE(thumbnail.devicePixelRatio(), ratio);
    QCOMPARE(thumbnail.size(), QSize(qRound(150 * ratio), qRound(100 * ratio)));
    const QRectF band = view->drawingItems().at("stripes.jpg").rc();
    QVERIFY(near(band, QRectF(75, 10, 150, 100)));

    // What the screen shows there is the picture reduced straight to its device pixels.
    const QImage shown = view->grab().toImage();
    QCOMPARE(shown.devicePixelRatio(), ratio);
    const QRect pixels(qRound(band.x() * ratio), qRound(band.y() * ratio), qRound(band.width() * ratio),
                       qRound(band.height() * ratio));
    const QImage expected = picture.scaled(pixels.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double difference = meanDifference(shown.copy(pixels), expected);
    QVERIFY2(difference < 24, qPrintable(QString("mean difference %1 at a ratio of %2").arg(difference).arg(ratio)));
}

// A change of the device pixel ratio, or a band grown past what a thumbnail was made for,
// makes the thumbnail again; the old one is drawn until the new one comes. The cache counts
// device pixels.
void FileBrowserViewTests::thumbnailsFollowTheRatioAndTheBand() {
    Fixture f;
    f.photo("photo.jpg", 1200, 800, 200);
    f.photo("panorama.jpg", 3000, 500, 100);  // wider than the band: its width limits it
    f.view->updateFiles(f.folder);
    const auto sizes = [&] {
        return std::pair{f.view->cachedThumbnail("photo.jpg").size(), f.view->cachedThumbnail("panorama.jpg").size()};
    };

    f.drawAllAt(1);
    QCOMPARE(sizes(), (std::pair{QSize(150, 100), QSize(300, 50)}));
    QCOMPARE(f.view->cachedThumbnail("photo.jpg").devicePixelRatio(), 1.0);

    // Moved to a screen of twice the density: the first draw still shows the old thumbnails.
    QImage canvas(600, 2 * f.view->height(), QImage::Format_RGB32);
    canvas.setDevicePixelRatio(2);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        f.view->drawRect(painter, QRect(0, 0, 300, f.view->height()));
    }
    QCOMPARE(f.view->drawingItems().size(), std::size_t(2));
    QVERIFY(f.view->hasPendingThumbnails());
    QVERIFY(f.settle());
    QCOMPARE(sizes(), (std::pair{QSize(300, 200), QSize(600, 100)}));
    QCOMPARE(f.view->cachedThumbnail("photo.jpg").devicePixelRatio(), 2.0);
    QCOMPARE(f.view->thumbnailCacheBytes(), std::size_t(300 * 200 * 4 + 600 * 100 * 4));
    QCOMPARE(f.madeCount("photo.jpg"), 2);

    // Back at 1; then a column twice as wide: only the panorama, limited by the width, is
    // made again.
    f.drawAllAt(1);
    QCOMPARE(sizes(), (std::pair{QSize(150, 100), QSize(300, 50)}));
    f.host.resize(600, 400);
    f.view->resize(600, f.view->height());
    f.drawAllAt(1);
    QCOMPARE(sizes(), (std::pair{QSize(150, 100), QSize(600, 100)}));
    QCOMPARE(f.madeCount("photo.jpg"), 3);
    QCOMPARE(f.madeCount("panorama.jpg"), 4);
}

// Once the column has gone through a big folder and shows a small one, the memory the big one
// took (its thumbnails, and its listing) is given back: the process
// holds little more than before it was scrolled. The folder holds 100,000 names, the newest
// 2,500 of them photos, which are scrolled through; the others are empty.
void FileBrowserViewTests::leavingABigFolderGivesItsMemoryBack() {
    Fixture f;
    std::vector<std::uint8_t> noise(320 * 240 * 4);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    const std::string photo = *platform::encodeJpeg(noise.data(), 320, 240, 320 * 4);
    constexpr int kNames = 100000;
    constexpr int kPhotos = 2500;
    const long newest = static_cast<long>(std::time(nullptr)) + 100000;  // later than the empty files
    for (int i = 0; i < kPhotos; ++i) f.file("p" + std::to_string(1000000 + i) + ".jpg", newest - i, photo);
    for (int i = kPhotos; i < kNames; ++i) {
        const int fd = ::open(f.path("p" + std::to_string(1000000 + i) + ".jpg").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    const std::string small = f.dir.path().toStdString() + "/small";
    fs::create_directory(small);
    for (int i = 0; i < 8; ++i) std::ofstream(small + "/s" + std::to_string(i) + ".jpg", std::ios::binary) << photo;

    QScrollArea area;
    FileBrowserView* view = f.showIn(area, QSize(320, 3300));
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    const auto settled = [&] {
        QCoreApplication::processEvents();
        return QTest::qWaitFor([&] { return !view->hasPendingThumbnails(); }, 20000);
    };
    QVERIFY(settled());
    const std::size_t before = testsupport::residentBytes();
    QScrollBar* bar = area.verticalScrollBar();
    for (int y = 0; y <= kPhotos * FileBrowserView::kItemStep; y += area.viewport()->height()) {
        bar->setValue(y);
        QVERIFY(settled());
    }
    QVERIFY(view->thumbnailCacheBytes() > FileBrowserView::kDefaultThumbnailCacheBytes / 2);

    view->updateFiles(small);
    QVERIFY(settled());
    QVERIFY(QTest::qWaitFor([&] { return view->drawingItems().size() == 8; }));
    const std::size_t after = testsupport::residentBytes();
    if (!testsupport::kResidentMemoryFollowsTheProgram) return;
    QVERIFY2(after <= before + 10 * kMiB,
             qPrintable(QString("%1 MiB before, %2 MiB after").arg(before / kMiB).arg(after / kMiB)));
}
