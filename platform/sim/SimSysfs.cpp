// The simulated sysfs tree: a USB camera's device folder with its raw descriptors, interface
// and endpoint folders, the video nodes' class entries and the button's input device folder.
#include <cstdint>
#include <system_error>

#include "platform/sim/SimKernelInternal.h"

namespace platform::sim {
namespace {

// --- USB descriptors --------------------------------------------------------------------------

void put16(std::vector<std::uint8_t>& bytes, unsigned value) {
    // Little-endian, low byte first: 0x1234 appends 0x34 then 0x12; put32 does the same with four
    // bytes.
    bytes.push_back(std::uint8_t(value));
    bytes.push_back(std::uint8_t(value >> 8));
}
void put32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(value >> (8 * i)));
}
void patch16(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t value) {
    // Overwrites two bytes already in place, low byte first, for length fields known only once the
    // bytes after them are appended.
    bytes[at] = std::uint8_t(value);
    bytes[at + 1] = std::uint8_t(value >> 8);
}

std::vector<std::uint8_t> deviceDescriptor(const CameraSpec& spec) {
    // Eight leading bytes, the two 16-bit ids and six trailing bytes make up the 18 bytes its
    // first byte states.
    std::vector<std::uint8_t> d{18, 1, 0x00, 0x02, 0xef, 0x02, 0x01, 64};
    put16(d, spec.vid);
    put16(d, spec.pid);
    d.insert(d.end(), {0x00, 0x01, 1, 2, 0, 1});
    return d;
}

// A video-class configuration: one video-control interface (camera terminal 1, processing unit
// 3, output terminal 4) with the camera's control endpoints, one video-streaming interface with
// the camera's formats, and an alternate setting with an isochronous endpoint.
std::vector<std::uint8_t> buildConfigurationDescriptor(const CameraSpec& spec) {
    constexpr std::uint32_t kInterval = 333333;  // 30 frames a second, in 100 ns
    std::vector<std::uint8_t> d{9, 2, 0, 0, 2, 1, 0, 0x80, 250};
    d.insert(d.end(), {8, 0x0b, 0, 2, 14, 3, 0, 0});
    // The endpoint count is the size of spec.controlEndpoints, cut to 8 bits.
    d.insert(d.end(), {9, 4, 0, 0, std::uint8_t(spec.controlEndpoints.size()), 14, 1, 0, 0});
    const std::size_t vcHeader = d.size();
    d.insert(d.end(), {13, 0x24, 1, 0x00, 0x01, 0, 0});
    put32(d, 48000000);
    d.insert(d.end(), {1, 1});
    d.insert(d.end(), {18, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0a, 0, 0});
    d.insert(d.end(), {11, 0x24, 5, 3, 1, 0, 0, 2, 0xdb, 0x00, 0});
    d.insert(d.end(), {9, 0x24, 3, 4, 0x01, 0x01, 0, 3, 0});
    // Stores the byte count from vcHeader to here at vcHeader + 5; the endpoint records appended
    // next fall outside it.
    patch16(d, vcHeader + 5, d.size() - vcHeader);
    for (const auto& endpoint : spec.controlEndpoints) {
        d.insert(d.end(), {7, 5, endpoint.address, endpoint.attributes});
        put16(d, endpoint.maxPacketSize);
        d.push_back(endpoint.interval);
        // An endpoint whose low two attribute bits are 3 gets an extra 5-byte record after it.
        // makeCameraTree tests the same bits, on an in-direction address, to give the camera a
        // button input device.
        if ((endpoint.attributes & 3) == 3) {
            d.insert(d.end(), {5, 0x25, 3});
            put16(d, endpoint.maxPacketSize);
        }
    }
    d.insert(d.end(), {9, 4, 1, 0, 0, 14, 2, 0, 0});
    // Only these four formats are described, and format indices count only them: YUYV, UYVY, MJPEG
    // gives YUYV index 1 and MJPEG index 2.
    std::vector<const SimFormat*> described;
    for (const auto& format : spec.formats) {
        switch (format.v4l2PixelFormat) {
            case V4L2_PIX_FMT_YUYV:
            case V4L2_PIX_FMT_NV12:
            case V4L2_PIX_FMT_MJPEG:
            case V4L2_PIX_FMT_JPEG:
                described.push_back(&format);
                break;
            default:
                break;
        }
    }
    const std::size_t inputHeader = d.size();
    // The header's first byte is 13 plus the format count, and the zeros appended next make it
    // that long: two formats give 15 bytes.
    d.insert(d.end(), {std::uint8_t(13 + described.size()), 0x24, 1, std::uint8_t(described.size()), 0, 0, 0x81, 0, 4,
                       0, std::uint8_t(spec.triggerSupport ? 1 : 0), 0, 1});
    d.insert(d.end(), described.size(), 0);
    std::uint8_t formatIndex = 0;
    for (const SimFormat* format : described) {
        ++formatIndex;
        // The frame count comes from the size list, so a format given only as a range yields no
        // frame records.
        const std::uint8_t frames = std::uint8_t(format->sizes.size());
        std::uint8_t frameSubtype = 7;
        if (isCompressed(format->v4l2PixelFormat)) {
            d.insert(d.end(), {11, 0x24, 6, formatIndex, frames, 1, 1, 0, 0, 0, 0});
        } else {
            const bool nv12 = format->v4l2PixelFormat == V4L2_PIX_FMT_NV12;
            d.insert(d.end(), {27, 0x24, 4, formatIndex, frames});
            // The block opens with the letters Y,U,Y,2 or N,V,1,2 for the format, and the bytes
            // after them are the same for both.
            d.insert(d.end(), {std::uint8_t(nv12 ? 'N' : 'Y'), std::uint8_t(nv12 ? 'V' : 'U'),
                               std::uint8_t(nv12 ? '1' : 'Y'), std::uint8_t('2'), 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0,
                               0x38, 0x9b, 0x71});
            d.insert(d.end(), {std::uint8_t(nv12 ? 12 : 16), 1, 0, 0, 0, 0});
            frameSubtype = 5;
        }
        std::uint8_t frameIndex = 0;
        for (const auto& [width, height] : format->sizes) {
            // Two bytes a pixel for every format, compressed ones included: 640 x 480 gives
            // 614400, and the two rates written next are that times 8 * 5 and 8 * 30.
            const std::uint32_t bytes = std::uint32_t(width) * std::uint32_t(height) * 2;
            d.insert(d.end(), {30, 0x24, frameSubtype, ++frameIndex, 0});
            put16(d, unsigned(width));
            put16(d, unsigned(height));
            put32(d, bytes * 8 * 5);
            put32(d, bytes * 8 * 30);
            put32(d, bytes);
            put32(d, kInterval);
            d.push_back(1);
            put32(d, kInterval);
        }
    }
    // The count covers the streaming header and every format and frame record after it.
    patch16(d, inputHeader + 4, d.size() - inputHeader);
    // Alternate setting 1 carries the streaming endpoint; interfacesOf skips it, so with a built
    // descriptor sysfs lists no endpoint for the streaming interface.
    d.insert(d.end(), {9, 4, 1, 1, 1, 14, 2, 0, 0});
    d.insert(d.end(), {7, 5, 0x81, 0x05, 0x00, 0x04, 1});
    // Written last, once every byte is in; interfacesOf reads this total back from bytes 2 and 3.
    patch16(d, 2, d.size());
    return d;
}

struct DescribedInterface {
    unsigned number = 0, cls = 0, subclass = 0, protocol = 0;
    std::vector<SimEndpoint> endpoints;
};

// The interfaces of a configuration descriptor at alternate setting 0, with their endpoints.
std::vector<DescribedInterface> interfacesOf(const std::vector<std::uint8_t>& d) {
    std::vector<DescribedInterface> interfaces;
    DescribedInterface* current = nullptr;
    // The walk ends at the smaller of the stated total and the real size. It also stops at any
    // record shorter than 2 bytes or running past that end, so truncated bytes end it early.
    const std::size_t total = d.size() >= 4 ? std::min<std::size_t>(d.size(), d[2] | (d[3] << 8)) : 0;
    for (std::size_t at = 0; at + 2 <= total && d[at] >= 2 && at + d[at] <= total; at += d[at]) {
        const std::uint8_t length = d[at];
        // Type 4 records open an interface, and type 5 records add endpoints to the one that is
        // open.
        if (d[at + 1] == 4 && length >= 9) {
            current = nullptr;
            // current is cleared first, so the endpoints of a skipped alternate setting are
            // dropped too.
            if (d[at + 3] != 0) continue;  // alternate settings other than 0
            interfaces.push_back({d[at + 2], d[at + 5], d[at + 6], d[at + 7], {}});
            current = &interfaces.back();
        } else if (d[at + 1] == 5 && length >= 7 && current) {
            current->endpoints.push_back(
                SimEndpoint{d[at + 2], d[at + 3], std::uint16_t(d[at + 4] | (d[at + 5] << 8)), d[at + 6]});
        }
    }
    return interfaces;
}

}  // namespace

void SimulatedKernel::Impl::makeVideoNodeFolder(const fs::path& parent, int node, const std::string& name, int index) {
    // Node 2 gives the kernel name "video2" and the dev entry "81:2".
    const std::string kernelName = "video" + std::to_string(node);
    const fs::path folder = parent / "video4linux" / kernelName;
    fs::create_directories(folder);
    writeAttribute(folder / "name", name);
    writeAttribute(folder / "index", std::to_string(index));
    writeAttribute(folder / "dev", "81:" + std::to_string(node));
    writeAttribute(folder / "uevent", "MAJOR=81\nMINOR=" + std::to_string(node) + "\nDEVNAME=" + kernelName);
    std::error_code error;
    fs::create_symlink(parent, folder / "device", error);
    fs::create_directories(root / "class" / "video4linux");
    // A stale class entry is removed first, since create_symlink does not replace an existing
    // link, so a camera reusing a node number links to its new folder.
    fs::remove(root / "class" / "video4linux" / kernelName, error);
    fs::create_symlink(folder, root / "class" / "video4linux" / kernelName, error);
}

void SimulatedKernel::Impl::makeCameraTree(SimulatedCamera::Impl& camera) {
    const CameraSpec& spec = camera.spec;
    // Without a devpath the camera hangs under a platform folder named by its node, and no USB
    // folder, descriptors or bus link is made.
    if (spec.devpath.empty()) {
        camera.usbFolder.clear();
        camera.topFolder = root / "devices" / "platform" / ("simcam." + std::to_string(camera.node));
        camera.interfaceFolder = camera.topFolder;
        fs::create_directories(camera.topFolder);
        writeAttribute(camera.topFolder / "modalias", "platform:simcam");
    } else {
        const std::string ports = portsOf(spec.devpath);
        // busnum 1 with devpath "1-2.3" or "2.3" gives "1-2.3", and its interface folders are
        // "1-2.3:1.0" and so on.
        const std::string usbName = std::to_string(spec.busnum) + "-" + ports;
        camera.usbFolder = root / "devices" / "pci0000:00" / "0000:00:14.0" / ("usb" + std::to_string(spec.busnum)) / usbName;
        camera.topFolder = camera.usbFolder;
        fs::create_directories(camera.usbFolder);
        writeAttribute(camera.usbFolder / "busnum", std::to_string(spec.busnum));
        writeAttribute(camera.usbFolder / "devpath", ports);
        writeAttribute(camera.usbFolder / "idVendor", hex4(spec.vid));
        writeAttribute(camera.usbFolder / "idProduct", hex4(spec.pid));
        writeAttribute(camera.usbFolder / "product", spec.name);
        writeAttribute(camera.usbFolder / "speed", "480");
        writeAttribute(camera.usbFolder / "bNumConfigurations", "1");
        // The raw descriptors, and one folder per interface with its endpoints, as the USB core
        // shows them; the driver hangs its video nodes and button input device below the first
        // video-control interface.
        const std::vector<std::uint8_t> configuration =
            spec.configurationDescriptor.empty() ? buildConfigurationDescriptor(spec) : spec.configurationDescriptor;
        // The descriptors file holds the device descriptor followed by the configuration bytes,
        // whether taken from spec or built.
        std::vector<std::uint8_t> raw = deviceDescriptor(spec);
        raw.insert(raw.end(), configuration.begin(), configuration.end());
        {
            std::ofstream out(camera.usbFolder / "descriptors", std::ios::binary);
            out.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
        }
        auto interfaces = interfacesOf(configuration);
        const DescribedInterface* control = nullptr;
        for (const auto& interface : interfaces)
            if (interface.cls == 14 && interface.subclass == 1 && !control) control = &interface;
        // If no interface has class 14 and subclass 1, interface 0 is added as one, so a folder
        // for it always exists.
        if (!control) interfaces.insert(interfaces.begin(), DescribedInterface{0, 14, 1, 0, {}});
        for (const auto& interface : interfaces) {
            const fs::path folder = camera.usbFolder / (usbName + ":1." + std::to_string(interface.number));
            fs::create_directories(folder);
            writeAttribute(folder / "bInterfaceNumber", hex2(interface.number));
            writeAttribute(folder / "bInterfaceClass", hex2(interface.cls));
            writeAttribute(folder / "bInterfaceSubClass", hex2(interface.subclass));
            writeAttribute(folder / "bInterfaceProtocol", hex2(interface.protocol));
            writeAttribute(folder / "bAlternateSetting", " 0");
            writeAttribute(folder / "bNumEndpoints", hex2(unsigned(interface.endpoints.size())));
            for (const auto& endpoint : interface.endpoints) {
                const fs::path ep = folder / ("ep_" + hex2(endpoint.address));
                fs::create_directories(ep);
                writeAttribute(ep / "bEndpointAddress", hex2(endpoint.address));
                writeAttribute(ep / "bmAttributes", hex2(endpoint.attributes));
                writeAttribute(ep / "wMaxPacketSize", hex4(endpoint.maxPacketSize));
                writeAttribute(ep / "bInterval", hex2(endpoint.interval));
                writeAttribute(ep / "direction", (endpoint.address & 0x80) ? "in" : "out");
            }
        }
        // Searched again because the insert moves the vector's elements and would leave the first
        // pointer dangling. After the insert a match always exists, so control is not null below.
        control = nullptr;
        for (const auto& interface : interfaces)
            if (interface.cls == 14 && interface.subclass == 1 && !control) control = &interface;
        camera.interfaceFolder = camera.usbFolder / (usbName + ":1." + std::to_string(control->number));
        camera.inputDevice = false;
        for (const auto& endpoint : control->endpoints)
            if ((endpoint.address & 0x80) && (endpoint.attributes & 3) == 3) camera.inputDevice = true;
        if (camera.inputDevice) {
            // Named by the camera's video node: node 2 gives input2/event2 with dev "13:66". The
            // input seam's open finds it as "/dev/input/event2" through the same node number.
            const std::string number = std::to_string(camera.node);
            const fs::path input = camera.interfaceFolder / "input" / ("input" + number);
            fs::create_directories(input / ("event" + number));
            writeAttribute(input / "name", spec.name);
            writeAttribute(input / "phys", "usb-0000:00:14.0-" + ports + "/button");
            writeAttribute(input / ("event" + number) / "dev", "13:" + std::to_string(64 + camera.node));
        }
        fs::create_directories(root / "bus" / "usb" / "devices");
        std::error_code error;
        // A stale link is removed first, as for the class entry.
        fs::remove(root / "bus" / "usb" / "devices" / usbName, error);
        fs::create_symlink(camera.usbFolder, root / "bus" / "usb" / "devices" / usbName, error);
    }
    // The video node is index 0 and the metadata node, when there is one, index 1, both below
    // interfaceFolder.
    makeVideoNodeFolder(camera.interfaceFolder, camera.node, spec.name, 0);
    if (camera.metaNode >= 0) makeVideoNodeFolder(camera.interfaceFolder, camera.metaNode, spec.name, 1);
}

void SimulatedKernel::Impl::removeCameraTree(SimulatedCamera::Impl& camera) {
    std::error_code error;
    // Error-code overloads pass over entries already gone. The bus link is named by the last part
    // of usbFolder, which is usbName, and is skipped for a platform camera.
    fs::remove(root / "class" / "video4linux" / ("video" + std::to_string(camera.node)), error);
    if (camera.metaNode >= 0) fs::remove(root / "class" / "video4linux" / ("video" + std::to_string(camera.metaNode)), error);
    if (!camera.usbFolder.empty()) fs::remove(root / "bus" / "usb" / "devices" / camera.usbFolder.filename(), error);
    // Removing topFolder also takes the interface, video4linux and input folders below it.
    fs::remove_all(camera.topFolder, error);
}

}  // namespace platform::sim
