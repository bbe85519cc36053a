#pragma once
// HID devices as the controllers see them: the devices present now (product string and
// a stable identity), and an open device that reads one input report with a time-out
// and writes whole output reports.
//
// Report layout: byte 0 is always the report number, 0 for devices that number none,
// so that byte positions in controller patterns hold for both kinds. The lengths count
// that byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform_hid {

struct HidDeviceEntry {
    std::string product;   // the device's product string (UTF-8)
    std::string identity;  // stays the same across replugs into the same port
};

class HidDeviceHandle {
public:
    virtual ~HidDeviceHandle() = default;
    // One input report into buffer (report number first): its length, 0 when none came
    // within timeoutMs, -1 when the device failed (gone).
    virtual int read(uint8_t* buffer, size_t size, int timeoutMs) = 0;
    // One whole output report, report number first; false when refused.
    virtual bool write(const uint8_t* report, size_t length) = 0;
    // The largest input and output report plus the report number byte; 0 when the
    // device has none of that direction.
    virtual int inputReportLength() const = 0;
    virtual int outputReportLength() const = 0;
};

class HidSystem {
public:
    virtual ~HidSystem() = default;
    virtual std::vector<HidDeviceEntry> devices() = 0;
    // Null when no present device has the identity or it cannot be opened.
    virtual std::unique_ptr<HidDeviceHandle> open(const std::string& identity) = 0;
};

// Report lengths from a report descriptor: the largest input and output report in bytes
// plus one for the report number; whether the descriptor numbers its reports.
struct ReportLengths {
    int input = 0;
    int output = 0;
    bool numbered = false;
};
ReportLengths reportLengthsFromDescriptor(const uint8_t* descriptor, size_t size);

// The process-wide back end: unset, the first use makes the hidapi one.
void setHidSystem(std::unique_ptr<HidSystem> system);
HidSystem* hidSystem();

}  // namespace platform_hid
