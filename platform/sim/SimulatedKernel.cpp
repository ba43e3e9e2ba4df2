/*
 * Builds and runs the simulated kernel. SimulatedKernel makes a private temporary folder that
 * holds a fake sysfs tree, registers cameras and metadata-only nodes, and between install and
 * uninstall stands in as the kernel, sysfs-root and input-event seams. SimulatedCamera is a handle
 * on a shared Impl whose state lives under the kernel mutex; its methods plug and unplug the
 * camera, inject faults such as busy, corrupt or error frames and control failures, press the
 * button, and read counters back. Hot-plug events are injected only after the mutex is released.
 * At construction, folders left by earlier runs whose process no longer runs are removed; each
 * folder is identified by an owner file holding a pid and a start time.
 */
#include "platform/sim/SimulatedKernel.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/capture/Capture.h"
#include "platform/foundation/System.h"
#include "platform/sim/SimKernelInternal.h"

namespace platform::sim {

// The factories make formats with discrete sizes only; range stays empty.
SimFormat SimFormat::yuyv(std::vector<std::pair<int, int>> sizes) {
    return SimFormat{V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", std::move(sizes), std::nullopt};
}
SimFormat SimFormat::mjpeg(std::vector<std::pair<int, int>> sizes) {
    return SimFormat{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", std::move(sizes), std::nullopt};
}
SimFormat SimFormat::nv12(std::vector<std::pair<int, int>> sizes) {
    return SimFormat{V4L2_PIX_FMT_NV12, "Y/UV 4:2:0", std::move(sizes), std::nullopt};
}
// MJPEG and NV12 keep their own descriptions. Any other code reuses the YUYV description under its
// own pixel format. The range replaces the discrete size list, which stays empty.
SimFormat SimFormat::ranged(std::uint32_t v4l2PixelFormat, SimSizeRange range) {
    SimFormat format;
    switch (v4l2PixelFormat) {
        case V4L2_PIX_FMT_MJPEG:
            format = mjpeg({});
            break;
        case V4L2_PIX_FMT_NV12:
            format = nv12({});
            break;
        default:
            format = yuyv({});
            format.v4l2PixelFormat = v4l2PixelFormat;
            break;
    }
    format.range = range;
    return format;
}

SimulatedCamera::SimulatedCamera(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SimulatedCamera::~SimulatedCamera() = default;

// Marks the camera unplugged and increments its generation, which ioctl and mmap treat as dead for
// files opened earlier. It also stops the stream, frees the buffers (mapped memory stays alive)
// and removes the sysfs tree. A second call returns early and sends no events.
void SimulatedCamera::unplug() {
    auto& kernel = *impl_->kernel;
    {
        std::lock_guard lock(kernel.mutex);
        if (!impl_->plugged) return;
        impl_->plugged = false;
        ++impl_->generation;
        impl_->stopStreaming();
        impl_->buffers.clear();
        impl_->ownerFd = -1;
        kernel.removeCameraTree(*impl_);
        kernel.changed.notify_all();
    }
    // Remove events are sent after the lock is released.
    kernel.inject("remove", impl_->node);
    kernel.inject("remove", impl_->metaNode);
}

// Brings the camera back on the same node numbers with its format reset and busy and pause
// cleared. Control values and per-control errors in spec are kept, and so are pending frame
// injections.
void SimulatedCamera::replug() {
    auto& kernel = *impl_->kernel;
    {
        std::lock_guard lock(kernel.mutex);
        if (impl_->plugged) return;
        impl_->resetFormat();
        impl_->busy = false;
        impl_->paused = false;
        kernel.makeCameraTree(*impl_);
        impl_->plugged = true;
    }
    kernel.inject("add", impl_->node);
    kernel.inject("add", impl_->metaNode);
}

bool SimulatedCamera::isPlugged() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->plugged;
}

void SimulatedCamera::setBusy(bool busy) {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->busy = busy;
}

void SimulatedCamera::injectCorruptFrame() {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->corruptPending = true;
}

void SimulatedCamera::injectErrorFrame(std::uint32_t missingBytes) {
    std::lock_guard lock(impl_->kernel->mutex);
    // Damages only the next finished frame; damage clears the flag.
    impl_->errorPending = true;
    impl_->errorMissingBytes = missingBytes;
}

void SimulatedCamera::setPaused(bool paused) {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->paused = paused;
    // Notifying changed lets blocked DQBUF calls and poll recompute their waits.
    impl_->kernel->changed.notify_all();
}

int SimulatedCamera::nodeNumber() const { return impl_->node; }
int SimulatedCamera::metadataNodeNumber() const { return impl_->metaNode; }
std::string SimulatedCamera::devicePath() const { return "/dev/video" + std::to_string(impl_->node); }
std::string SimulatedCamera::sysfsUsbDeviceFolder() const { return impl_->usbFolder.string(); }
std::string SimulatedCamera::sysfsInterfaceFolder() const {
    // Empty when the camera has no USB folder.
    return impl_->usbFolder.empty() ? std::string() : impl_->interfaceFolder.string();
}
const CameraSpec& SimulatedCamera::spec() const { return impl_->spec; }

std::uint64_t SimulatedCamera::pictureCpuNanoseconds() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->pictureCpuNanoseconds;
}

bool SimulatedCamera::hadIoctlFrom(std::thread::id thread) const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->ioctlThreads.count(thread) > 0;
}

int SimulatedCamera::ioctlsUnderway() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->ioctlsUnderway;
}

std::uint64_t SimulatedCamera::framesProduced() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->produced;
}

int SimulatedCamera::openFileCount() const {
    std::lock_guard lock(impl_->kernel->mutex);
    int count = 0;
    // Counts files of both the video node and the metadata node, since open gives both the camera
    // pointer.
    for (const auto& [fd, file] : impl_->kernel->files)
        if (file.camera == impl_) ++count;
    return count;
}

int SimulatedCamera::mappedBufferCount() const {
    std::lock_guard lock(impl_->kernel->mutex);
    int count = 0;
    for (const auto& [address, mapping] : impl_->kernel->mappings)
        if (mapping.camera == impl_) count += mapping.count;
    return count;
}

bool SimulatedCamera::isStreaming() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->streaming;
}

std::optional<std::int32_t> SimulatedCamera::controlValue(std::uint32_t id) const {
    std::lock_guard lock(impl_->kernel->mutex);
    for (const auto& control : impl_->spec.controls)
        if (control.id == id) return control.value;
    return std::nullopt;
}

void SimulatedCamera::setControlFailure(int error) {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->controlFailure = error;
}

void SimulatedCamera::setControlError(std::uint32_t id, int error) {
    std::lock_guard lock(impl_->kernel->mutex);
    for (auto& control : impl_->spec.controls)
        if (control.id == id) control.error = error;
}

std::string SimulatedCamera::inputDevicePath() const {
    std::lock_guard lock(impl_->kernel->mutex);
    // The event device takes the video node's number.
    return impl_->inputDevice ? "/dev/input/event" + std::to_string(impl_->node) : std::string();
}

void SimulatedCamera::pressButton() {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->kernel->queueButton(*impl_, 1);
}

void SimulatedCamera::releaseButton() {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->kernel->queueButton(*impl_, 0);
}

std::size_t SimulatedCamera::unreadInputEventCount() const {
    std::lock_guard lock(impl_->kernel->mutex);
    std::size_t count = 0;
    for (const auto& [fd, file] : impl_->kernel->inputFiles)
        if (file.camera == impl_) count += file.events.size();
    return count;
}

void SimulatedCamera::setInputAccessDenied(bool denied) {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->inputAccessDenied = denied;
}

int SimulatedCamera::openInputFileCount() const {
    std::lock_guard lock(impl_->kernel->mutex);
    int count = 0;
    for (const auto& [fd, file] : impl_->kernel->inputFiles)
        if (file.camera == impl_) ++count;
    return count;
}

namespace {

constexpr const char* kTempFolderPrefix = "lumetra-sim-";
// The file in each temporary folder that names the process using it: "<pid> <start time>".
constexpr const char* kOwnerFile = "owner";
// A folder without its owner file is being made right now, unless it is older than this (then
// it was left by a run that could not write one).
constexpr auto kOwnerlessFolderAge = std::chrono::hours(1);

// The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat), which
// tells a live process from a later one that got the same number; absent when none runs.
std::optional<unsigned long long> processStartTime(long pid) {
    // Returns nothing when the process is gone and the file cannot be read.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name in parentheses may contain spaces or ')', so the fields are parsed after
    // the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Fields 3 to 21 come first.
    for (int index = 3; index <= 21; ++index) fields >> field;
    unsigned long long start = 0;
    if (!(fields >> start)) return std::nullopt;
    return start;
}

std::string ownerText() {
    const long pid = long(::getpid());
    // The start time falls back to 0 when /proc cannot be read.
    return std::to_string(pid) + " " + std::to_string(processStartTime(pid).value_or(0));
}

// Whether the process named in a folder's owner file still runs.
bool ownerIsAlive(const fs::path& folder) {
    std::ifstream in(folder / kOwnerFile);
    long pid = 0;
    unsigned long long start = 0;
    // A missing or malformed owner file counts as a dead owner, so the folder is removed.
    if (!(in >> pid >> start) || pid <= 0) return false;
    const auto running = processStartTime(pid);
    // A live pid with another start time is a later process that got the same number, so the owner
    // counts as dead.
    return running && *running == start;
}

// Removes the temporary folders of earlier runs that ended without removing theirs (killed,
// crashed): those whose process no longer runs. Folders of live processes are left alone.
void removeAbandonedTempFolders(const fs::path& parent) {
    std::error_code error;
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Anything that lacks the prefix, is not a directory, or is a symlink is skipped.
        if (name.rfind(kTempFolderPrefix, 0) != 0 || !entry->is_directory(error) || entry->is_symlink(error)) continue;
        std::error_code statError;
        if (!fs::exists(entry->path() / kOwnerFile, statError)) {
            const auto written = fs::last_write_time(entry->path(), statError);
            // An ownerless folder younger than an hour may belong to a process between mkdtemp and
            // writing its owner file, so it is left; so is one whose time cannot be read.
            if (statError || fs::file_time_type::clock::now() - written < kOwnerlessFolderAge) continue;
        } else if (ownerIsAlive(entry->path())) {
            continue;
        }
        std::error_code removeError;
        fs::remove_all(entry->path(), removeError);
    }
}

}  // namespace

SimulatedKernel::SimulatedKernel() : impl_(std::make_shared<Impl>()) {
    // $TMPDIR when set, as every temporary file of the program.
    std::error_code error;
    fs::path parent = fs::temp_directory_path(error);
    // Falls back to /tmp when no temporary directory can be found.
    if (error) parent = "/tmp";
    removeAbandonedTempFolders(parent);
    std::string pattern = (parent / (std::string(kTempFolderPrefix) + "XXXXXX")).string();
    // mkdtemp replaces the Xs with unique characters and creates the folder; on failure a folder
    // named after the pid is used instead.
    if (::mkdtemp(pattern.data())) {
        impl_->tempFolder = pattern;
    } else {
        systemLog("simulated kernel: cannot make a folder in %s: %s", parent.c_str(), std::strerror(errno));
        impl_->tempFolder = parent / (kTempFolderPrefix + std::to_string(::getpid()));
    }
    // Written right away, so the cleanup in later runs sees this folder as live.
    writeAttribute(impl_->tempFolder / kOwnerFile, ownerText());
    impl_->root = impl_->tempFolder / "sys";
    fs::create_directories(impl_->root / "class" / "video4linux");
    fs::create_directories(impl_->root / "bus" / "usb" / "devices");
}

SimulatedKernel::~SimulatedKernel() {
    // Uninstalls first so that no seam still points at the tree while it is removed.
    uninstall();
    std::error_code error;
    fs::remove_all(impl_->tempFolder, error);
}

SimulatedCamera& SimulatedKernel::addCamera(CameraSpec spec) {
    auto camera = std::make_shared<SimulatedCamera::Impl>();
    camera->spec = std::move(spec);
    camera->kernel = impl_.get();
    {
        std::lock_guard lock(impl_->mutex);
        camera->node = impl_->nextNode++;
        // Nodes are numbered in sequence, and a metadata node takes the number after the video
        // node: video N, metadata N+1.
        camera->metaNode = camera->spec.withMetadataNode ? impl_->nextNode++ : -1;
        camera->resetFormat();
        impl_->nodes[camera->node] = Impl::Node{camera, false, camera->spec.name};
        if (camera->metaNode >= 0) impl_->nodes[camera->metaNode] = Impl::Node{camera, true, camera->spec.name};
        impl_->makeCameraTree(*camera);
        // The returned reference stays valid as more cameras are added, because the vector holds
        // unique_ptrs.
        impl_->cameras.push_back(std::make_unique<SimulatedCamera>(camera));
    }
    impl_->inject("add", camera->node);
    impl_->inject("add", camera->metaNode);
    return *impl_->cameras.back();
}

int SimulatedKernel::addMetadataOnlyNode(const std::string& name) {
    int node;
    {
        std::lock_guard lock(impl_->mutex);
        node = impl_->nextNode++;
        impl_->nodes[node] = Impl::Node{nullptr, true, name};
        // A metadata-only node has no camera; its folder goes under devices/virtual.
        impl_->makeVideoNodeFolder(impl_->root / "devices" / "virtual" / ("meta" + std::to_string(node)), node, name, 0);
    }
    impl_->inject("add", node);
    return node;
}

// Saves the seams it replaces so uninstall can restore them; a second call does nothing. The input
// seam is made once and shared with inputSeam().
void SimulatedKernel::install() {
    if (impl_->installed) return;
    impl_->previousSeam = setKernelSeam(impl_);
    impl_->previousRoot = setSysfsRoot(impl_->root.string());
    if (!impl_->inputSide) impl_->inputSide = makeSimulatedInputSeam(impl_);
    impl_->previousInputSeam = setInputEventSeam(impl_->inputSide);
    impl_->routeHotPlugEvents(true);
    impl_->installed = true;
}

void SimulatedKernel::uninstall() {
    if (!impl_->installed) return;
    // Restores every seam saved by install and drops the references to them.
    setKernelSeam(impl_->previousSeam);
    setSysfsRoot(impl_->previousRoot);
    impl_->routeHotPlugEvents(false);
    setInputEventSeam(impl_->previousInputSeam);
    impl_->previousInputSeam.reset();
    impl_->previousSeam.reset();
    impl_->installed = false;
}

bool SimulatedKernel::isInstalled() const { return impl_->installed; }
std::string SimulatedKernel::sysfsRoot() const { return impl_->root.string(); }
std::shared_ptr<KernelSeam> SimulatedKernel::seam() const { return impl_; }
std::shared_ptr<InputEventSeam> SimulatedKernel::inputSeam() const {
    // Made on first use, whether from here or from install.
    if (!impl_->inputSide) impl_->inputSide = makeSimulatedInputSeam(impl_);
    return impl_->inputSide;
}

int SimulatedKernel::openFileCount() const {
    std::lock_guard lock(impl_->mutex);
    return int(impl_->files.size());
}

int SimulatedKernel::timesOpened(int node) const {
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->opensByNode.find(node);
    // The count includes opens that failed.
    return found == impl_->opensByNode.end() ? 0 : found->second;
}

int SimulatedKernel::mappedBufferCount() const {
    std::lock_guard lock(impl_->mutex);
    int count = 0;
    for (const auto& [address, mapping] : impl_->mappings) count += mapping.count;
    return count;
}

}  // namespace platform::sim

