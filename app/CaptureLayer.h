// The view that hosts the live picture: it paints the newest camera frame, fitted into its
// bounds at the picture's aspect and turned by the preview layer's transform, and asks its
// delegate to leave full screen on Esc or a double click.
#pragma once

#include "platform/capture/Capture.h"
#include "platform/foundation/PixelBuffer.h"

#include <QTransform>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class AppController;

// One frame to show: 32-bit BGRA pixels held by the buffer that owns them (the whole picture is
// never copied), and, when the capture made one, the same picture already scaled down for this
// view. A frame made for the preview alone, or kept by the view as a copy of its scaled picture,
// has only the scaled picture (bgra is null); width and height are the camera's frame size
// either way.
struct PreviewFrame {
    std::shared_ptr<const void> owner;  // keeps the pixels alive while the frame is shown
    const std::uint8_t* bgra = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    const std::uint8_t* scaledBgra = nullptr;  // owned by owner too; none when absent
    int scaledWidth = 0;
    int scaledHeight = 0;
    int scaledBytesPerRow = 0;

    bool hasPicture() const { return bgra || scaledBgra; }
};

// The preview layer: made new, unturned, at every capture start. Its transform follows the
// convention of a y axis that points up (a positive angle turns the picture counter-clockwise
// on the screen): a point p maps to p x M, x' = a x + c y + tx, y' = b x + d y + ty.
struct PreviewLayer {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

class CaptureLayer : public QWidget {
    Q_OBJECT
public:
    explicit CaptureLayer(QWidget* parent = nullptr);

    // The object asked to leave full screen; not owned.
    AppController* delegate = nullptr;

    // Offers the newest frame; any thread. It replaces a frame not yet painted, and at most one
    // request for a repaint is queued at any time, so a slow paint drops frames instead of
    // queueing them. A frame that carries the whole picture and a scaled one of the size the
    // view draws now is kept as a copy of the scaled picture alone, so the view never holds a
    // whole frame that only a job wanted (see PictureCopies).
    void offerFrame(PreviewFrame frame);
    // Forgets the frame shown, so that the view goes blank (no camera previewed).
    void clearFrame();

    // A new, unturned preview layer (capture start); the layer stays until the next one.
    void installPreviewLayer();
    // The preview layer, or none before the first capture start.
    PreviewLayer* previewLayer() { return hasLayer_ ? &layer_ : nullptr; }
    // Repaints after the layer's transform changed.
    void previewLayerChanged() { update(); }

    // The newest frame offered or shown (main thread); empty when there is none.
    PreviewFrame newestFrame();

    // The size in device pixels at which the picture is drawn now, kept up to date by every
    // paint, for the capture session to scale frames to; zero when the picture is not drawn
    // smaller than the frame.
    const std::shared_ptr<platform::PreviewSize>& previewSize() const { return previewSize_; }

    // Figures for tests and benchmarks.
    std::uint64_t framesOffered() const { return framesOffered_.load(); }
    std::uint64_t framesPainted() const { return framesPainted_.load(); }
    // Paints that drew a picture the capture had already scaled to the view's size.
    std::uint64_t framesPaintedPrescaled() const { return framesPaintedPrescaled_.load(); }
    // The rectangle the last paint drew the picture in, in the layer's own coordinates
    // (empty when nothing was drawn).
    QRectF lastPictureRect() const { return lastPictureRect_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Pictures the view copied for itself; a copy is free again once no frame refers to it.
    // At most one is being filled, one waits to be painted and one is shown, so a few are
    // ever made; those left over go back to the system when frames come without a whole
    // picture again (no job wants one).
    class PictureCopies {
    public:
        // Owner and pixels of a free copy of at least `bytes`; no owner when none can be had.
        std::shared_ptr<const void> take(std::size_t bytes, std::uint8_t*& pixels);
        // Lets the free copies go.
        void releaseFree();

    private:
        std::mutex mutex_;
        std::vector<std::shared_ptr<platform::PixelBuffer>> copies_;
    };
    // The frame as the view keeps it: with a copy of its scaled picture in place of the
    // whole frame where that picture is what the next paint draws.
    PreviewFrame keptForTheView(PreviewFrame frame);
    void paintPending();
    void paintNewFrame();

    std::mutex slotMutex_;
    PreviewFrame pending_;        // newest frame offered, guarded by slotMutex_
    std::atomic<bool> updateScheduled_{false};
    PreviewFrame shown_;          // main thread only
    PreviewLayer layer_;
    bool hasLayer_ = false;
    QRectF lastPictureRect_;
    QRect pictureArea_;       // what the last paint drew the unturned picture on; empty otherwise
    QSize paintedViewSize_;   // the view's size at the last paint
    std::atomic<std::uint64_t> framesOffered_{0};
    std::atomic<std::uint64_t> framesPainted_{0};
    std::atomic<std::uint64_t> framesPaintedPrescaled_{0};
    std::shared_ptr<platform::PreviewSize> previewSize_ = std::make_shared<platform::PreviewSize>();
    PictureCopies copies_;
};
