// A small 32-bit picture in memory (B, G, R, A per pixel) and its scaling to a bounding size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct BgraImage {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row, at least width * 4
    std::vector<std::uint8_t> bytes;

    bool empty() const { return width <= 0 || height <= 0 || bytes.empty(); }
    const std::uint8_t* row(int y) const { return bytes.data() + static_cast<std::size_t>(y) * stride; }
    std::uint8_t* row(int y) { return bytes.data() + static_cast<std::size_t>(y) * stride; }

    // A picture of that size with rows packed (stride = width * 4), filled with zero bytes.
    static BgraImage allocate(int width, int height);
};

// The size that fits width x height inside a square of maxPixelSize with the aspect kept: the
// longer side becomes maxPixelSize, the shorter side at least 1. A picture already inside the
// square keeps its size (no enlarging).
struct PixelSize {
    int width = 0;
    int height = 0;
};
PixelSize fitInside(int width, int height, int maxPixelSize);
// The same inside a box of maxWidth x maxHeight: the side that limits becomes the box's, the
// other at least 1; a picture already inside keeps its size.
PixelSize fitInsideBox(int width, int height, int maxWidth, int maxHeight);

// The picture scaled to exactly width x height (box filter); empty when either is not positive.
BgraImage scaleToSize(const BgraImage& image, int width, int height);

// The picture scaled down (box filter) so that its longer side is at most maxPixelSize, aspect
// kept; a picture already small enough is returned as it is.
BgraImage scaleToFit(BgraImage image, int maxPixelSize);

}  // namespace platform
