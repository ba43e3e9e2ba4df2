/*
 * Checks the capture-size value. A plain object is 0 by 0 with no format and no interpolation,
 * while the shared default is 640 by 480 with an empty format. The tests pin its text form and
 * show that equality looks at size and format but not at the interpolation flag. They also show
 * that copy leaves the target's own flag alone and that the flag setter keeps only the lowest bit.
 */
#include "settings/CaptureResolution.h"

#include <gtest/gtest.h>

TEST(CaptureResolution, NewAndDefaultObjects) {
    const CaptureResolution plain;
    EXPECT_EQ(plain.nResolutionWidth(), 0);
    EXPECT_EQ(plain.nResolutionHeight(), 0);
    EXPECT_FALSE(plain.isInterpolation());
    // No format at all is std::nullopt, which is not the same as the empty text the default holds;
    // both print as nothing after the size.
    EXPECT_EQ(plain.format(), std::nullopt);

    const auto def = CaptureResolution::getDefaultResolution();
    EXPECT_EQ(def->nResolutionWidth(), 640);
    EXPECT_EQ(def->nResolutionHeight(), 480);
    EXPECT_FALSE(def->isInterpolation());
    EXPECT_EQ(def->format(), "");
    // The format part is empty, so the text ends with the space that would come before a format.
    EXPECT_EQ(def->getPixelFormatString(), "640X480 ");
}

TEST(CaptureResolution, PixelFormatString) {
    EXPECT_EQ(CaptureResolution(1920, 1080, "YUV").getPixelFormatString(), "1920X1080 YUV");
    EXPECT_EQ(CaptureResolution(1280, 720, "MJPEG").getPixelFormatString(), "1280X720 MJPEG");
    EXPECT_EQ(CaptureResolution(320, 240, std::nullopt).getPixelFormatString(), "320X240 ");
}

TEST(CaptureResolution, EqualityComparesSizeAndFormatOnly) {
    struct Case {
        CaptureResolution a;
        CaptureResolution b;
        bool equal;
    };
    // The first row builds its format at run time, so the comparison must be of text and not of
    // pointers; an absent format counts as equal to an empty one.
    const Case cases[] = {
        {{1280, 720, "MJPEG"}, {1280, 720, std::string("MJP") + "EG"}, true},
        {{1280, 720, "YUV"}, {1280, 720, "MJPEG"}, false},
        {{1280, 720, "YUV", true}, {1280, 720, "YUV", false}, true},
        {{640, 480, ""}, *CaptureResolution::getDefaultResolution(), true},
        {{640, 480, "YUV"}, *CaptureResolution::getDefaultResolution(), false},
        {{640, 480, std::nullopt}, *CaptureResolution::getDefaultResolution(), true},
        {{640, 480, ""}, {480, 640, ""}, false},
        {{640, 480, ""}, {640, 481, ""}, false},
    };
    // Each pair is checked both ways round, so the comparison must give the same answer from
    // either side.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.isEqual(c.b), c.equal) << c.a.getPixelFormatString() << " vs " << c.b.getPixelFormatString();
        EXPECT_EQ(c.b.isEqual(c.a), c.equal);
    }
}

TEST(CaptureResolution, CopyKeepsTheInterpolationFlag) {
    auto target = CaptureResolution::getDefaultResolution();
    target->copy(CaptureResolution(1600, 1200, "MJPEG", true));
    EXPECT_EQ(target->nResolutionWidth(), 1600);
    EXPECT_EQ(target->nResolutionHeight(), 1200);
    EXPECT_EQ(target->format(), "MJPEG");
    // copy takes width, height and format from the source but keeps this object's flag: false
    // stays false here and true stays true below.
    EXPECT_FALSE(target->isInterpolation());

    CaptureResolution interpolated(10, 10, "", true);
    interpolated.copy(*CaptureResolution::getDefaultResolution());
    EXPECT_TRUE(interpolated.isInterpolation());
}

TEST(CaptureResolution, InterpolationSetterKeepsTheLowestBit) {
    CaptureResolution r;
    // 3 has its lowest bit set and 2 has not, so only that bit decides the flag.
    r.setIsInterpolation(3);
    EXPECT_TRUE(r.isInterpolation());
    r.setIsInterpolation(2);
    EXPECT_FALSE(r.isInterpolation());
}
