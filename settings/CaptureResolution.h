// One capture resolution of a camera: size, interpolation flag and pixel format.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CaptureResolution {
public:
    // 0 x 0, a clear flag and no format text.
    CaptureResolution() = default;
    CaptureResolution(std::int32_t width, std::int32_t height, std::optional<std::string> format = std::string(),
                      bool interpolation = false);

    // 640 x 480, a clear flag and the empty format text.
    static std::unique_ptr<CaptureResolution> getDefaultResolution();

    bool isInterpolation() const { return isInterpolation_ != 0; }
    // Keeps only the lowest bit of the value.
    void setIsInterpolation(int value) { isInterpolation_ = static_cast<std::uint8_t>(value & 1); }
    std::int32_t nResolutionWidth() const { return nResolutionWidth_; }
    void setNResolutionWidth(std::int32_t v) { nResolutionWidth_ = v; }
    std::int32_t nResolutionHeight() const { return nResolutionHeight_; }
    void setNResolutionHeight(std::int32_t v) { nResolutionHeight_ = v; }
    // "YUV", "MJPEG" or the empty text for any format.
    const std::optional<std::string>& format() const { return format_; }
    void setFormat(std::optional<std::string> format) { format_ = std::move(format); }

    // "<width>X<height> <format>", e.g. "1280X720 MJPEG" or "640X480 ".
    std::string getPixelFormatString() const;
    // Equal widths, heights and format texts; the interpolation flag is not compared. An
    // absent format text counts as the empty one.
    bool isEqual(const CaptureResolution& other) const;
    // Takes the other's width, height and format; this object's flag keeps its value.
    void copy(const CaptureResolution& other);

private:
    std::uint8_t isInterpolation_ = 0;
    std::int32_t nResolutionWidth_ = 0;
    std::int32_t nResolutionHeight_ = 0;
    std::optional<std::string> format_;
};
