// The movie writer: encodes the frames it is offered into one MPEG-4 video stream (FFmpeg's
// mpeg4 encoder; no sound) in an MP4, QuickTime or AVI container, on a worker thread of its
// own, through a bounded frame queue, into a temporary file that becomes the movie at the end.
// An offer turns the picture into planar 4:2:0 (libyuv) as it is queued, so the queue holds
// pictures the encoder takes as they are (3.1 MB at 1080p instead of 8.3 MB of BGRA) and the
// worker only encodes and writes.
//
// Calling order: construct, setFilePath, startRecording, any number of addImageToMovie, then
// either endRecording and destruction, or destruction alone (which drops the queued frames,
// writes no trailer and removes the temporary file).
#pragma once

#include "movie/FFmpegHandles.h"
#include "movie/MovieFile.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The byte order of a 32-bit pixel in memory. The camera delivers BGRA.
enum class MoviePixelOrder { RGBA, BGRA };

// A view of one picture the writer is offered; the writer copies what it keeps.
struct MovieImage {
    const std::uint8_t* bytes = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;        // at least width x 4
    std::size_t byteCount = 0;  // bytes readable at `bytes`
    MoviePixelOrder order = MoviePixelOrder::BGRA;
};

// How a recording ended.
struct MovieSaveResult {
    enum class Status {
        Published,       // the movie lies at moviePath()
        NothingWritten,  // no picture was encoded: there is no movie and nothing is left over
        Failed,          // writing or moving failed; what remains (if anything) is at leftoverPath
    };
    Status status = Status::NothingWritten;
    std::optional<std::string> leftoverPath;
    // A write failed (a full disk): the movie holds only what was written before, or, when that
    // was not a single whole fragment, there is none and nothing is left over.
    bool cutShort = false;
    // Failed or cut short: what failed, naming the file and the system's reason. The writer
    // logs no line of its own for it, so that the caller tells of one failure in one line.
    std::string failure;
};

class MovieCapturer {
public:
    // What the writer has done with the frames it was offered.
    struct Statistics {
        std::uint64_t offered = 0;           // offers that reached the queue check
        std::uint64_t queued = 0;            // frames copied into the queue
        std::uint64_t droppedQueueFull = 0;  // refused because 11 frames waited
        std::uint64_t droppedBadImage = 0;   // no size, no bitmap or too few bytes
        std::uint64_t refusedStamp = 0;      // frame number not above the last encoded one
        std::uint64_t encoded = 0;           // pictures that became packets
        std::uint64_t workerCpuNanoseconds = 0;  // CPU time of the worker thread so far
        std::uint64_t offerCpuNanoseconds = 0;   // CPU time the offers spent converting so far
    };

    static constexpr int kFramesPerSecond = 30;
    static constexpr std::size_t kMaxQueuedFrames = 11;

    // How many threads the encoder takes for pictures of this size: one per 1080p picture's
    // worth of pixels, at least one and at most one per core the process may run on.
    static int encoderThreadsFor(int width, int height);

    // initWithWidth: the frame size every picture is encoded at. Zero (or less) either way: the
    // size of the first picture offered, which is the size the camera streams, so the movie
    // keeps the stream's proportions.
    MovieCapturer(int width, int height);
    // The release: without endRecording, queued frames are dropped, the worker stops, no
    // trailer is written and the temporary file is removed. The memory the recording took is
    // given back to the system.
    ~MovieCapturer();
    MovieCapturer(const MovieCapturer&) = delete;
    MovieCapturer& operator=(const MovieCapturer&) = delete;

    // Keeps the movie path and creates the temporary file (tempFilePath).
    void setFilePath(const std::string& path);
    // Creates ".NorviqueLumetra-recording-" and ten random letters or digits in the system's
    // temporary folder (movie_file::createTemporaryFile), mode 0600, kept open and
    // locked for as long as the writer has it, so that no start of the program takes it for the
    // leftover of a killed recording.
    void tempFilePath();
    // Whether the temporary file exists: without one nothing can be recorded.
    bool hasTemporaryFile() const { return static_cast<bool>(tempFd_); }
    // Starts the worker thread. Always true.
    bool startRecording();
    // Offers one picture; the first one opens encoder, container and file. A queued picture is
    // converted to BT.601 limited-range 4:2:0 (what the movie declares) at the movie's size. A
    // picture of another size (another camera chosen while recording) is scaled into the
    // largest centred part of the movie with its own proportions, black around it. Recording
    // thread (one thread at a time).
    void addImageToMovie(const MovieImage& image);
    // Opens encoder, container and file at width x height; true on success.
    bool initFirstTime(int width, int height);
    // How many B-frames the encoder may make; movies have none. With some it holds pictures
    // back until later ones have come, and hands the last of them out only at the end: tests
    // choose some to see that end through. Before the first offer.
    void setMaxBFrames(int count) { maxBFrames_ = count; }
    // Finishes the movie: drains the queue, writes the trailer and publishes the file at the
    // movie path without replacing anything there; when something lies there, under the paths
    // nextFreePath gives (moviePath() follows). An MP4 or QuickTime movie, written in fragments
    // so that a kill keeps what was recorded, is published as one ordinary movie. After a failed
    // write what was written up to the last whole fragment is published. The result says what
    // became of it.
    MovieSaveResult endRecording(const movie_file::NextFreePath& nextFreePath = {});

    // The size the movie is encoded at; 0 x 0 until it is opened.
    int movieWidth() const { return encoderWidth_; }
    int movieHeight() const { return encoderHeight_; }

    // Bytes of encoded packets handed to the container so far; any thread, no lock.
    std::uint64_t savingFileSize() const { return bytesWritten_.load(std::memory_order_relaxed); }
    const std::string& moviePath() const { return mPath; }
    const std::string& temporaryPath() const { return mTempPath; }
    // "Codec not found", "Codec not open codec" or "Cannot open file" after a failed opening.
    std::optional<std::string> lastError() const;
    // The first failure to create or write the temporary file, naming it and the system's
    // reason; absent while there was none. Not logged by the writer: its caller tells of it.
    std::optional<std::string> failure() const;
    // Whether any header, frame or trailer write failed so far: the recording cannot go on.
    bool writeFailed() const { return ioFailed_.load(); }
    std::size_t queuedFrameCount() const;
    Statistics statistics() const;

private:
    struct QueuedFrame {
        std::int32_t number = 0;
        movie_ffmpeg::FramePtr picture;  // 4:2:0 at the movie's size, in a buffer of the pool
    };
    // Converts (and when needed scales) the picture into a new frame of the pool; null when
    // no buffer can be had. Recording thread.
    movie_ffmpeg::FramePtr convertToPicture(const MovieImage& image);

    // The worker thread's body: writes queued frames until the stop, then drains the queue.
    void Run();
    // Converts, encodes and writes one frame. Worker thread.
    bool WriteFrame(QueuedFrame frame);
    void writePacketsFromEncoder();
    void closeOutput();
    void stopWorker();
    // Asks the syncing thread to push what the file holds to the disk; returns at once. The
    // worker never waits for a flush: a slow disk would hold it while the queue fills with
    // pictures (megabytes each) and then drops the camera's frames. Worker thread, and the
    // end once the worker has left.
    void requestSync();
    // The syncing thread's body.
    void syncWhenAsked();
    // Ends the syncing thread once it has done what was asked. After the last write that may
    // ask for a flush: a later one would start a thread that nobody joins.
    void stopSyncer();
    // The release without an end: queued frames dropped, worker stopped, file removed.
    void dropRecording();
    std::int32_t frameNumberNow() const;
    void noteWriteFailure(const char* what, int code);
    void noteFailure(std::string text);
    // Fragmented containers: pushes what the muxer wrote to the file and notes where the last
    // whole fragment ends. Worker thread, and the end once the worker has left.
    void flushWholeFragments();

    static int writeToFile(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seekInFile(void* opaque, std::int64_t offset, int whence);

    std::string mPath;
    std::string mTempPath;
    movie_file::UniqueFd tempFd_;

    const int width_;
    const int height_;

    // Encoder and container; made by initFirstTime on the recording thread before its first
    // frame is queued, then used by the worker only.
    movie_ffmpeg::CodecContextPtr encoder_;
    movie_ffmpeg::FormatContextPtr output_;
    movie_ffmpeg::IoContextPtr io_;
    AVStream* stream_ = nullptr;
    movie_ffmpeg::PacketPtr packet_;
    movie_ffmpeg::BufferPoolPtr picturePool_;  // the queued pictures' buffers, reused
    int encoderWidth_ = 0;
    int encoderHeight_ = 0;
    int maxBFrames_ = 0;
    // A picture of another size than the movie's, converted before it is scaled. Recording
    // thread.
    std::vector<std::uint8_t> otherSizeScratch_;
    std::int64_t lastEncodedNumber_ = INT64_MIN;
    std::int64_t firstEncodedNumber_ = 0;
    std::optional<movie_file::Container> container_;
    bool fragmented_ = false;
    std::int64_t headerEnd_ = 0;      // where the file stood after the header
    std::int64_t wholeEnd_ = 0;       // where the last whole fragment ends
    std::optional<double> lastSyncMs_;  // on the monotonic clock
    bool opened_ = false;
    bool openingFailed_ = false;
    double startTimeMs_ = 0;
    bool ended_ = false;

    mutable std::mutex errorMutex_;
    std::optional<std::string> lastError_;
    std::optional<std::string> failure_;

    std::atomic<std::uint64_t> bytesWritten_{0};
    std::atomic<bool> ioFailed_{false};

    mutable std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<QueuedFrame> queue_;
    std::size_t reservedSlots_ = 0;  // offers copying their bitmap outside the mutex
    bool stop_ = false;
    std::thread worker_;

    std::mutex syncMutex_;
    std::condition_variable syncChanged_;
    bool syncWanted_ = false;
    bool syncStop_ = false;
    std::thread syncer_;

    std::atomic<std::uint64_t> offered_{0}, queued_{0}, droppedQueueFull_{0}, droppedBadImage_{0},
        refusedStamp_{0}, encoded_{0}, workerCpuNs_{0}, offerCpuNs_{0};
};
