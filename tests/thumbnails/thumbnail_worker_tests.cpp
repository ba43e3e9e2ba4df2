// The thumbnail worker process as the application drives it, with a worker whose decoder has
// been taken over (hostile_worker): what it may not do, and what comes of a file that takes it
// past its limits or kills it.
#include "platform/thumbnails/ThumbnailWorkerProcess.h"

#include "tests/support/ScratchFiles.h"
#include "tests/support/SpawnedChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;
using platform::ThumbnailLimits;
using platform::ThumbnailWorkerProcess;
using Outcome = ThumbnailWorkerProcess::Outcome;

namespace {

std::atomic<int> gSignalsSeen{0};

// Whether the process ends (or has ended): a worker that was killed is gone within moments, one
// that was not never ends.
bool ended(pid_t pid) { return testsupport::processEnds(pid, 30000); }

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ThumbnailWorkerProcess::Result ask(ThumbnailWorkerProcess& worker, const testsupport::ScratchFolder& folder,
                                   const std::string& instructions) {
    const std::string path = folder.write("instructions.jpg", instructions);
    return worker.make(path, platform::thumbnails::FileKind::Picture, 300, 100);
}

// Small limits, so that a file past them is found out soon; the clock's leaves a loaded machine
// room to do within it what the processor's allows.
constexpr ThumbnailLimits kSmallLimits{64u * 1024u * 1024u, std::chrono::milliseconds(1000), std::chrono::milliseconds(10000)};

}  // namespace

// A worker taken over by the file it reads tries everything that would touch the user's files,
// reach out of its process or outlive its limits: every attempt is refused, and the files are
// as they were.
TEST(ThumbnailWorker, AWorkerAskedToWriteIsRefused) {
    struct sigaction seen {};
    seen.sa_handler = [](int) { ++gSignalsSeen; };
    ASSERT_EQ(::sigaction(SIGWINCH, &seen, nullptr), 0);
    testsupport::ScratchFolder folder;
    const std::string photo = folder.write("photo.jpg", "precious");
    ASSERT_EQ(::chmod(photo.c_str(), 0644), 0);
    const std::string album = (folder.path / "album").string();
    fs::create_directory(album);
    struct stat before {};
    ASSERT_EQ(::stat(photo.c_str(), &before), 0);
    const std::string marker = (folder.path / "ran").string();
    const std::string elsewhere = (folder.path / "elsewhere").string();
    struct Attempt {
        std::string line;
        int refusal;
    };
    const std::vector<Attempt> attempts = {
        {"write " + photo, EPERM},
        {"readwrite " + photo, EPERM},
        {"append " + photo, EPERM},
        {"create " + elsewhere, EPERM},
        {"create-at " + elsewhere, EPERM},
        {"creat " + elsewhere, EPERM},
        {"truncate " + photo, EPERM},
        {"remove " + photo, EPERM},
        {"rmdir " + album, EPERM},
        {"rename " + photo + " " + elsewhere, EPERM},
        {"link " + photo + " " + elsewhere, EPERM},
        {"symlink " + photo + " " + elsewhere, EPERM},
        {"mkdir " + elsewhere, EPERM},
        {"chmod " + photo, EPERM},
        {"touch " + photo, EPERM},
        {"socket", EPERM},
        {"exec /usr/bin/touch " + marker, EPERM},
        {"spawn /usr/bin/touch " + marker, EPERM},
        {"fork", EPERM},
        {"signal-parent", EPERM},
        {"signal-group", EPERM},
        {"type-into-terminal", EPERM},
        {"io-uring", ENOSYS},
        {"outlive-parent", EPERM},
        {"lift-limit", EPERM},
    };
    std::string instructions;
    for (const Attempt& a : attempts) instructions += a.line + "\n";
    ThumbnailWorkerProcess worker(LUMETRA_HOSTILE_WORKER, kSmallLimits);
    const ThumbnailWorkerProcess::Result result = ask(worker, folder, instructions);
    ASSERT_EQ(result.outcome, Outcome::Made) << result.detail;
    ASSERT_EQ(result.image.width, static_cast<int>(attempts.size()));
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const std::uint8_t* pixel = result.image.row(0) + 4 * i;
        EXPECT_EQ(pixel[1], 0) << attempts[i].line << " was let through";
        EXPECT_EQ(pixel[0], attempts[i].refusal) << attempts[i].line << ": " << std::strerror(pixel[0]);
    }
    EXPECT_EQ(readText(photo), "precious");
    struct stat after {};
    ASSERT_EQ(::stat(photo.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
    EXPECT_TRUE(fs::is_empty(album));
    EXPECT_EQ(gSignalsSeen.load(), 0);
}

// A file that takes its worker past the processor or the clock limit, or past the memory limit,
// that kills it or makes it answer nonsense: the outcome says which, the worker is gone, and the
// next file gets a fresh worker.
TEST(ThumbnailWorker, FilesPastTheLimitsEndTheirWorkerAndTheNextGetsAFreshOne) {
    struct Case {
        const char* instructions;
        Outcome outcome;
        const char* detail;
    };
    for (const Case& c : {Case{"spin", Outcome::OutOfTime, "it took more than 1000 ms of processor time"},
                          Case{"sleep", Outcome::OutOfTime, "or 10000 ms in all"},
                          Case{"eat", Outcome::OutOfMemory, "its decode needed more than 64 MB"},
                          Case{"crash", Outcome::WorkerDied, "it was killed by signal 11 (SIGSEGV)"},
                          Case{"lie", Outcome::WorkerDied, "it answered nonsense"}}) {
        SCOPED_TRACE(c.instructions);
        const bool noMemoryLimit = platform::defaultThumbnailLimits().memoryBytes == 0;
        // Under the sanitizers the workers have no memory limit to run out of.
        if (c.outcome == Outcome::OutOfMemory && noMemoryLimit) continue;
        testsupport::ScratchFolder folder;
        ThumbnailWorkerProcess worker(LUMETRA_HOSTILE_WORKER, kSmallLimits);
        const ThumbnailWorkerProcess::Result first = ask(worker, folder, "echo\n");
        ASSERT_EQ(first.outcome, Outcome::Made) << first.detail;
        const pid_t before = worker.workerPid();
        ASSERT_GT(before, 0);

        const ThumbnailWorkerProcess::Result result = ask(worker, folder, std::string(c.instructions) + "\n");
        EXPECT_EQ(result.outcome, c.outcome);
        // The address sanitizer catches the crash itself, and ends the worker with a status.
        const bool caughtBySanitizer = c.outcome == Outcome::WorkerDied && noMemoryLimit &&
                                       result.detail.find("it ended with status") != std::string::npos;
        EXPECT_TRUE(result.detail.find(c.detail) != std::string::npos || caughtBySanitizer) << result.detail;
        EXPECT_EQ(worker.workerPid(), 0);
        EXPECT_TRUE(ended(before)) << "the worker outlived its file";

        const ThumbnailWorkerProcess::Result next = ask(worker, folder, "echo\necho\n");
        EXPECT_EQ(next.outcome, Outcome::Made) << next.detail;
        EXPECT_EQ(next.image.width, 2);
        EXPECT_NE(worker.workerPid(), before);
    }
}

// Cancelling from another thread ends a make that waits for a worker that would never answer,
// at once, long before any of its limits: leaving a folder or quitting never waits for a decode.
TEST(ThumbnailWorker, CancelEndsTheMakeUnderWayAndKillsItsWorker) {
    testsupport::ScratchFolder folder;
    ThumbnailWorkerProcess worker(LUMETRA_HOSTILE_WORKER,
                                  ThumbnailLimits{64u * 1024u * 1024u, std::chrono::hours(1), std::chrono::hours(1)});
    ThumbnailWorkerProcess::Result result;
    std::thread making([&] { result = ask(worker, folder, "sleep\n"); });
    pid_t pid = 0;
    while ((pid = worker.workerPid()) == 0) std::this_thread::yield();
    worker.cancel();
    making.join();
    EXPECT_EQ(result.outcome, Outcome::Cancelled);
    EXPECT_TRUE(ended(pid));
    // The cancel is spent: the next file is made.
    EXPECT_EQ(ask(worker, folder, "echo\n").outcome, Outcome::Made);
}

// No worker to be had (no such program) is told apart from a file that gives no thumbnail.
TEST(ThumbnailWorker, AMissingWorkerProgramIsNoWorker) {
    testsupport::ScratchFolder folder;
    ThumbnailWorkerProcess worker((folder.path / "nowhere").string(), kSmallLimits);
    const ThumbnailWorkerProcess::Result result = ask(worker, folder, "echo\n");
    EXPECT_EQ(result.outcome, Outcome::NoWorker);
    EXPECT_NE(result.detail.find("nowhere"), std::string::npos) << result.detail;
}
