/*
 * Plays the part of HID hardware in memory: feed queues input reports, and a handle's read takes
 * them out one at a time while its writes are stored for written. Handles hold only the system
 * pointer and a device index, and pass their calls back to the system, where one mutex guards all
 * device state. One condition variable serves both the readers waiting for reports and
 * waitDrained, so changes that matter to either notify everybody. The system must outlive its
 * handles.
 */
#include "platform/hid/MemoryHidSystem.h"

#include <chrono>
#include <cstring>

namespace platform_hid {

namespace {

// Copies the report lengths at opening, so asking for them needs no lock.
class MemoryHandle : public HidDeviceHandle {
public:
    MemoryHandle(MemoryHidSystem* system, int device, int in, int out)
        : system_(system), device_(device), in_(in), out_(out) {}
    // Takes back the count that open added, so openCount follows the handles still alive.
    ~MemoryHandle() override { system_->closed(device_); }
    int read(uint8_t* buffer, size_t size, int timeoutMs) override {
        return system_->readFrom(device_, buffer, size, timeoutMs);
    }
    bool write(const uint8_t* report, size_t length) override {
        return system_->writeTo(device_, report, length);
    }
    int inputReportLength() const override { return in_; }
    int outputReportLength() const override { return out_; }

private:
    MemoryHidSystem* system_;
    int device_, in_, out_;
};

}  // namespace

int MemoryHidSystem::addDevice(const std::string& product, const std::string& identity,
                               int inputLength, int outputLength) {
    std::lock_guard<std::mutex> hold(mutex_);
    Device d;
    d.entry = {product, identity};
    d.inputLength = inputLength;
    d.outputLength = outputLength;
    devices_.push_back(std::move(d));
    // The index is the position in devices_, which only grows, so it stays valid.
    return int(devices_.size()) - 1;
}

std::vector<HidDeviceEntry> MemoryHidSystem::devices() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<HidDeviceEntry> list;
    for (const Device& d : devices_) list.push_back(d.entry);
    return list;
}

std::unique_ptr<HidDeviceHandle> MemoryHidSystem::open(const std::string& identity) {
    std::lock_guard<std::mutex> hold(mutex_);
    // With duplicate identities the first device added is the one opened.
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].entry.identity == identity) {
            ++devices_[i].open;
            return std::make_unique<MemoryHandle>(this, int(i), devices_[i].inputLength,
                                                  devices_[i].outputLength);
        }
    return nullptr;
}

// The index must be one that addDevice returned; it is not checked here.
void MemoryHidSystem::feed(int device, const std::vector<std::vector<uint8_t>>& reports) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& r : reports) devices_[size_t(device)].pending.push_back(r);
    changed_.notify_all();
}

bool MemoryHidSystem::waitDrained(int device, double timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::duration<double, std::milli>(timeoutMs), [&] {
        const Device& d = devices_[size_t(device)];
        // An empty queue alone is not enough: the reader may still be working on the last report.
        // Its next read call shows that it has finished.
        return d.pending.empty() && d.readersWaiting > 0;
    });
}

std::vector<std::vector<uint8_t>> MemoryHidSystem::written(int device) {
    std::lock_guard<std::mutex> hold(mutex_);
    return devices_[size_t(device)].written;
}

int MemoryHidSystem::openCount(int device) {
    std::lock_guard<std::mutex> hold(mutex_);
    return devices_[size_t(device)].open;
}

int MemoryHidSystem::readFrom(int device, uint8_t* buffer, size_t size, int timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    Device& d = devices_[size_t(device)];
    ++d.readersWaiting;
    // Wakes waitDrained, whose condition also depends on the number of waiting readers.
    changed_.notify_all();
    const bool got = changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                       [&] { return !d.pending.empty(); });
    // The count falls and the report leaves the queue under one hold of the mutex, so waitDrained
    // never sees an empty queue with this reader still counted.
    --d.readersWaiting;
    if (!got) return 0;
    std::vector<uint8_t> report = std::move(d.pending.front());
    d.pending.pop_front();
    // A report longer than the buffer is cut to size, and its rest is lost as it has left the
    // queue.
    const size_t n = std::min(size, report.size());
    std::memcpy(buffer, report.data(), n);
    return int(n);
}

bool MemoryHidSystem::writeTo(int device, const uint8_t* report, size_t length) {
    std::lock_guard<std::mutex> hold(mutex_);
    devices_[size_t(device)].written.emplace_back(report, report + length);
    changed_.notify_all();
    return true;
}

void MemoryHidSystem::closed(int device) {
    std::lock_guard<std::mutex> hold(mutex_);
    --devices_[size_t(device)].open;
}

}  // namespace platform_hid
