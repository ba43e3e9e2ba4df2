/*
 * Reads a USB device's identity attributes from sysfs and finds the nearest such device above a
 * sysfs folder. It packs the bus and port path into the hex digits that the location ID and the
 * unique ID share.
 */
#include "platform/capture/UsbIdentity.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/capture/KernelSeam.h"
#include "platform/foundation/Files.h"

namespace platform {
namespace {

// Five port levels of four bits each sit below the bus number, which therefore takes bits 20 to
// 27.
constexpr int kPortDigits = 5;   // one hex digit per port, five levels
constexpr unsigned kMaxPort = 15;
constexpr unsigned kMaxBus = 0xff;

}  // namespace

std::optional<std::string> readSysfsAttribute(const std::string& path) {
    auto text = readWholeFile(path, 4096);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ' || text->back() == '\r')) text->pop_back();
    return text;
}

std::uint32_t portPathDigits(int busnum, const std::string& devpath) {
    std::uint32_t bus = busnum < 0 ? 0u : (unsigned(busnum) > kMaxBus ? kMaxBus : unsigned(busnum));
    std::uint32_t digits = bus;
    std::string ports = devpath;
    // Drops a bus prefix up to the first dash.
    if (auto dash = ports.find('-'); dash != std::string::npos) ports = ports.substr(dash + 1);
    int level = 0;
    if (ports != "0" && !ports.empty()) {
        std::size_t start = 0;
        // An empty or non-numeric part counts as port 0, and parts past the fifth are ignored. Bus
        // 1 with devpath "1-2.3" gives 0x1, then 0x12, then 0x123, and three padding shifts make
        // 0x0123000.
        while (start <= ports.size() && level < kPortDigits) {
            std::size_t dot = ports.find('.', start);
            std::string part = ports.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            unsigned port = parseNumber<unsigned>(part, 10).value_or(0);
            digits = (digits << 4) | (port > kMaxPort ? kMaxPort : port);
            ++level;
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
    }
    for (; level < kPortDigits; ++level) digits <<= 4;
    return digits;
}

std::uint32_t usbLocationID(int busnum, const std::string& devpath, std::uint16_t idVendor) {
    // The port digits move up one hex digit, and the vendor's top digit fills the last one:
    // 0x0123000 with vendor 0x1d6b gives 0x01230001.
    return (portPathDigits(busnum, devpath) << 4) | (std::uint32_t(idVendor) >> 12);
}

std::uint32_t usbLocationID(const UsbIdentity& identity) {
    return usbLocationID(identity.busnum, identity.devpath, identity.idVendor);
}

std::string usbUniqueID(const UsbIdentity& identity) {
    char text[32];
    // Seven, four and four hex digits after "0x" make fifteen characters, which fit the buffer.
    std::snprintf(text, sizeof text, "0x%07x%04x%04x", unsigned(portPathDigits(identity.busnum, identity.devpath)),
                  unsigned(identity.idVendor), unsigned(identity.idProduct));
    return text;
}

std::optional<UsbIdentity> readUsbIdentity(const std::string& usbDeviceFolder) {
    const std::filesystem::path folder(usbDeviceFolder);
    auto busnum = readSysfsAttribute((folder / "busnum").string());
    auto devpath = readSysfsAttribute((folder / "devpath").string());
    auto vendor = readSysfsAttribute((folder / "idVendor").string());
    auto product = readSysfsAttribute((folder / "idProduct").string());
    if (!busnum || !devpath || !vendor || !product) return std::nullopt;
    auto bus = parseNumber<int>(*busnum, 10);
    auto vid = parseNumber<std::uint16_t>(*vendor, 16);
    auto pid = parseNumber<std::uint16_t>(*product, 16);
    // busnum is read as decimal and both IDs as hex, so a value with a "0x" prefix is rejected.
    if (!bus || !vid || !pid || devpath->empty()) return std::nullopt;
    UsbIdentity identity;
    identity.busnum = *bus;
    identity.devpath = *devpath;
    identity.idVendor = *vid;
    identity.idProduct = *pid;
    std::error_code error;
    auto canonical = std::filesystem::canonical(folder, error);
    // Falls back to the folder as given when it cannot be resolved.
    identity.sysfsPath = error ? folder.string() : canonical.string();
    return identity;
}

std::optional<UsbIdentity> findUsbParent(const std::string& sysfsDeviceFolder) {
    std::error_code error;
    auto folder = std::filesystem::canonical(sysfsDeviceFolder, error);
    if (error) return std::nullopt;
    // If the sysfs root cannot be resolved, the walk may go all the way up to "/".
    auto root = std::filesystem::canonical(sysfsRoot(), error);
    if (error) root = std::filesystem::path("/");
    // The start folder itself is tried first, and the walk stops before reading the root; the
    // parent check ends it at a path that has no parent.
    while (folder.has_relative_path() && folder != root) {
        if (auto identity = readUsbIdentity(folder.string())) return identity;
        auto parent = folder.parent_path();
        if (parent == folder) break;
        folder = parent;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> locationIDOfUsbDevice(const std::string& usbDeviceFolder) {
    // Reads only the given folder and never walks upwards.
    auto identity = readUsbIdentity(usbDeviceFolder);
    if (!identity) return std::nullopt;
    return usbLocationID(*identity);
}

}  // namespace platform
