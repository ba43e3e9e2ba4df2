#include "platform/watcher/FolderWatcher.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace platform;
using Kind = FolderEventKind;

namespace {

using TempDir = testsupport::ScratchFolder;


void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Stands in for the main thread: the watcher posts its reports here and the test runs them.
class TaskLoop {
public:
    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
    }
    // Runs posted tasks until done() holds; false when nothing more arrives for a long while
    // (the test fails then rather than hanging).
    template <class Done>
    bool runUntil(Done done) {
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !tasks_.empty(); })) return false;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        return true;
    }
    bool waitForPosted() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !tasks_.empty(); });
    }
    std::size_t pending() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
};

struct Report {
    Kind kind;
    std::string path;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << folderEventKindName(r.kind) << " " << r.path;
}

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = (dir.path / "shown").string();
        fs::create_directory(folder);
        watcher = FolderWatcher::create([this](std::function<void()> task) { loop.post(std::move(task)); });
        ASSERT_TRUE(watcher);
        watcher->setReceiver([this](FolderWatcher& w, Kind kind, const std::string& path) {
            EXPECT_EQ(&w, watcher.get());
            reports.push_back({kind, path});
            if (onReport) onReport(reports.back());
        });
        ASSERT_TRUE(watcher->addPath(folder));
    }

    bool waitFor(Report wanted) {
        return loop.runUntil([&] { return std::find(reports.begin(), reports.end(), wanted) != reports.end(); });
    }

    TempDir dir;
    std::string folder;
    TaskLoop loop;
    std::vector<Report> reports;
    std::function<void(const Report&)> onReport;
    std::unique_ptr<FolderWatcher> watcher;
};

}  // namespace

TEST_F(WatcherTest, EntriesAddedRenamedAndRemovedInsideReportWritten) {
    const fs::path shown(folder);
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    for (const Step& step : {Step{"file added", [&] { touch(shown / "a.jpg"); }},
                             Step{"file renamed", [&] { fs::rename(shown / "a.jpg", shown / "b.jpg"); }},
                             Step{"file removed", [&] { fs::remove(shown / "b.jpg"); }},
                             Step{"subfolder added", [&] { fs::create_directory(shown / "001"); }},
                             Step{"file moved in", [&] { touch(dir.path / "c.mov"); fs::rename(dir.path / "c.mov", shown / "c.mov"); }}}) {
        SCOPED_TRACE(step.what);
        reports.clear();
        step.act();
        ASSERT_TRUE(waitFor({Kind::Written, folder}));
        for (const Report& r : reports) EXPECT_EQ(r.kind, Kind::Written) << r;
    }
}

TEST_F(WatcherTest, TheEndOfASlowWriteReportsWritten) {
    // A copy that takes its time: the name appears first, the content is whole only at the close.
    const fs::path file = fs::path(folder) / "copied.jpg";
    std::ofstream out(file, std::ios::binary);
    out << std::string(4096, 'a') << std::flush;
    ASSERT_TRUE(waitFor({Kind::Written, folder}));
    reports.clear();
    out << std::string(4096, 'b') << std::flush;
    out.close();
    ASSERT_TRUE(waitFor({Kind::Written, folder}));
    EXPECT_EQ(reports, (std::vector<Report>{{Kind::Written, folder}}));

    // Reading a file inside reports nothing.
    reports.clear();
    std::ifstream(file, std::ios::binary).get();
    touch(dir.path / "beside.jpg");
    fs::rename(dir.path / "beside.jpg", fs::path(folder) / "marker.jpg");
    ASSERT_TRUE(waitFor({Kind::Written, folder}));
    EXPECT_EQ(reports, (std::vector<Report>{{Kind::Written, folder}}));
}

TEST_F(WatcherTest, ChangesOfTheFolderItself) {
    // Its own attributes are reported; those of an entry inside are not.
    ::chmod((fs::path(folder) / ".").c_str(), 0750);
    ASSERT_TRUE(waitFor({Kind::AttributesChanged, folder}));
    // Written beside the folder and moved in, so that its writing ends before it is inside.
    touch(dir.path / "inside.jpg");
    fs::rename(dir.path / "inside.jpg", fs::path(folder) / "inside.jpg");
    ASSERT_TRUE(waitFor({Kind::Written, folder}));
    reports.clear();
    ::chmod((fs::path(folder) / "inside.jpg").c_str(), 0600);
    touch(fs::path(folder) / "marker.jpg");
    ASSERT_TRUE(waitFor({Kind::Written, folder}));
    EXPECT_EQ(reports, (std::vector<Report>{{Kind::Written, folder}}));

    // Given a new name, the folder stays watched under it and reports keep the path it was added by.
    const fs::path renamed = dir.path / "renamed";
    fs::rename(folder, renamed);
    ASSERT_TRUE(waitFor({Kind::Renamed, folder}));
    reports.clear();
    touch(renamed / "after.jpg");
    ASSERT_TRUE(waitFor({Kind::Written, folder}));
    EXPECT_TRUE(watcher->isWatching(folder));

    // Deleted, it reports so and is no longer watched.
    fs::remove_all(renamed);
    ASSERT_TRUE(waitFor({Kind::Deleted, folder}));
    loop.runUntil([&] { return loop.pending() == 0; });
    EXPECT_FALSE(watcher->isWatching(folder));
    watcher->removePath(folder);  // ignored
}

TEST_F(WatcherTest, WaitsForEachReportAndReportsEachKindOncePerRead) {
    touch(fs::path(folder) / "first.jpg");
    ASSERT_TRUE(loop.waitForPosted());
    // The watcher's thread now waits for "first.jpg" to be handled; meanwhile more happens.
    for (const char* name : {"b.jpg", "c.jpg", "d.png"}) touch(fs::path(folder) / name);
    ::chmod(folder.c_str(), 0750);
    fs::rename(folder, dir.path / "moved");
    EXPECT_EQ(loop.pending(), 1u);
    ASSERT_TRUE(loop.runUntil([&] { return reports.size() >= 4; }));
    EXPECT_EQ(reports, (std::vector<Report>{{Kind::Written, folder},
                                            {Kind::Renamed, folder},
                                            {Kind::Written, folder},
                                            {Kind::AttributesChanged, folder}}));
}

TEST_F(WatcherTest, AddingAndRemovingPaths) {
    EXPECT_FALSE(watcher->addPath((dir.path / "missing").string()));
    EXPECT_FALSE(watcher->isWatching((dir.path / "missing").string()));
    watcher->removePath((dir.path / "never-watched").string());

    // A second folder is reported under its own path; once removed it reports nothing.
    const std::string other = (dir.path / "other").string();
    fs::create_directory(other);
    ASSERT_TRUE(watcher->addPath(other));
    touch(fs::path(other) / "x.jpg");
    ASSERT_TRUE(waitFor({Kind::Written, other}));
    watcher->removePath(other);
    EXPECT_FALSE(watcher->isWatching(other));
    reports.clear();
    touch(fs::path(other) / "y.jpg");
    touch(fs::path(folder) / "z.jpg");
    ASSERT_TRUE(waitFor({Kind::Written, folder}));
    EXPECT_EQ(reports, (std::vector<Report>{{Kind::Written, folder}}));
}

TEST_F(WatcherTest, NothingIsReportedForAPathOnceRemovePathReturned) {
    // The watcher's thread has read a change of the other folder and waits for its report to be
    // handled here, on the receiver's thread, when the path is removed.
    struct Case {
        const char* what;
        bool addedAgain;
    };
    for (const Case& c : {Case{"removed", false}, Case{"removed and added again", true}}) {
        SCOPED_TRACE(c.what);
        const std::string other = (dir.path / c.what).string();
        fs::create_directory(other);
        ASSERT_TRUE(watcher->addPath(other));
        reports.clear();
        touch(fs::path(other) / "x.jpg");
        ASSERT_TRUE(loop.waitForPosted());
        watcher->removePath(other);
        if (c.addedAgain) {
            ASSERT_TRUE(watcher->addPath(other));
        }
        touch(fs::path(folder) / (std::string(c.what) + ".jpg"));
        ASSERT_TRUE(waitFor({Kind::Written, folder}));
        EXPECT_EQ(reports, (std::vector<Report>{{Kind::Written, folder}}));
        watcher->removePath(other);
    }
}

TEST_F(WatcherTest, AReceiverThatRemovesThePathGetsNoMoreOfItsReports) {
    const std::string other = (dir.path / "other").string();
    fs::create_directory(other);
    ASSERT_TRUE(watcher->addPath(other));
    touch(fs::path(folder) / "first.jpg");
    ASSERT_TRUE(loop.waitForPosted());
    // While the first report waits, the folder is written to and its attributes change: the
    // next read finds both, to be reported one after the other.
    ::chmod(folder.c_str(), 0750);
    touch(fs::path(folder) / "second.jpg");
    ASSERT_TRUE(loop.runUntil([&] { return !reports.empty(); }));
    reports.clear();
    onReport = [&](const Report& report) {
        if (report.path == folder) watcher->removePath(folder);
    };
    ASSERT_TRUE(waitFor({Kind::Written, folder}));
    EXPECT_FALSE(watcher->isWatching(folder));
    touch(fs::path(other) / "marker.jpg");
    ASSERT_TRUE(waitFor({Kind::Written, other}));
    EXPECT_EQ(reports, (std::vector<Report>{{Kind::Written, folder}, {Kind::Written, other}}));
}

TEST(FolderWatcherRemove, RemovePathWaitsForAReportInHandOnAnotherThread) {
    TempDir dir;
    const std::string shown = (dir.path / "shown").string();
    const std::string next = (dir.path / "next").string();
    fs::create_directory(shown);
    fs::create_directory(next);
    std::mutex mutex;
    std::condition_variable changed;
    bool inHand = false;
    std::atomic<bool> handled{false};
    // Without a poster the reports reach the receiver on the watcher's own thread.
    auto watcher = FolderWatcher::create(nullptr);
    ASSERT_TRUE(watcher);
    watcher->setReceiver([&](FolderWatcher& w, Kind, const std::string& path) {
        if (path != shown) return;
        handled = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            inHand = true;
        }
        changed.notify_all();
        // The removal on the test's thread has begun once the path is no longer watched; the
        // watcher keeps answering while removePath waits for this report.
        while (w.isWatching(path)) std::this_thread::yield();
        EXPECT_TRUE(w.addPath(next));
        handled = true;
    });
    ASSERT_TRUE(watcher->addPath(shown));
    touch(fs::path(shown) / "a.jpg");
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return inHand; }));
    }
    watcher->removePath(shown);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(watcher->isWatching(next));
}

TEST(FolderWatcherStop, StopInterruptsTheWait) {
    TempDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    bool reported = false;
    bool stopped = false;
    // With an hour-long wait and nothing happening in the folder after its first report, only an
    // interrupted wait lets the end return.
    auto watcher = FolderWatcher::create(nullptr, std::chrono::hours(1));
    ASSERT_TRUE(watcher);
    watcher->setReceiver([&](FolderWatcher&, Kind, const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        reported = true;
        changed.notify_all();
    });
    ASSERT_TRUE(watcher->addPath(dir.path.string()));
    touch(dir.path / "a.jpg");
    {
        // The watcher's thread is past a wait of its own, back to waiting for the next change.
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return reported; }));
    }
    std::thread stopper([&] {
        watcher.reset();
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        changed.notify_all();
    });
    bool stoppedWhileNothingElseCouldEndTheWait;
    {
        std::unique_lock<std::mutex> lock(mutex);
        stoppedWhileNothingElseCouldEndTheWait = changed.wait_for(lock, std::chrono::seconds(60), [&] { return stopped; });
    }
    // A stop that does not interrupt the wait returns only once a change ends it: the test then
    // fails instead of hanging.
    if (!stoppedWhileNothingElseCouldEndTheWait) touch(dir.path / "wake.jpg");
    stopper.join();
    EXPECT_TRUE(stoppedWhileNothingElseCouldEndTheWait);
}

TEST(FolderWatcherStop, EndingWhileAReportWaitsForTheMainThread) {
    TempDir dir;
    TaskLoop loop;
    int received = 0;
    auto watcher = FolderWatcher::create([&](std::function<void()> task) { loop.post(std::move(task)); },
                                         std::chrono::hours(1));
    ASSERT_TRUE(watcher);
    watcher->setReceiver([&](FolderWatcher&, Kind, const std::string&) { ++received; });
    ASSERT_TRUE(watcher->addPath(dir.path.string()));
    touch(dir.path / "a.jpg");
    ASSERT_TRUE(loop.waitForPosted());
    watcher.reset();  // the thread is waiting for the report to be handled: the end must not hang
    loop.runUntil([&] { return loop.pending() == 0; });
    EXPECT_EQ(received, 0);  // a report that arrives after the end reaches no one
}

TEST(FolderWatcherStop, AReceiverMayEndItsWatcher) {
    TempDir dir;
    TaskLoop loop;
    auto watcher = FolderWatcher::create([&](std::function<void()> task) { loop.post(std::move(task)); });
    ASSERT_TRUE(watcher);
    watcher->setReceiver([&](FolderWatcher&, Kind, const std::string&) { watcher.reset(); });
    ASSERT_TRUE(watcher->addPath(dir.path.string()));
    touch(dir.path / "a.jpg");
    ASSERT_TRUE(loop.runUntil([&] { return watcher == nullptr; }));
}
