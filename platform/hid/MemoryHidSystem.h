#pragma once
// An in-process HID back end for tests: devices made by the test with their report
// lengths, input reports queued by the test (recorded reports replayed in order) and
// output reports recorded as written.
//
// Any thread.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/hid/HidSystem.h"

namespace platform_hid {

class MemoryHidSystem : public HidSystem {
public:
    // Its index.
    int addDevice(const std::string& product, const std::string& identity, int inputLength,
                  int outputLength);
    std::vector<HidDeviceEntry> devices() override;
    std::unique_ptr<HidDeviceHandle> open(const std::string& identity) override;

    // Queues reports (report number first) for the device's reader.
    void feed(int device, const std::vector<std::vector<uint8_t>>& reports);
    // Waits until the reader has taken every queued report and is waiting for more (so
    // the last one has been handed on); false on timeout.
    bool waitDrained(int device, double timeoutMs);
    std::vector<std::vector<uint8_t>> written(int device);
    int openCount(int device);

    // For the handles' own use.
    int readFrom(int device, uint8_t* buffer, size_t size, int timeoutMs);
    bool writeTo(int device, const uint8_t* report, size_t length);
    void closed(int device);

private:
    struct Device {
        HidDeviceEntry entry;
        int inputLength = 0, outputLength = 0;
        std::deque<std::vector<uint8_t>> pending;
        std::vector<std::vector<uint8_t>> written;
        int open = 0;
        int readersWaiting = 0;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Device> devices_;
};

}  // namespace platform_hid
