/*
 * Draws a synthetic test frame as YUYV or BGRA, and reads its frame number back from BGRA. Both
 * drawers use the same layout: a top band of up to 16 rows split into 26 equal columns (white
 * guard, black guard, 20 number bits, 4 check bits), with a sliding ramp below it. readFrameNumber
 * averages the centre of each column, so JPEG softening does not upset it, then checks the guards
 * and the nibble. Frame numbers wrap at 2^20 because drawing masks them.
 */
#include <algorithm>
#include <cstdint>

#include "platform/sim/SimulatedKernel.h"

namespace platform::sim {
namespace {

// The band: two guard cells (white, black), 20 number bits (most significant first), and a
// check nibble, each cell a column of the band's full height.
constexpr int kNumberBits = 20;
constexpr int kCheckBits = 4;
constexpr int kCells = 2 + kNumberBits + kCheckBits;
constexpr int kBandHeight = 16;

// XORs 0xA with the five nibbles of the number. For example, 0x12345 gives 0xA^5^4^3^2^1 = 0xB.
std::uint32_t checkNibble(std::uint32_t number) {
    std::uint32_t check = 0xA;
    for (int shift = 0; shift < kNumberBits; shift += 4) check ^= (number >> shift) & 0xF;
    return check;
}

// Whether cell c is white.
bool cellIsWhite(std::uint32_t number, int cell) {
    if (cell == 0) return true;
    if (cell == 1) return false;
    // Cell 2 holds bit 19 and cell 21 holds bit 0; the check cells after them are also most
    // significant first.
    if (cell < 2 + kNumberBits) return (number >> (kNumberBits - 1 - (cell - 2))) & 1;
    const int bit = cell - 2 - kNumberBits;
    return (checkNibble(number) >> (kCheckBits - 1 - bit)) & 1;
}

// A picture 16 rows tall or shorter is all band and has no ramp.
int bandHeight(int height) { return std::min(kBandHeight, height); }

// The moving part below the band: a diagonal ramp that slides with the frame number.
std::uint8_t rampLuma(int x, int y, std::uint32_t frame) {
    // Keeps luma within 16..235. Adding frame*4 moves the ramp 4 steps along the diagonal each
    // frame, and it repeats every 256.
    return std::uint8_t(16 + ((x + y + int(frame * 4)) & 0xFF) * 219 / 255);
}

}  // namespace

void drawTestPictureYUYV(std::uint8_t* yuyv, int width, int height, int stride, std::uint32_t frameNumber) {
    frameNumber &= (1u << kNumberBits) - 1;
    // With width 64 each cell is 2 pixels wide, and columns 52 and up lie past the 26 cells and
    // stay black. Below 26 pixels cellWidth is 0 and the whole band is black.
    const int cellWidth = width / kCells;
    const int band = bandHeight(height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = yuyv + std::size_t(y) * std::size_t(stride);
        // Each pixel pair shares one U and one V, and an odd last column is left unwritten.
        for (int x = 0; x + 1 < width; x += 2) {
            std::uint8_t y0, y1, u = 128, v = 128;
            if (y < band) {
                const int cell0 = cellWidth > 0 ? x / cellWidth : kCells;
                const int cell1 = cellWidth > 0 ? (x + 1) / cellWidth : kCells;
                y0 = cell0 < kCells && cellIsWhite(frameNumber, cell0) ? 235 : 16;
                y1 = cell1 < kCells && cellIsWhite(frameNumber, cell1) ? 235 : 16;
            } else {
                y0 = rampLuma(x, y, frameNumber);
                y1 = rampLuma(x + 1, y, frameNumber);
                u = std::uint8_t(64 + (x * 128 / std::max(1, width)));
                v = std::uint8_t(64 + (y * 128 / std::max(1, height)));
            }
            row[x * 2 + 0] = y0;
            row[x * 2 + 1] = u;
            row[x * 2 + 2] = y1;
            row[x * 2 + 3] = v;
        }
    }
}

void drawTestPictureBGRA(std::uint8_t* bgra, int width, int height, int stride, std::uint32_t frameNumber) {
    frameNumber &= (1u << kNumberBits) - 1;
    const int cellWidth = width / kCells;
    const int band = bandHeight(height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bgra + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = row + x * 4;
            if (y < band) {
                const int cell = cellWidth > 0 ? x / cellWidth : kCells;
                const std::uint8_t level = cell < kCells && cellIsWhite(frameNumber, cell) ? 255 : 0;
                pixel[0] = pixel[1] = pixel[2] = level;
            } else {
                // Stretches 16..235 back to 0..255, so band and ramp match a limited-range YUYV
                // conversion.
                const std::uint8_t luma = std::uint8_t((rampLuma(x, y, frameNumber) - 16) * 255 / 219);
                pixel[0] = std::uint8_t(luma / 2 + x * 127 / std::max(1, width));
                pixel[1] = luma;
                pixel[2] = std::uint8_t(luma / 2 + y * 127 / std::max(1, height));
            }
            pixel[3] = 255;
        }
    }
}

int readFrameNumber(const std::uint8_t* bgra, int width, int height, int stride) {
    if (!bgra || width < kMinimumTestPictureWidth || height < kMinimumTestPictureHeight || stride < width * 4) return -1;
    const int cellWidth = width / kCells;
    const int band = bandHeight(height);
    // Read the middle of every cell, away from edges where JPEG rings.
    const int x0 = cellWidth / 4, x1 = std::max(x0 + 1, cellWidth - cellWidth / 4);
    const int y0 = band / 4, y1 = std::max(y0 + 1, band - band / 4);
    std::uint32_t bits = 0;
    for (int cell = 0; cell < kCells; ++cell) {
        int sum = 0, count = 0;
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = bgra + std::size_t(y) * std::size_t(stride);
            for (int x = cell * cellWidth + x0; x < cell * cellWidth + x1; ++x) {
                const std::uint8_t* pixel = row + x * 4;
                sum += (pixel[0] + 2 * pixel[1] + pixel[2]) / 4;
                ++count;
            }
        }
        const int mean = sum / count;
        // A grey mean means the band is missing or too blurred to trust.
        if (mean > 64 && mean < 192) return -1;  // neither black nor white: not our band
        const bool white = mean >= 192;
        if (cell == 0 && !white) return -1;
        if (cell == 1 && white) return -1;
        if (cell >= 2) bits = (bits << 1) | (white ? 1u : 0u);
    }
    // Of the 24 bits collected after the guards, the top 20 are the number and the low 4 are its
    // check.
    const std::uint32_t number = bits >> kCheckBits;
    if ((bits & 0xF) != checkNibble(number)) return -1;
    return int(number);
}

}  // namespace platform::sim
