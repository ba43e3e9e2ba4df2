#include "app/CaptureLayer.h"

#include "app/AppController.h"
#include "platform/dispatch/MainThread.h"
#include "settings/SettingParams.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

CaptureLayer::CaptureLayer(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);  // takes the keyboard, so Esc reaches it in full screen
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

std::shared_ptr<const void> CaptureLayer::PictureCopies::take(std::size_t bytes, std::uint8_t*& pixels) {
    // More than one being filled, one waiting and one shown means a caller keeps frames the
    // view no longer holds: the whole frame is kept instead of making more copies.
    constexpr std::size_t kMostCopies = 3;
    // Each copy is a mapping of its own, so that a copy let go gives its memory back to the
    // system at once, whichever thread made or dropped it.
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<platform::PixelBuffer> chosen;
    for (auto& copy : copies_) {
        if (copy.use_count() != 1) continue;
        std::atomic_thread_fence(std::memory_order_acquire);  // the last reader's paint is done
        if (copy->size() < bytes) copy = std::make_shared<platform::PixelBuffer>(bytes);
        chosen = copy;
        break;
    }
    if (!chosen) {
        if (copies_.size() >= kMostCopies) return nullptr;
        chosen = std::make_shared<platform::PixelBuffer>(bytes);
        copies_.push_back(chosen);
    }
    pixels = chosen->get();
    return chosen;
}

void CaptureLayer::PictureCopies::releaseFree() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (copies_.empty()) return;
    std::erase_if(copies_, [](const std::shared_ptr<platform::PixelBuffer>& copy) { return copy.use_count() == 1; });
}

PreviewFrame CaptureLayer::keptForTheView(PreviewFrame frame) {
    // A frame without the whole picture holds no more than the view needs; from then on no
    // copies are needed either.
    if (!frame.bgra) {
        copies_.releaseFree();
        return frame;
    }
    // The whole picture is kept where it is what a paint draws: no scaled picture, or one of
    // another size than the view draws now (the view has just changed size).
    const int drawnWidth = previewSize_->width(), drawnHeight = previewSize_->height();
    if (!frame.scaledBgra || frame.scaledWidth != drawnWidth || frame.scaledHeight != drawnHeight) return frame;
    const std::size_t rowBytes = std::size_t(frame.scaledWidth) * 4;
    std::uint8_t* pixels = nullptr;
    try {
        std::shared_ptr<const void> owner = copies_.take(rowBytes * std::size_t(frame.scaledHeight), pixels);
        if (!owner) return frame;
        for (int row = 0; row < frame.scaledHeight; ++row)
            std::memcpy(pixels + rowBytes * std::size_t(row),
                        frame.scaledBgra + std::size_t(frame.scaledBytesPerRow) * std::size_t(row), rowBytes);
        return PreviewFrame{std::move(owner), nullptr,   frame.width,        frame.height, 0, pixels,
                            frame.scaledWidth, frame.scaledHeight, int(rowBytes)};
    } catch (const std::bad_alloc&) {
        return frame;  // no memory for a copy: the view holds the frame as it came
    }
}

void CaptureLayer::offerFrame(PreviewFrame frame) {
    framesOffered_.fetch_add(1, std::memory_order_relaxed);
    frame = keptForTheView(std::move(frame));
    PreviewFrame replaced;
    {
        std::lock_guard<std::mutex> lock(slotMutex_);
        replaced = std::exchange(pending_, std::move(frame));
    }
    // The replaced frame, if it was never painted, is released here, outside the slot lock.
    replaced = {};
    // The main thread lets the next offer ask again as soon as it has asked for this repaint,
    // not when the paint comes: a hidden view (on its way back from full screen, in a folded
    // pane) gets no paint, and must not stop asking for good.
    if (!updateScheduled_.exchange(true))
        platform::queueOnMainThread(this, [this] {
            updateScheduled_.store(false);
            paintNewFrame();
        });
}

void CaptureLayer::paintNewFrame() {
    // A frame that lands where the last one was drawn, at the same size, repaints that rectangle
    // at once: the bars around it stay as they are, and the frame costs one pass of the event
    // loop instead of two. Anything else (a first frame, a new frame size, a resize, a turned
    // picture) repaints the whole view the usual way.
    bool samePlace = false;
    if (!pictureArea_.isEmpty() && paintedViewSize_ == size()) {
        std::lock_guard<std::mutex> lock(slotMutex_);
        samePlace = pending_.hasPicture() && pending_.width == shown_.width && pending_.height == shown_.height;
    }
    if (samePlace && isVisible() && updatesEnabled())
        repaint(pictureArea_);
    else
        update();
}

void CaptureLayer::clearFrame() {
    {
        std::lock_guard<std::mutex> lock(slotMutex_);
        pending_ = {};
    }
    shown_ = {};
    update();
}

PreviewFrame CaptureLayer::newestFrame() {
    std::lock_guard<std::mutex> lock(slotMutex_);
    return pending_.hasPicture() ? pending_ : shown_;
}

void CaptureLayer::installPreviewLayer() {
    layer_ = PreviewLayer{};
    hasLayer_ = true;
    update();
}

void CaptureLayer::paintPending() {
    std::lock_guard<std::mutex> lock(slotMutex_);
    if (pending_.hasPicture()) {
        shown_ = std::move(pending_);
        pending_ = {};
        framesPainted_.fetch_add(1, std::memory_order_relaxed);
    }
}

void CaptureLayer::paintEvent(QPaintEvent* event) {
    paintPending();
    QPainter painter(this);
    lastPictureRect_ = QRectF();
    pictureArea_ = QRect();
    paintedViewSize_ = size();
    // A pane folded to nothing has no room for the picture: nothing is fitted or drawn.
    if (!shown_.hasPicture() || shown_.width <= 0 || shown_.height <= 0 || width() <= 0 || height() <= 0) {
        painter.fillRect(rect(), Qt::black);
        return;
    }

    const DrawRect fit = SettingParams::getDrawingRect(DrawSize{double(shown_.width), double(shown_.height)},
                                                       DrawSize{double(width()), double(height())});
    const QRectF target(fit.x, fit.y, fit.width, fit.height);
    lastPictureRect_ = target;

    // The picture's size on the screen, in device pixels; the capture scales the next frames
    // to it when that is smaller than the frame, so that a paint only copies them.
    const qreal ratio = devicePixelRatioF();
    const QRect pixels(qRound(target.x() * ratio), qRound(target.y() * ratio), qRound(target.width() * ratio),
                       qRound(target.height() * ratio));
    if (pixels.width() < shown_.width && pixels.height() < shown_.height && !pixels.isEmpty())
        previewSize_->set(pixels.width(), pixels.height());
    else
        previewSize_->set(0, 0);

    const bool turned = hasLayer_ && !(layer_.a == 1 && layer_.b == 0 && layer_.c == 0 && layer_.d == 1 &&
                                       layer_.tx == 0 && layer_.ty == 0);
    if (turned) {
        painter.fillRect(rect(), Qt::black);
        // The layer turns about its centre; its transform is written for a y axis that points
        // up, so it is mirrored into the view's y-down coordinates.
        const QPointF centre(width() / 2.0, height() / 2.0);
        const QTransform turn(layer_.a, -layer_.b, -layer_.c, layer_.d, layer_.tx, -layer_.ty);
        painter.setTransform(QTransform::fromTranslate(-centre.x(), -centre.y()) * turn *
                             QTransform::fromTranslate(centre.x(), centre.y()));
    } else {
        // Only the bars beside the picture are blackened; the picture covers the rest. The
        // picture is drawn either on the device pixels of `pixels` or into `target`, so what
        // lies inside both, rounded inwards to whole points, is surely covered; the bars are
        // everything else, and a picture that fills the view leaves none to fill. (A ring of
        // bar pixels under the picture's edge would cost a fill call per row for its sides.)
        const QRectF shownArea =
            target.intersected(QRectF(QPointF(pixels.topLeft()) / ratio, QSizeF(pixels.size()) / ratio));
        const int left = int(std::ceil(shownArea.left())), top = int(std::ceil(shownArea.top()));
        const int right = int(std::floor(shownArea.right())), bottom = int(std::floor(shownArea.bottom()));
        const QRect covered = right > left && bottom > top ? QRect(left, top, right - left, bottom - top) : QRect();
        // A repaint of the picture's own area alone leaves the bars, painted before, alone.
        if (!covered.contains(event->rect()))
            for (const QRect& bar : QRegion(rect()).subtracted(QRegion(covered))) painter.fillRect(bar, Qt::black);
        // The area a frame of the same size repaints next time: everything it may draw on.
        pictureArea_ = target.toAlignedRect().united(
            QRectF(QPointF(pixels.topLeft()) / ratio, QSizeF(pixels.size()) / ratio).toAlignedRect()).intersected(rect());
    }

    if (shown_.scaledBgra && shown_.scaledWidth == pixels.width() && shown_.scaledHeight == pixels.height()) {
        QImage picture(shown_.scaledBgra, shown_.scaledWidth, shown_.scaledHeight, shown_.scaledBytesPerRow,
                       QImage::Format_RGB32);
        picture.setDevicePixelRatio(ratio);
        painter.drawImage(QPointF(pixels.topLeft()) / ratio, picture);
        framesPaintedPrescaled_.fetch_add(1, std::memory_order_relaxed);
    } else if (shown_.bgra) {
        const QImage picture(shown_.bgra, shown_.width, shown_.height, shown_.bytesPerRow, QImage::Format_RGB32);
        painter.drawImage(target, picture);
    } else {
        // A frame made for the preview alone at a size the view had before it changed: it is
        // stretched to the new size until the next frame arrives at that size.
        const QImage picture(shown_.scaledBgra, shown_.scaledWidth, shown_.scaledHeight, shown_.scaledBytesPerRow,
                             QImage::Format_RGB32);
        painter.drawImage(target, picture);
    }
}

void CaptureLayer::keyPressEvent(QKeyEvent* event) {
    const QString characters = event->text();
    if (!characters.isEmpty() && characters.at(0).unicode() == 27 && delegate) delegate->stopFullScreen();
    event->accept();  // no key goes on to the next responder
}

void CaptureLayer::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt reports the second click of a double click here; a third click arrives as a press.
    if (delegate) delegate->stopFullScreen();
    event->accept();
}

void CaptureLayer::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
}
