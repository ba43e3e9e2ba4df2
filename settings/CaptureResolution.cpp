/*
 * Holds a capture size, an optional pixel format name and an interpolation flag, with a 640 by 480
 * default, text for display, comparison and copying; an absent format counts as an empty one in
 * each of these.
 */
#include "settings/CaptureResolution.h"

CaptureResolution::CaptureResolution(std::int32_t width, std::int32_t height, std::optional<std::string> format,
                                     bool interpolation)
    : isInterpolation_(interpolation ? 1 : 0),
      nResolutionWidth_(width),
      nResolutionHeight_(height),
      format_(std::move(format)) {}

std::unique_ptr<CaptureResolution> CaptureResolution::getDefaultResolution() {
    return std::make_unique<CaptureResolution>(640, 480, std::string());
}

std::string CaptureResolution::getPixelFormatString() const {
    // Width 1280, height 720 and no format give "1280X720 ", the trailing space kept.
    return std::to_string(nResolutionWidth_) + "X" + std::to_string(nResolutionHeight_) + " " + format_.value_or("");
}

// The interpolation flag takes no part in equality.
bool CaptureResolution::isEqual(const CaptureResolution& other) const {
    return nResolutionWidth_ == other.nResolutionWidth_ && nResolutionHeight_ == other.nResolutionHeight_ &&
           format_.value_or("") == other.format_.value_or("");
}

// The interpolation flag of this object is kept, not taken from other.
void CaptureResolution::copy(const CaptureResolution& other) {
    nResolutionWidth_ = other.nResolutionWidth_;
    nResolutionHeight_ = other.nResolutionHeight_;
    format_ = other.format_;
}
