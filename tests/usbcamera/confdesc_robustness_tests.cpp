// The descriptor parser on every cut of real and built descriptors and on random damage to them:
// no read past the bytes held (they sit against a guard page), no hang, sound results.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/FixtureFiles.h"
#include "tests/usbcamera/ConfdescInvariants.h"
#include "tests/usbcamera/DescriptorBuilder.h"
#include "tests/usbcamera/ParseHelpers.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Sends standard output to /dev/null while it lives: damaged descriptors make the parser print
// thousands of lines. Failures are reported after it has gone.
class QuietStandardOutput {
public:
    // Flushes before the swap so that text still buffered for the real standard output is written
    // there. If /dev/null cannot be opened, standard output is left as it was.
    QuietStandardOutput() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            close(devNull);
        }
    }
    // Flushes first so that whatever was printed while quiet goes to /dev/null. Restores only when
    // the earlier dup succeeded.
    ~QuietStandardOutput() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    // Not copyable: two copies would each restore and close the same saved descriptor.
    QuietStandardOutput(const QuietStandardOutput&) = delete;
    QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

private:
    // Duplicate of the original standard output, or -1 when dup failed.
    int saved_ = -1;
};

namespace fs = std::filesystem;

struct Seed {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// The built typical camera comes first, then every .bin fixture. A directory error is caught in ec
// and leaves only the built seed, which the size check in the first test rejects.
std::vector<Seed> seeds() {
    std::vector<Seed> out{{"typical camera", DescriptorBuilder::typicalCamera().bytes()}};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(LUMETRA_UVC_DESCRIPTORS_DIR, ec)) {
        if (entry.path().extension() != ".bin") continue;
        out.push_back({entry.path().filename().string(), testsupport::readBytes(entry.path())});
    }
    return out;
}

TEST(ConfdescRobustnessTest, EveryCutOfEverySeedParsesSoundly) {
    const std::vector<Seed> all = seeds();
    ASSERT_GT(all.size(), 1u) << "descriptor fixtures missing: " << LUMETRA_UVC_DESCRIPTORS_DIR;
    std::string failure;
    {
        QuietStandardOutput quiet;
        for (const Seed& seed : all) {
            // The declared length always comes from the whole seed, while held runs from 0 to the
            // full size inclusive; a 200-byte seed gives 201 parses.
            const std::uint16_t declared = declaredTotalLength(seed.bytes);
            for (std::size_t held = 0; held <= seed.bytes.size() && failure.empty(); ++held) {
                // The device declares the whole length but fewer bytes arrived.
                const Parsed p = parseGuarded(std::span<const std::uint8_t>(seed.bytes.data(), held), declared);
                // The failure is only recorded here and checked after quiet is gone, so the
                // message reaches the real output. The loops stop at the first failure.
                if (const std::string broken = brokenInvariant(*p.desc); !broken.empty())
                    failure = seed.name + ", " + std::to_string(held) + " bytes held: " + broken;
            }
        }
    }
    EXPECT_EQ(failure, "");
}

TEST(ConfdescRobustnessTest, RandomDamageParsesSoundly) {
    const std::vector<Seed> all = seeds();
    // A fixed seed makes every run damage the bytes in the same way.
    std::mt19937 random(20240517);
    // Gives a value in 0..n-1. For n of 0 it gives 0, which avoids the invalid range 0..-1.
    auto below = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::string failure;
    {
        QuietStandardOutput quiet;
        for (int round = 0; round < 20000 && failure.empty(); ++round) {
            std::vector<std::uint8_t> bytes = all[below(all.size())].bytes;
            // Between 1 and 8 edits, stopping early if the bytes run out.
            const std::size_t edits = 1 + below(8);
            for (std::size_t e = 0; e < edits && !bytes.empty(); ++e) {
                const std::size_t at = below(bytes.size());
                // Five kinds of edit: a random byte, a zero, 0xFF, erasing up to 40 bytes, or
                // cutting the bytes off at at (the default case, 4).
                switch (below(5)) {
                case 0: bytes[at] = static_cast<std::uint8_t>(below(256)); break;
                case 1: bytes[at] = 0; break;
                case 2: bytes[at] = 0xFF; break;
                case 3: {
                    // Clamped so that the erase never runs past the end.
                    const std::size_t end = std::min(bytes.size(), at + 1 + below(40));
                    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(end));
                    break;
                }
                default: bytes.resize(at); break;
                }
            }
            // Half the rounds use the length the damaged bytes themselves declare. The other half
            // use any 16-bit value, so the length can be far shorter or longer than the bytes
            // held.
            const std::uint16_t length =
                below(2) ? declaredTotalLength(bytes) : static_cast<std::uint16_t>(below(0x10000));
            const Parsed p = parseGuarded(bytes, length);
            if (const std::string broken = brokenInvariant(*p.desc); !broken.empty())
                failure = "round " + std::to_string(round) + ": " + broken;
        }
    }
    EXPECT_EQ(failure, "");
}

}  // namespace
