/*
 * Lists HID devices through hidapi and opens one by an identity taken from sysfs. Since callers
 * keep only the identity, open enumerates afresh, works out the identity of each entry and takes
 * the node that matches now. The report descriptor of that node then gives the lengths and the
 * numbering flag, and the handle uses the flag to put report number 0 in front of unnumbered
 * input. When hid_init fails, the list stays empty and open returns null.
 */
#include "platform/hid/HidapiSystem.h"

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace platform_hid {

namespace {

// Takes each wchar_t as one whole code point, as it is 32 bits wide on Linux. Null gives an empty
// string, and values from 0x110000 up are dropped.
std::string utf8(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) {
        uint32_t c = uint32_t(*text);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// "/dev/hidraw3" -> the sysfs path of the HID device above hidraw3; the node path when
// sysfs has no link for it.
std::string identityOf(const char* nodePath) {
    const char* slash = std::strrchr(nodePath, '/');
    const std::string node = slash ? slash + 1 : nodePath;
    char target[PATH_MAX];
    const std::string link = "/sys/class/hidraw/" + node;
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return nodePath;
    std::string path(target, size_t(n));
    while (path.compare(0, 3, "../") == 0) path.erase(0, 3);
    // The link is relative to its class directory: "../../devices/x/hidraw/hidraw3" has become
    // "devices/x/hidraw/hidraw3" and needs "/sys/" in front.
    if (path.compare(0, 1, "/") != 0) path = "/sys/" + path;
    const std::string tail = "/hidraw/" + node;
    // Cutting "/hidraw/hidraw3" leaves the HID device's own directory, without the node number.
    if (path.size() > tail.size() &&
        path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
        path.erase(path.size() - tail.size());
    return path;
}

// The report descriptor through the hidraw ioctls, else from sysfs (the same bytes; a
// node whose ioctls answer nothing still has it there).
ReportLengths readLengths(const char* nodePath) {
    std::vector<uint8_t> bytes;
    const int fd = ::open(nodePath, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        int size = 0;
        // The size comes first because HIDIOCGRDESC reads the wanted byte count from the structure
        // it fills.
        if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0) {
            hidraw_report_descriptor descriptor{};
            descriptor.size = uint32_t(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
            if (::ioctl(fd, HIDIOCGRDESC, &descriptor) == 0)
                bytes.assign(descriptor.value, descriptor.value + descriptor.size);
        }
        ::close(fd);
    }
    // Reached when the node would not open as well as when an ioctl failed.
    if (bytes.empty()) {
        const char* slash = std::strrchr(nodePath, '/');
        const std::string path = std::string("/sys/class/hidraw/") +
                                 (slash ? slash + 1 : nodePath) + "/device/report_descriptor";
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            uint8_t buffer[HID_MAX_DESCRIPTOR_SIZE];
            const size_t n = std::fread(buffer, 1, sizeof buffer, file);
            std::fclose(file);
            bytes.assign(buffer, buffer + n);
        }
    }
    return reportLengthsFromDescriptor(bytes.data(), bytes.size());
}

// Owns the hid_device from construction on and closes it on destruction.
class HidapiHandle : public HidDeviceHandle {
public:
    HidapiHandle(hid_device* device, ReportLengths lengths) : device_(device), lengths_(lengths) {}
    ~HidapiHandle() override { hid_close(device_); }

    int read(uint8_t* buffer, size_t size, int timeoutMs) override {
        // Room for the report number and at least one byte of data is required.
        if (size < 2) return -1;
        // Unnumbered reports come without their number: put 0 in front.
        const size_t skip = lengths_.numbered ? 0 : 1;
        // An unnumbered 8-byte report read into a 64-byte buffer may fill 63 bytes from buffer[1]
        // on, and 9 is returned.
        const int n = hid_read_timeout(device_, buffer + skip, size - skip, timeoutMs);
        // Time-out (0) and failure (-1) leave before the number is counted, or a time-out would
        // look like a report of length 1.
        if (n <= 0) return n;
        if (skip) buffer[0] = 0;
        return n + int(skip);
    }
    bool write(const uint8_t* report, size_t length) override {
        // A write that took fewer bytes than asked counts as refused.
        return length > 0 && hid_write(device_, report, length) == int(length);
    }
    int inputReportLength() const override { return lengths_.input; }
    int outputReportLength() const override { return lengths_.output; }

private:
    hid_device* device_;
    ReportLengths lengths_;
};

}  // namespace

HidapiSystem::HidapiSystem() {
    initialised_ = hid_init() == 0;
}

HidapiSystem::~HidapiSystem() {
    if (initialised_) hid_exit();
}

std::vector<HidDeviceEntry> HidapiSystem::devices() {
    std::vector<HidDeviceEntry> list;
    if (!initialised_) return list;
    hid_device_info* all = hid_enumerate(0, 0);
    for (hid_device_info* d = all; d; d = d->next)
        list.push_back({utf8(d->product_string), identityOf(d->path)});
    hid_free_enumeration(all);
    return list;
}

std::unique_ptr<HidDeviceHandle> HidapiSystem::open(const std::string& identity) {
    if (!initialised_) return nullptr;
    std::string nodePath;
    hid_device_info* all = hid_enumerate(0, 0);
    // The first node with the identity wins.
    for (hid_device_info* d = all; d; d = d->next)
        if (d->path && identityOf(d->path) == identity) {
            // Copied, since the path belongs to the list freed below.
            nodePath = d->path;
            break;
        }
    hid_free_enumeration(all);
    if (nodePath.empty()) return nullptr;
    hid_device* device = hid_open_path(nodePath.c_str());
    if (!device) return nullptr;
    return std::make_unique<HidapiHandle>(device, readLengths(nodePath.c_str()));
}

}  // namespace platform_hid
