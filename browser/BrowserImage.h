// A picture with the size, in points, at which it is drawn. Held by reference: every holder of
// one image (a node, the cell that draws it) sees the same size.
#pragma once

#include <QImage>
#include <QSizeF>

#include <memory>

class BrowserImage {
public:
    explicit BrowserImage(QImage picture) : picture_(std::move(picture)), size_(picture_.size()) {}

    const QImage& picture() const { return picture_; }
    QSizeF size() const { return size_; }
    void setSize(QSizeF size) { size_ = size; }

private:
    QImage picture_;
    QSizeF size_;
};

using BrowserImagePtr = std::shared_ptr<BrowserImage>;
