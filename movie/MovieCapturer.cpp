#include "movie/MovieCapturer.h"

#include "movie/StreamHeader.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"
#include "platform/imaging/MovieFrame.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>

#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

using namespace movie_ffmpeg;

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr AVRational kEncoderTimeBase{1, MovieCapturer::kFramesPerSecond};
// Rows of the queued pictures start this many bytes apart at least, for libyuv's and the
// encoder's vector code.
constexpr int kPictureAlignment = 64;

bool endsWith(const std::string& text, const char* ending) {
    const std::size_t n = std::strlen(ending);
    return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

// The container by the end of the movie path, compared case-sensitively.
movie_file::Container containerFor(const std::string& path) {
    if (endsWith(path, "avi")) return movie_file::Container::Avi;
    if (endsWith(path, "mp4")) return movie_file::Container::Mp4;
    return movie_file::Container::QuickTime;
}

// MP4 and QuickTime movies are written as a header without samples followed by one fragment
// per picture group, so that everything up to the last whole fragment plays even when the
// program is killed or the power goes.
constexpr char kFragmentedMovieFlags[] = "empty_moov+frag_keyframe";
// How often the written fragments are pushed to the disk at most, in milliseconds.
constexpr double kSyncIntervalMs = 1000.0;

// One encoder thread per this many pixels of picture (a 1080p picture's macroblocks).
constexpr long kPixelsPerEncoderThread = 1920L * 1088L;

// Black in limited-range 4:2:0, the range the movie declares.
constexpr int kBlackY = 16;
constexpr int kBlackChroma = 128;

// Where a picture of another size goes in the movie: the largest centred rectangle of the
// picture's own proportions, with even corners so that its chroma starts on a whole sample.
struct PictureArea {
    int x = 0, y = 0, width = 0, height = 0;
};
PictureArea fitInMovie(int pictureWidth, int pictureHeight, int movieWidth, int movieHeight) {
    const auto evenWithin = [](double size, int limit) {
        const int even = static_cast<int>(std::lround(size / 2)) * 2;
        return std::clamp(even, std::min(2, limit), limit);
    };
    PictureArea area;
    // Compared as cross products: no rounding decides which side gets the bars.
    if (static_cast<long long>(pictureWidth) * movieHeight >= static_cast<long long>(pictureHeight) * movieWidth) {
        area.width = movieWidth;
        area.height = evenWithin(static_cast<double>(movieWidth) * pictureHeight / pictureWidth, movieHeight);
    } else {
        area.height = movieHeight;
        area.width = evenWithin(static_cast<double>(movieHeight) * pictureWidth / pictureHeight, movieWidth);
    }
    area.x = (movieWidth - area.width) / 2 / 2 * 2;
    area.y = (movieHeight - area.height) / 2 / 2 * 2;
    return area;
}

// The colours the encoder was set to, declared in the stream's global header as well: the
// QuickTime container's colour box has no field for the range, the stream's header has one.
// A header that is not as expected stays as it was.
void declareColoursInStreamHeader(const AVCodecContext& encoder, AVCodecParameters& parameters) {
    movie_header::VideoSignal signal;
    signal.fullRange = encoder.color_range == AVCOL_RANGE_JPEG;
    signal.primaries = static_cast<std::uint8_t>(encoder.color_primaries);
    signal.transfer = static_cast<std::uint8_t>(encoder.color_trc);
    signal.matrix = static_cast<std::uint8_t>(encoder.colorspace);
    const std::optional<std::vector<std::uint8_t>> header = movie_header::withVideoSignal(
        parameters.extradata, static_cast<std::size_t>(std::max(0, parameters.extradata_size)), signal);
    if (!header) return;
    auto* bytes = static_cast<std::uint8_t*>(av_mallocz(header->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (bytes == nullptr) return;
    std::memcpy(bytes, header->data(), header->size());
    av_freep(&parameters.extradata);
    parameters.extradata = bytes;
    parameters.extradata_size = static_cast<int>(header->size());
}

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

int MovieCapturer::encoderThreadsFor(int width, int height) {
    if (width <= 0 || height <= 0) return 1;
    const long pixels = static_cast<long>(width) * static_cast<long>(height);
    const long wanted = (pixels + kPixelsPerEncoderThread - 1) / kPixelsPerEncoderThread;
    // The cores this process may run on, which a confined process has fewer of than the machine.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const long cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                           ? std::max(1, CPU_COUNT(&allowed))
                           : std::max(1L, static_cast<long>(std::thread::hardware_concurrency()));
    return static_cast<int>(std::clamp(wanted, 1L, cores));
}

MovieCapturer::MovieCapturer(int width, int height) : width_(width), height_(height) {
    platform::keepLargeBlocksOutOfArenas();
    platform::routeFFmpegLog();
}

MovieCapturer::~MovieCapturer() {
    if (!ended_) dropRecording();
    // What smaller blocks the recording freed in the arenas' middles goes back as well.
    ::malloc_trim(0);
}

void MovieCapturer::dropRecording() {
    {
        // Frames still waiting are dropped; one the worker already took out is still written.
        std::lock_guard lock(queueMutex_);
        queue_.clear();
    }
    stopWorker();
    stopSyncer();
    closeOutput();
    // Without an end there is no movie: the temporary file goes too.
    if (!mTempPath.empty()) ::unlink(mTempPath.c_str());
    tempFd_.reset();
}

void MovieCapturer::setFilePath(const std::string& path) {
    mPath = path;
    tempFilePath();
}

void MovieCapturer::tempFilePath() {
    if (opened_) return;
    if (!mTempPath.empty()) ::unlink(mTempPath.c_str());
    tempFd_.reset();
    mTempPath.clear();
    const std::string folder = movie_file::temporaryFolder();
    auto file = movie_file::createTemporaryFile(folder);
    if (!file) {
        // The caller, who finds no temporary file, tells of it.
        noteFailure("cannot create a temporary file in " + folder + ": " + std::strerror(errno));
        return;
    }
    // Held until the writer lets the file go; a start of the program that looks for leftovers
    // of killed recordings passes it by.
    if (!platform::lockFile(file->fd.get()))
        platform::systemWarning("Movie: cannot lock %s: %s", file->path.c_str(), std::strerror(errno));
    tempFd_ = std::move(file->fd);
    mTempPath = std::move(file->path);
}

bool MovieCapturer::startRecording() {
    if (!worker_.joinable()) worker_ = std::thread([this] {
        platform::setCurrentThreadName("movie-worker");
        Run();
    });
    return true;
}

std::optional<std::string> MovieCapturer::lastError() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

std::optional<std::string> MovieCapturer::failure() const {
    std::lock_guard lock(errorMutex_);
    return failure_;
}

void MovieCapturer::noteFailure(std::string text) {
    std::lock_guard lock(errorMutex_);
    if (!failure_) failure_ = std::move(text);
}

std::size_t MovieCapturer::queuedFrameCount() const {
    std::lock_guard lock(queueMutex_);
    return queue_.size();
}

MovieCapturer::Statistics MovieCapturer::statistics() const {
    Statistics s;
    s.offered = offered_.load();
    s.queued = queued_.load();
    s.droppedQueueFull = droppedQueueFull_.load();
    s.droppedBadImage = droppedBadImage_.load();
    s.refusedStamp = refusedStamp_.load();
    s.encoded = encoded_.load();
    s.workerCpuNanoseconds = workerCpuNs_.load();
    s.offerCpuNanoseconds = offerCpuNs_.load();
    return s;
}

int MovieCapturer::writeToFile(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<MovieCapturer*>(opaque);
    if (size <= 0) return 0;
    if (!platform::writeAll(self->tempFd_.get(), buffer, static_cast<std::size_t>(size))) {
        int code = AVERROR(errno);
        self->noteWriteFailure("write", code);
        return code;
    }
    return size;
}

std::int64_t MovieCapturer::seekInFile(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<MovieCapturer*>(opaque);
    const int fd = self->tempFd_.get();
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

void MovieCapturer::noteWriteFailure(const char* what, int code) {
    // Only the first failure counts; the rest follow from it. The end tells of it, once.
    if (ioFailed_.exchange(true)) return;
    const std::string text = std::string(what) + " of " + mTempPath + " failed: " + ffmpegErrorText(code);
    platform::systemLog("Movie: %s", text.c_str());
    noteFailure(text);
}

bool MovieCapturer::initFirstTime(int width, int height) {
    const platform::FFmpegLogSubject subject(mPath);
    auto fail = [&](const char* error) {
        {
            std::lock_guard lock(errorMutex_);
            lastError_ = error;
        }
        platform::systemWarning("Movie: %s (%d x %d, %s)", error, width, height, mPath.c_str());
        closeOutput();
        openingFailed_ = true;
        return false;
    };

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (codec == nullptr) return fail("Codec not found");

    const movie_file::Container container = containerFor(mPath);
    const AVOutputFormat* format = av_guess_format(movie_file::muxerNameOf(container), nullptr, nullptr);
    AVFormatContext* rawOutput = nullptr;
    if (format == nullptr || avformat_alloc_output_context2(&rawOutput, format, nullptr, nullptr) < 0 ||
        rawOutput == nullptr)
        return fail("Cannot open file");
    output_.reset(rawOutput);

    stream_ = avformat_new_stream(output_.get(), nullptr);
    if (stream_ == nullptr) return fail("Cannot open file");
    stream_->id = static_cast<int>(output_->nb_streams) - 1;

    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return fail("Codec not open codec");
    const bool avi = container == movie_file::Container::Avi;
    AVCodecContext* c = encoder_.get();
    c->codec_id = AV_CODEC_ID_MPEG4;
    c->width = width;
    c->height = height;
    c->time_base = kEncoderTimeBase;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // What libyuv's conversion of the camera's BGRA gives (BT.601, limited range), declared so
    // that players do not guess BT.709 for a large picture: in the container's colour box
    // (the range only in MP4's: QuickTime's has no field for it) and in the stream's header
    // (below), which carries the range in both.
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_primaries = AVCOL_PRI_SMPTE170M;
    c->color_trc = AVCOL_TRC_SMPTE170M;
    c->color_range = AVCOL_RANGE_MPEG;
    c->max_b_frames = maxBFrames_;
    // Slice threads cost the encoder a third more CPU per picture than one thread and about
    // 40 MB more memory at 1080p, while one thread encodes a 1080p picture in a fifth of a
    // frame period: more threads only for larger pictures.
    c->thread_count = encoderThreadsFor(width, height);
    c->thread_type = FF_THREAD_SLICE;
    if (avi) c->codec_tag = MKTAG('X', 'V', 'I', 'D');
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0) return fail("Codec not open codec");

    if (avcodec_parameters_from_context(stream_->codecpar, c) < 0) return fail("Codec not open codec");
    // With a global header (MP4, QuickTime) the stream's header lives there alone; an AVI
    // movie's comes with each key picture from the encoder, which declares no colours.
    if (c->flags & AV_CODEC_FLAG_GLOBAL_HEADER) declareColoursInStreamHeader(*c, *stream_->codecpar);
    stream_->time_base = kEncoderTimeBase;
    if (avi) stream_->codecpar->codec_tag = MKTAG('X', 'V', 'I', 'D');

    av_dump_format(output_.get(), 0, mTempPath.c_str(), 1);

    // The container goes into the descriptor that created the temporary file, so no other
    // file can slip in under its name.
    if (!tempFd_) return fail("Cannot open file");
    auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (ioBuffer == nullptr) return fail("Cannot open file");
    io_.reset(avio_alloc_context(ioBuffer, kIoBufferBytes, 1, this, nullptr, &MovieCapturer::writeToFile,
                                 &MovieCapturer::seekInFile));
    if (!io_) {
        av_free(ioBuffer);
        return fail("Cannot open file");
    }
    output_->pb = io_.get();

    packet_.reset(av_packet_alloc());
    if (!packet_) return fail("Cannot open file");
    const int pictureBytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, kPictureAlignment);
    if (pictureBytes <= 0) return fail("Cannot open file");
    picturePool_.reset(av_buffer_pool_init(static_cast<std::size_t>(pictureBytes), nullptr));
    if (!picturePool_) return fail("Cannot open file");
    encoderWidth_ = width;
    encoderHeight_ = height;

    // A header that cannot be written leaves a file that is no movie: writeFailed tells the
    // recording to end, and the end keeps nothing.
    AVDictionary* options = nullptr;
    if (!avi) av_dict_set(&options, "movflags", kFragmentedMovieFlags, 0);
    int rc = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    if (rc < 0) noteWriteFailure("header write", rc);
    container_ = container;
    fragmented_ = !avi;
    if (fragmented_) {
        flushWholeFragments();
        headerEnd_ = wholeEnd_;
    }

    // Picture times are durations since this moment: a step of the wall clock (the user
    // setting the time, time synchronisation, a resume) neither stalls the movie nor leaves a
    // long still picture in it.
    startTimeMs_ = platform::monotonicMilliseconds();
    opened_ = true;
    return true;
}

std::int32_t MovieCapturer::frameNumberNow() const {
    const double t = platform::monotonicMilliseconds();
    const double thirtieths = ((t - startTimeMs_) / 1000.0) / (1.0 / kFramesPerSecond);
    if (!(thirtieths < static_cast<double>(INT32_MAX))) return INT32_MAX;
    if (thirtieths < static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<std::int32_t>(std::llround(thirtieths));  // halves away from zero
}

void MovieCapturer::addImageToMovie(const MovieImage& image) {
    if (image.width <= 0 || image.height <= 0) return;
    if (openingFailed_) return;
    if (!opened_) {
        // Without a size of its own the movie takes the first picture's, the stream's size.
        const bool ownSize = width_ > 0 && height_ > 0;
        if (!initFirstTime(ownSize ? width_ : image.width, ownSize ? height_ : image.height)) return;
    }
    offered_.fetch_add(1, std::memory_order_relaxed);

    {
        std::lock_guard lock(queueMutex_);
        if (queue_.size() + reservedSlots_ >= kMaxQueuedFrames) {
            droppedQueueFull_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // The slot is held while the picture is converted outside the mutex, so the worker
        // can keep taking frames out meanwhile and the bound still holds.
        ++reservedSlots_;
    }
    auto releaseSlot = [this] {
        std::lock_guard lock(queueMutex_);
        --reservedSlots_;
    };

    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
    const std::size_t rows = static_cast<std::size_t>(image.height);
    const bool complete = image.bytes != nullptr && image.bytesPerRow > 0 &&
                          static_cast<std::size_t>(image.bytesPerRow) >= rowBytes &&
                          image.byteCount / static_cast<std::size_t>(image.bytesPerRow) >= rows;
    if (!complete) {
        releaseSlot();
        droppedBadImage_.fetch_add(1, std::memory_order_relaxed);
        platform::systemWarning("Movie: a %d x %d picture with %zu bytes of %d per row is not encoded", image.width,
                                image.height, image.byteCount, image.bytesPerRow);
        return;
    }

    const std::uint64_t cpuBefore = platform::threadCpuNanoseconds();
    QueuedFrame frame;
    frame.picture = convertToPicture(image);
    offerCpuNs_.fetch_add(platform::threadCpuNanoseconds() - cpuBefore, std::memory_order_relaxed);
    if (!frame.picture) {
        releaseSlot();
        droppedBadImage_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    frame.number = frameNumberNow();

    {
        std::lock_guard lock(queueMutex_);
        --reservedSlots_;
        queue_.push_back(std::move(frame));
    }
    queued_.fetch_add(1, std::memory_order_relaxed);
    queueChanged_.notify_one();
}

FramePtr MovieCapturer::convertToPicture(const MovieImage& image) {
    FramePtr picture(av_frame_alloc());
    if (!picture) return nullptr;
    picture->buf[0] = av_buffer_pool_get(picturePool_.get());
    if (picture->buf[0] == nullptr) return nullptr;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = encoderWidth_;
    picture->height = encoderHeight_;
    picture->colorspace = AVCOL_SPC_SMPTE170M;
    picture->color_range = AVCOL_RANGE_MPEG;
    if (av_image_fill_arrays(picture->data, picture->linesize, picture->buf[0]->data, AV_PIX_FMT_YUV420P,
                             encoderWidth_, encoderHeight_, kPictureAlignment) < 0)
        return nullptr;

    // libyuv's "ARGB" is B, G, R, A in memory (the camera's order); its "ABGR" is R, G, B, A.
    const auto toI420 = image.order == MoviePixelOrder::BGRA ? libyuv::ARGBToI420 : libyuv::ABGRToI420;
    if (image.width == encoderWidth_ && image.height == encoderHeight_) {
        if (toI420(image.bytes, image.bytesPerRow, picture->data[0], picture->linesize[0], picture->data[1],
                   picture->linesize[1], picture->data[2], picture->linesize[2], image.width, image.height) != 0)
            return nullptr;
        return picture;
    }

    // Another size (a frame from before a switch of the stream, or of another camera chosen
    // while recording): converted at its own size, then scaled, so its rows are never read at
    // the wrong width, into the largest part of the movie with its own proportions. The rest
    // stays black.
    const int chromaWidth = (image.width + 1) / 2;
    const int chromaHeight = (image.height + 1) / 2;
    const std::size_t lumaBytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    const std::size_t chromaBytes = static_cast<std::size_t>(chromaWidth) * static_cast<std::size_t>(chromaHeight);
    otherSizeScratch_.resize(lumaBytes + 2 * chromaBytes);
    std::uint8_t* y = otherSizeScratch_.data();
    std::uint8_t* u = y + lumaBytes;
    std::uint8_t* v = u + chromaBytes;
    if (toI420(image.bytes, image.bytesPerRow, y, image.width, u, chromaWidth, v, chromaWidth, image.width,
               image.height) != 0)
        return nullptr;
    const PictureArea area = fitInMovie(image.width, image.height, encoderWidth_, encoderHeight_);
    if (area.width != encoderWidth_ || area.height != encoderHeight_) {
        if (libyuv::I420Rect(picture->data[0], picture->linesize[0], picture->data[1], picture->linesize[1],
                             picture->data[2], picture->linesize[2], 0, 0, encoderWidth_, encoderHeight_, kBlackY,
                             kBlackChroma, kBlackChroma) != 0)
            return nullptr;
    }
    const std::ptrdiff_t lumaAt = static_cast<std::ptrdiff_t>(area.y) * picture->linesize[0] + area.x;
    const std::ptrdiff_t uAt = static_cast<std::ptrdiff_t>(area.y / 2) * picture->linesize[1] + area.x / 2;
    const std::ptrdiff_t vAt = static_cast<std::ptrdiff_t>(area.y / 2) * picture->linesize[2] + area.x / 2;
    if (libyuv::I420Scale(y, image.width, u, chromaWidth, v, chromaWidth, image.width, image.height,
                          picture->data[0] + lumaAt, picture->linesize[0], picture->data[1] + uAt,
                          picture->linesize[1], picture->data[2] + vAt, picture->linesize[2], area.width,
                          area.height, libyuv::kFilterBox) != 0)
        return nullptr;
    return picture;
}

void MovieCapturer::Run() {
    const platform::FFmpegLogSubject subject(mPath);
    for (;;) {
        QueuedFrame frame;
        {
            std::unique_lock lock(queueMutex_);
            queueChanged_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // After the stop the queue is drained before the thread ends.
            if (queue_.empty()) break;
            frame = std::move(queue_.front());
            queue_.pop_front();
        }
        WriteFrame(std::move(frame));
        workerCpuNs_.store(platform::threadCpuNanoseconds(), std::memory_order_relaxed);
    }
    workerCpuNs_.store(platform::threadCpuNanoseconds(), std::memory_order_relaxed);
}

bool MovieCapturer::WriteFrame(QueuedFrame frame) {
    if (!opened_) return true;
    // The encoder takes only pictures later than the last one it took.
    if (frame.number <= lastEncodedNumber_) {
        refusedStamp_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    // The picture was made at the movie's size when it was queued: it goes to the encoder as
    // it is, and its buffer goes back to the pool once the encoder lets it go.
    frame.picture->pts = frame.number;
    if (avcodec_send_frame(encoder_.get(), frame.picture.get()) < 0) {
        refusedStamp_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    frame.picture.reset();
    if (lastEncodedNumber_ == INT64_MIN) firstEncodedNumber_ = frame.number;
    lastEncodedNumber_ = frame.number;
    writePacketsFromEncoder();
    return true;
}

void MovieCapturer::writePacketsFromEncoder() {
    AVPacket* packet = packet_.get();
    while (avcodec_receive_packet(encoder_.get(), packet) == 0) {
        packet->stream_index = stream_->index;
        // Each picture lasts until the next one; the last one a thirtieth of a second.
        packet->duration = 1;
        av_packet_rescale_ts(packet, encoder_->time_base, stream_->time_base);
        const auto size = static_cast<std::uint64_t>(packet->size);
        encoded_.fetch_add(1, std::memory_order_relaxed);
        // Once the file refused bytes nothing more is written to it (writeFailed tells the
        // recording to end); the count still grows with what was encoded.
        if (!ioFailed_.load()) {
            int rc = av_write_frame(output_.get(), packet);
            if (rc < 0) noteWriteFailure("frame write", rc);
            else if (fragmented_) flushWholeFragments();
        }
        bytesWritten_.fetch_add(size, std::memory_order_relaxed);
        av_packet_unref(packet);
    }
}

void MovieCapturer::flushWholeFragments() {
    if (ioFailed_.load()) return;
    // The muxer hands a fragment to the file whole, once the next picture group begins.
    avio_flush(io_.get());
    if (io_->error < 0) {
        noteWriteFailure("write", io_->error);
        return;
    }
    const off_t end = ::lseek(tempFd_.get(), 0, SEEK_CUR);
    if (end <= wholeEnd_) return;
    wholeEnd_ = end;
    const double now = platform::monotonicMilliseconds();
    if (!lastSyncMs_ || now - *lastSyncMs_ >= kSyncIntervalMs) {
        requestSync();
        lastSyncMs_ = now;
    }
}

void MovieCapturer::requestSync() {
    {
        std::lock_guard lock(syncMutex_);
        syncWanted_ = true;
    }
    syncChanged_.notify_one();
    if (syncer_.joinable()) return;
    try {
        syncer_ = std::thread([this] { syncWhenAsked(); });
    } catch (const std::system_error&) {
        // No thread for it: this flush is made here, as the worker's own.
        std::lock_guard lock(syncMutex_);
        syncWanted_ = false;
        ::fdatasync(tempFd_.get());
    }
}

void MovieCapturer::syncWhenAsked() {
    platform::setCurrentThreadName("movie-sync");
    std::unique_lock lock(syncMutex_);
    for (;;) {
        syncChanged_.wait(lock, [this] { return syncWanted_ || syncStop_; });
        if (!syncWanted_) break;
        syncWanted_ = false;
        lock.unlock();
        // A failed flush to the disk shows in the next write; it is not a failure on its own.
        ::fdatasync(tempFd_.get());
        lock.lock();
    }
}

void MovieCapturer::stopSyncer() {
    {
        std::lock_guard lock(syncMutex_);
        syncStop_ = true;
    }
    syncChanged_.notify_all();
    if (syncer_.joinable()) syncer_.join();
}

void MovieCapturer::stopWorker() {
    {
        std::lock_guard lock(queueMutex_);
        stop_ = true;
    }
    queueChanged_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void MovieCapturer::closeOutput() {
    packet_.reset();
    picturePool_.reset();
    otherSizeScratch_ = {};
    if (output_) output_->pb = nullptr;
    output_.reset();
    stream_ = nullptr;
    io_.reset();
    encoder_.reset();
}

MovieSaveResult MovieCapturer::endRecording(const movie_file::NextFreePath& nextFreePath) {
    if (ended_) return MovieSaveResult{};
    stopWorker();
    ended_ = true;

    auto discardTemporaryFile = [this] {
        if (!mTempPath.empty()) ::unlink(mTempPath.c_str());
        tempFd_.reset();
    };
    if (!opened_) {
        stopSyncer();
        discardTemporaryFile();
        return MovieSaveResult{};
    }

    const platform::FFmpegLogSubject subject(mPath);
    // The pictures the encoder still holds complete fragments of their own, which ask for a
    // flush like any others: the syncing thread stops only after them.
    if (avcodec_send_frame(encoder_.get(), nullptr) == 0) writePacketsFromEncoder();
    stopSyncer();
    if (!ioFailed_.load()) {
        int rc = av_write_trailer(output_.get());
        if (rc < 0) noteWriteFailure("trailer write", rc);
        avio_flush(io_.get());
        if (io_->error < 0) noteWriteFailure("write", io_->error);
        if (::fsync(tempFd_.get()) != 0) noteWriteFailure("flush", AVERROR(errno));
    }
    closeOutput();

    if (encoded_.load() == 0) {
        // No picture: a container without frames is no movie.
        discardTemporaryFile();
        return MovieSaveResult{};
    }
    // Nothing below logs a failure: the result carries it, and the caller tells of it once.
    MovieSaveResult result;
    result.cutShort = ioFailed_.load();
    if (result.cutShort) {
        result.failure = failure().value_or("");
        // What was written before the failure plays when the file ends after a whole fragment;
        // a file without one, or an AVI without its index, is no movie and goes.
        if (!fragmented_ || wholeEnd_ <= headerEnd_ || ::ftruncate(tempFd_.get(), wholeEnd_) != 0) {
            discardTemporaryFile();
            result.status = MovieSaveResult::Status::Failed;
            return result;
        }
        ::fdatasync(tempFd_.get());
    }
    std::optional<movie_file::OrdinaryRewrite> rewrite;
    if (fragmented_ && container_) rewrite = movie_file::OrdinaryRewrite{*container_, firstEncodedNumber_};
    const movie_file::MoviePublication published = movie_file::publishMovie(
        tempFd_.get(), mTempPath, mPath, rewrite, nextFreePath);
    tempFd_.reset();
    if (published.result == movie_file::PublishResult::Published) {
        mPath = published.path;
        result.status = MovieSaveResult::Status::Published;
        return result;
    }
    result.status = MovieSaveResult::Status::Failed;
    result.leftoverPath = mTempPath;
    result.failure = result.failure.empty() ? published.failure : result.failure + "; " + published.failure;
    return result;
}
