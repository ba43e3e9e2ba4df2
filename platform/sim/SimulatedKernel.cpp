#include "platform/sim/SimulatedKernel.h"

#include <cstdlib>
#include <system_error>

#include "platform/capture/Capture.h"
#include "platform/sim/SimKernelInternal.h"

namespace platform::sim {

SimFormat SimFormat::yuyv(std::vector<std::pair<int, int>> sizes) {
    return SimFormat{V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", std::move(sizes)};
}
SimFormat SimFormat::mjpeg(std::vector<std::pair<int, int>> sizes) {
    return SimFormat{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", std::move(sizes)};
}
SimFormat SimFormat::nv12(std::vector<std::pair<int, int>> sizes) {
    return SimFormat{V4L2_PIX_FMT_NV12, "Y/UV 4:2:0", std::move(sizes)};
}

SimulatedCamera::SimulatedCamera(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SimulatedCamera::~SimulatedCamera() = default;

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
    kernel.inject("remove", impl_->node);
    kernel.inject("remove", impl_->metaNode);
}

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

void SimulatedCamera::setPaused(bool paused) {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->paused = paused;
    impl_->kernel->changed.notify_all();
}

int SimulatedCamera::nodeNumber() const { return impl_->node; }
int SimulatedCamera::metadataNodeNumber() const { return impl_->metaNode; }
std::string SimulatedCamera::devicePath() const { return "/dev/video" + std::to_string(impl_->node); }
std::string SimulatedCamera::sysfsUsbDeviceFolder() const { return impl_->usbFolder.string(); }
std::string SimulatedCamera::sysfsInterfaceFolder() const {
    return impl_->usbFolder.empty() ? std::string() : impl_->interfaceFolder.string();
}
const CameraSpec& SimulatedCamera::spec() const { return impl_->spec; }

std::uint64_t SimulatedCamera::pictureCpuNanoseconds() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->pictureCpuNanoseconds;
}

std::uint64_t SimulatedCamera::framesProduced() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->produced;
}

int SimulatedCamera::openFileCount() const {
    std::lock_guard lock(impl_->kernel->mutex);
    int count = 0;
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

SimulatedKernel::SimulatedKernel() : impl_(std::make_shared<Impl>()) {
    char pattern[] = "/tmp/lumetra-sim-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    impl_->tempFolder = made ? fs::path(made) : fs::temp_directory_path() / "lumetra-sim";
    impl_->root = impl_->tempFolder / "sys";
    fs::create_directories(impl_->root / "class" / "video4linux");
    fs::create_directories(impl_->root / "bus" / "usb" / "devices");
}

SimulatedKernel::~SimulatedKernel() {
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
        camera->metaNode = camera->spec.withMetadataNode ? impl_->nextNode++ : -1;
        camera->resetFormat();
        impl_->nodes[camera->node] = Impl::Node{camera, false, camera->spec.name};
        if (camera->metaNode >= 0) impl_->nodes[camera->metaNode] = Impl::Node{camera, true, camera->spec.name};
        impl_->makeCameraTree(*camera);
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
        impl_->makeVideoNodeFolder(impl_->root / "devices" / "virtual" / ("meta" + std::to_string(node)), node, name, 0);
    }
    impl_->inject("add", node);
    return node;
}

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
    if (!impl_->inputSide) impl_->inputSide = makeSimulatedInputSeam(impl_);
    return impl_->inputSide;
}

int SimulatedKernel::openFileCount() const {
    std::lock_guard lock(impl_->mutex);
    return int(impl_->files.size());
}

int SimulatedKernel::mappedBufferCount() const {
    std::lock_guard lock(impl_->mutex);
    int count = 0;
    for (const auto& [address, mapping] : impl_->mappings) count += mapping.count;
    return count;
}

}  // namespace platform::sim

