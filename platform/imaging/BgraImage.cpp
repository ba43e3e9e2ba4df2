/*
 * Allocates packed, zero-filled BGRA pictures, computes aspect-keeping sizes that fit a square or
 * a box, and scales with libyuv's box filter. scaleToFit asks fitInside for the target size, and
 * scaleToSize allocates the output and hands both buffers to ARGBScale. A size that is not
 * positive gives an empty result at each step.
 */
#include "platform/imaging/BgraImage.h"

#include <algorithm>
#include <cmath>

#include <libyuv/scale_argb.h>

namespace platform {

BgraImage BgraImage::allocate(int width, int height) {
    BgraImage image;
    // The result has no bytes and a stride of 0.
    if (width <= 0 || height <= 0) return image;
    image.width = width;
    image.height = height;
    image.stride = width * 4;
    image.bytes.assign(static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(height), 0);
    return image;
}

PixelSize fitInside(int width, int height, int maxPixelSize) { return fitInsideBox(width, height, maxPixelSize, maxPixelSize); }

PixelSize fitInsideBox(int width, int height, int maxWidth, int maxHeight) {
    if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return {};
    if (width <= maxWidth && height <= maxHeight) return {width, height};
    // The side that limits is the one with the smaller room: maxWidth / width against
    // maxHeight / height, compared without division.
    if (static_cast<long long>(maxWidth) * height <= static_cast<long long>(maxHeight) * width) {
        // Here the width limits. Example: 4000x3000 in an 800x800 box gives 800*3000 = 2,400,000
        // <= 800*4000 = 3,200,000, so h = round(3000*800/4000) = 600, giving 800x600.
        const int h = static_cast<int>(std::lround(static_cast<double>(height) * maxWidth / width));
        return {maxWidth, std::max(1, h)};
    }
    const int w = static_cast<int>(std::lround(static_cast<double>(width) * maxHeight / height));
    // Example: 1000x4000 in 800x800 gives w = round(1000*800/4000) = 200, so 200x800. The max
    // keeps a very thin picture at least one pixel wide: 1x10000 rounds to 0, which becomes 1.
    return {std::max(1, w), maxHeight};
}

BgraImage scaleToSize(const BgraImage& image, int width, int height) {
    if (image.empty()) return {};
    BgraImage out = BgraImage::allocate(width, height);
    if (out.empty()) return out;
    // A failed scale yields an empty picture, never partly written bytes.
    if (libyuv::ARGBScale(image.bytes.data(), image.stride, image.width, image.height, out.bytes.data(),
                          out.stride, out.width, out.height, libyuv::kFilterBox) != 0) {
        return {};
    }
    return out;
}

BgraImage scaleToFit(BgraImage image, int maxPixelSize) {
    if (image.empty()) return image;
    PixelSize target = fitInside(image.width, image.height, maxPixelSize);
    // Taken by value, so a picture that already fits is handed back by move, unscaled; fitInside
    // never enlarges.
    if (target.width == image.width && target.height == image.height) return image;
    return scaleToSize(image, target.width, target.height);
}

}  // namespace platform
