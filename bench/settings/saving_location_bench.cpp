// How long naming the next photo takes when a kind folder holds 10,000 entries, in both
// layouts. Every call lists the folder afresh, so the figure grows with the folder. With
// --quick: 1,000 entries.
#include "bench/support/QuickMode.h"
#include "tests/support/ScratchFiles.h"
#include "settings/SavingLocationManage.h"

#include "platform/foundation/System.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The entries of the folder; the benchmarks' names say the full number.
int entries() { return benchsupport::quickOr(1000, 10000); }

double localNoonOf15March2024() { return testsupport::localMillis(2024, 3, 15); }

void touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << ""; }

std::string number(const char* format, int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

// A saving location in a temporary folder, removed at exit.
class Location {
public:
    Location() {
        setting_.setResourcesSavingLocation(root_.str());
        SavingLocationManage().createLocationsOfAllResources(setting_);
    }
    SettingParams& setting() { return setting_; }
    fs::path kind(const char* name) const { return root_.path / "Norvique Lumetra" / name; }

private:
    testsupport::ScratchFolder root_{"lumetra-settings-bench"};
    SettingParams setting_;
};

void runNextSingleShot(benchmark::State& state, Location& location) {
    platform::setWallClock([] { return localNoonOf15March2024(); });
    SavingLocationManage manage;
    for (auto _ : state) benchmark::DoNotOptimize(manage.getSavingPhotoPath(location.setting()));
    platform::setWallClock(nullptr);
}

// Numbered layout: the greatest folder holds 9,999 photos and one foreign file.
void BM_NumberedNextShot_10000FilesInFolder(benchmark::State& state) {
    static Location location;
    static const bool filled = [](Location& l) {
        const fs::path folder = l.kind("Single Shots") / "000";
        fs::create_directories(folder);
        for (int i = 0; i < entries() - 1; ++i) touch(folder / ("SingleShot" + number("%04d", i) + ".jpg"));
        touch(folder / "Thumbs.db");
        return true;
    }(location);
    benchmark::DoNotOptimize(filled);
    location.setting().setIsAutoCreatingResourcesFolder(true);
    runNextSingleShot(state, location);
}

// Numbered layout: the kind folder holds 10,000 numbered folders.
void BM_NumberedNextShot_10000Folders(benchmark::State& state) {
    static Location location;
    static const bool filled = [](Location& l) {
        for (int i = 0; i < entries(); ++i) fs::create_directory(l.kind("Single Shots") / number("%03d", i));
        return true;
    }(location);
    benchmark::DoNotOptimize(filled);
    location.setting().setIsAutoCreatingResourcesFolder(true);
    runNextSingleShot(state, location);
}

// Dated layout: 10,000 photos of one day. By text _999 is the greatest name, so the rules land
// on _1000, which exists, and the number steps on past every later one.
void BM_DatedNextShot_10000Files(benchmark::State& state) {
    static Location location;
    static const bool filled = [](Location& l) {
        for (int i = 1; i <= entries(); ++i) touch(l.kind("Single Shots") / ("S20240315_" + number("%03d", i) + ".jpg"));
        return true;
    }(location);
    benchmark::DoNotOptimize(filled);
    location.setting().setIsAutoCreatingResourcesFolder(false);
    runNextSingleShot(state, location);
}

// Dated layout: starting a timed-shot run beside 10,000 photos of 100 earlier runs of the day.
void BM_DatedNextTimedRun_10000Files(benchmark::State& state) {
    static Location location;
    static const bool filled = [](Location& l) {
        for (int run = 1; run <= 100; ++run)
            for (int photo = 1; photo <= entries() / 100; ++photo)
                touch(l.kind("Timed Shots") /
                      ("T20240315_" + number("%03d", run) + "_" + number("%04d", photo) + ".jpg"));
        return true;
    }(location);
    benchmark::DoNotOptimize(filled);
    location.setting().setIsAutoCreatingResourcesFolder(false);
    platform::setWallClock([] { return localNoonOf15March2024(); });
    SavingLocationManage manage;
    for (auto _ : state) {
        manage.createNextSavingPhotosPath(location.setting());
        benchmark::DoNotOptimize(manage.getSavingPhotosPath(location.setting()));
    }
    platform::setWallClock(nullptr);
}

}  // namespace

BENCHMARK(BM_NumberedNextShot_10000FilesInFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberedNextShot_10000Folders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatedNextShot_10000Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatedNextTimedRun_10000Files)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return benchsupport::runBenchmarks(argc, argv); }
