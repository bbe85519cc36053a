#pragma once
// The low-latency driver interface the ASIO device is written against, in our own
// names: a list of installed drivers, and a driver that reports channels, sizes and a
// rate, creates one double buffer per used channel and calls the host back on its own
// thread to process one half while it plays the other. The callbacks carry no context
// pointer, so a host that serves several drivers at once needs one set per driver.
//
// On Linux the drivers are JACK servers (JackDriver.h); tests use an in-process fake.
#include <cstdint>
#include <memory>
#include <string>

namespace platform_audio {

// Sample layouts a driver can report per channel; the numbers are the ones drivers
// report and settings pages show.
enum AsioSampleType : int32_t {
    kAsioInt16MSB = 0,
    kAsioInt24MSB = 1,
    kAsioInt32MSB = 2,
    kAsioFloat32MSB = 3,
    kAsioFloat64MSB = 4,
    kAsioInt16LSB = 16,
    kAsioInt24LSB = 17,  // packed three bytes
    kAsioInt32LSB = 18,
    kAsioFloat32LSB = 19,
    kAsioFloat64LSB = 20,
    kAsioInt32LSB24 = 27,  // 24 valid bits in a 32-bit word
};

enum class AsioResult {
    Ok,
    NotPresent,           // no hardware, or the call has no counterpart
    HardwareMalfunction,  // the server or device stopped working
    InvalidParameter,
    InvalidMode,  // e.g. a buffer size or rate the driver cannot take
    NoClock,
    NoMemory,
};

struct AsioBufferInfo {
    bool isInput = false;
    int32_t channel = 0;
    void* buffers[2] = {nullptr, nullptr};  // the two halves, filled by createBuffers
};

struct AsioChannelInfo {
    int32_t channel = 0;   // set by the caller
    bool isInput = false;  // set by the caller
    bool isActive = false;
    int32_t group = 0;
    int32_t type = 0;  // AsioSampleType
    char name[32] = {};
};

// The time record handed to the buffer switch (sample position and system time in ns).
struct AsioTimeInfo {
    double speed = 0;
    int64_t systemTime = 0;
    int64_t samplePosition = 0;
    double sampleRate = 0;
    uint32_t flags = 0;  // 1 system time valid, 2 sample position valid
    char reserved[112] = {};
};

// Message selectors a driver sends to the host.
enum AsioMessageSelector : int32_t {
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8,
};

// Called on the driver's thread. No context pointer: the host tells its devices apart
// by which set the driver was given.
struct AsioCallbacks {
    void (*bufferSwitch)(int32_t half, bool directProcess) = nullptr;
    void (*sampleRateDidChange)(double rate) = nullptr;
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt) = nullptr;
    AsioTimeInfo* (*bufferSwitchTimeInfo)(AsioTimeInfo* time, int32_t half,
                                          bool directProcess) = nullptr;
};

class AsioDriver {
public:
    virtual ~AsioDriver() = default;
    // systemHandle: a window for the driver's dialogs (none here). False: the error
    // message says why.
    virtual bool init(void* systemHandle) = 0;
    virtual std::string getDriverName() = 0;
    virtual int32_t getDriverVersion() = 0;
    virtual std::string getErrorMessage() = 0;
    // A call into the driver's server did not come back within the driver's bound: the
    // server may only be slow, and a later open may succeed.
    virtual bool didNotAnswer() { return false; }

    virtual AsioResult getChannels(int32_t& inputs, int32_t& outputs) = 0;
    virtual AsioResult getBufferSize(int32_t& minimum, int32_t& maximum, int32_t& preferred,
                                     int32_t& granularity) = 0;
    virtual AsioResult canSampleRate(double rate) = 0;
    virtual AsioResult getSampleRate(double& rate) = 0;
    virtual AsioResult setSampleRate(double rate) = 0;
    virtual AsioResult outputReady() = 0;
    // Creates the halves of every listed channel (inputs and outputs in one list) and
    // keeps the callbacks, which stay valid until disposeBuffers.
    virtual AsioResult createBuffers(AsioBufferInfo* infos, int32_t count, int32_t frames,
                                     const AsioCallbacks* callbacks) = 0;
    virtual AsioResult disposeBuffers() = 0;
    virtual AsioResult getChannelInfo(AsioChannelInfo& info) = 0;
    virtual AsioResult getLatencies(int32_t& input, int32_t& output) = 0;
    virtual AsioResult start() = 0;
    virtual AsioResult stop() = 0;
    // Driver thread, inside the buffer switch.
    virtual AsioResult getSamplePosition(int64_t& position, int64_t& systemTimeNs) = 0;
    // NotPresent when the driver has no settings dialog of its own.
    virtual AsioResult controlPanel() = 0;
};

// The installed drivers by registered name.
class AsioDriverList {
public:
    virtual ~AsioDriverList() = default;
    // Looks for drivers again (servers come and go while the program runs).
    virtual void refresh() {}
    virtual int count() = 0;
    virtual std::string name(int index) = 0;
    // A driver object for the index-th name, not yet initialised; null when it cannot
    // be loaded.
    virtual std::unique_ptr<AsioDriver> load(int index) = 0;
};

}  // namespace platform_audio
