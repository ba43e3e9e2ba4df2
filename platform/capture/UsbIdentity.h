// The USB identity of a device from sysfs, and the location ID and unique ID made from it.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// One sysfs attribute file (at most 4 KiB) with its trailing newlines, spaces and carriage
// returns taken off; absent when the file cannot be read.
std::optional<std::string> readSysfsAttribute(const std::string& path);

// The whole of text as a number in base (no sign for unsigned types, no "0x", no spaces);
// absent when text is empty, holds anything else or the number does not fit in T.
template <typename T>
std::optional<T> parseNumber(std::string_view text, int base) {
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// What sysfs tells of one USB device (a folder such as <sysfs>/bus/usb/devices/1-2.3).
struct UsbIdentity {
    int busnum = 0;
    std::string devpath;  // the port path below the root hub: "2.3" ("0" for a root hub)
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::string sysfsPath;  // the USB device's folder (symbolic links resolved)
};

// Seven hex digits packing the port path: the bus number in the first two (clamped to 0xff),
// then one digit per port (ports above 15 count as 15), at most five ports (levels past five
// dropped), zeros after the last port. Bus 1, ports 2.3 give 0x0102300. devpath may carry the
// bus prefix ("1-2.3") or not ("2.3"); "0" is the root hub (no ports).
std::uint32_t portPathDigits(int busnum, const std::string& devpath);

// The 32-bit location ID: the seven port digits followed by the vendor ID's first hex digit,
// which is what "0x%8x" reads from the unique ID.
std::uint32_t usbLocationID(int busnum, const std::string& devpath, std::uint16_t idVendor);
std::uint32_t usbLocationID(const UsbIdentity& identity);

// "0x" + the seven port digits + vendor ID + product ID, four lower-case hex digits each.
std::string usbUniqueID(const UsbIdentity& identity);

// Reads busnum, devpath, idVendor and idProduct from a USB device's sysfs folder. Absent
// (no log line) when one of them is missing or malformed.
std::optional<UsbIdentity> readUsbIdentity(const std::string& usbDeviceFolder);

// The USB device above a sysfs device folder: walks up from the folder (symbolic links
// resolved) until a folder that reads as a USB device (it has busnum, devpath, idVendor and
// idProduct). Absent for a device without a USB parent.
std::optional<UsbIdentity> findUsbParent(const std::string& sysfsDeviceFolder);

// The USB location ID of a USB device's sysfs folder; absent when the folder is not one.
std::optional<std::uint32_t> locationIDOfUsbDevice(const std::string& usbDeviceFolder);

}  // namespace platform
