#pragma once
// The hidapi back end (hidraw): devices are named by the sysfs path of their HID
// device, which stays the same when the device comes back on the same port, where the
// /dev/hidrawN node it gets may change.
#include "platform/hid/HidSystem.h"

namespace platform_hid {

class HidapiSystem : public HidSystem {
public:
    HidapiSystem();
    ~HidapiSystem() override;
    std::vector<HidDeviceEntry> devices() override;
    std::unique_ptr<HidDeviceHandle> open(const std::string& identity) override;

private:
    bool initialised_ = false;
};

}  // namespace platform_hid
