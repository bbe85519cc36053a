#include "platform/audio/JackDriver.h"

#include <dirent.h>
#include <jack/jack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's dynamic annotation: races on these bytes alone are not reported.
extern "C" void AnnotateBenignRaceSized(const char* file, int line, const volatile void* mem,
                                        unsigned long size, const char* description);
#endif

namespace platform_audio {

void markPortBuffer(const void* buffer, size_t bytes) {
#if defined(__SANITIZE_THREAD__)
    // Only the buffer's own bytes: a happens-before on it would order everything the two
    // clients' threads touch, and hide a race of ours on other memory.
    AnnotateBenignRaceSized(__FILE__, __LINE__, buffer, bytes, "JACK port buffer");
#else
    (void)buffer;
    (void)bytes;
#endif
}

namespace {

// Why jack_client_open failed, in words a settings page can show.
std::string describeOpenStatus(jack_status_t status, const std::string& server) {
    if (status & JackServerFailed) return "cannot connect to the JACK server \"" + server + "\"";
    if (status & JackServerError) return "the JACK server \"" + server + "\" reported an error";
    if (status & JackVersionError) return "the JACK server speaks another protocol version";
    if (status & JackNameNotUnique) return "the client name is taken";
    if (status & JackInitFailure) return "the JACK client could not be initialised";
    if (status & JackShmFailure) return "JACK shared memory is not accessible";
    return "the JACK server \"" + server + "\" refused the client";
}

int32_t parseVersion(const char* text) {
    int major = 0, minor = 0, micro = 0;
    if (!text || std::sscanf(text, "%d.%d.%d", &major, &minor, &micro) < 1) return 0;
    return major * 10000 + minor * 100 + micro;
}

class JackDriver : public AsioDriver {
public:
    JackDriver(std::string server, std::string clientName, void (*threadInit)())
        : server_(std::move(server)), clientName_(std::move(clientName)), threadInit_(threadInit) {}

    ~JackDriver() override {
        if (client_) {
            if (active_) jack_deactivate(client_);
            releasePorts();
            jack_client_close(client_);
        }
    }

    bool init(void*) override {
        jack_status_t status{};
        const jack_options_t options =
            static_cast<jack_options_t>(JackNoStartServer | JackServerName);
        client_ = jack_client_open(clientName_.c_str(), options, &status, server_.c_str());
        if (!client_) {
            errorText_ = describeOpenStatus(status, server_);
            return false;
        }
        jack_set_process_callback(client_, &JackDriver::process, this);
        jack_set_thread_init_callback(client_, &JackDriver::threadStarted, this);
        jack_on_shutdown(client_, &JackDriver::serverGone, this);
        jack_set_sample_rate_callback(client_, &JackDriver::rateChanged, this);
        jack_set_xrun_callback(client_, &JackDriver::xrun, this);
        // The physical ports our channels are offered for, in the server's order.
        physicalPlayback_ = portNames(JackPortIsPhysical | JackPortIsInput);
        physicalCapture_ = portNames(JackPortIsPhysical | JackPortIsOutput);
        return true;
    }

    std::string getDriverName() override { return server_; }
    int32_t getDriverVersion() override { return parseVersion(jack_get_version_string()); }
    std::string getErrorMessage() override { return errorText_; }

    AsioResult getChannels(int32_t& inputs, int32_t& outputs) override {
        if (!client_) return AsioResult::NotPresent;
        inputs = static_cast<int32_t>(physicalCapture_.size());
        // A server without playback hardware still takes our outputs for other clients.
        outputs = physicalPlayback_.empty() ? 2 : static_cast<int32_t>(physicalPlayback_.size());
        return AsioResult::Ok;
    }

    AsioResult getBufferSize(int32_t& minimum, int32_t& maximum, int32_t& preferred,
                             int32_t& granularity) override {
        if (!client_) return AsioResult::NotPresent;
        minimum = maximum = preferred = static_cast<int32_t>(jack_get_buffer_size(client_));
        granularity = 0;
        return AsioResult::Ok;
    }

    AsioResult canSampleRate(double rate) override {
        if (!client_) return AsioResult::NotPresent;
        return rate == jack_get_sample_rate(client_) ? AsioResult::Ok : AsioResult::NoClock;
    }
    AsioResult getSampleRate(double& rate) override {
        if (!client_) return AsioResult::NotPresent;
        rate = jack_get_sample_rate(client_);
        return AsioResult::Ok;
    }
    // The server's rate is set when it starts; only that rate is taken.
    AsioResult setSampleRate(double rate) override { return canSampleRate(rate); }
    AsioResult outputReady() override { return client_ ? AsioResult::Ok : AsioResult::NotPresent; }

    AsioResult createBuffers(AsioBufferInfo* infos, int32_t count, int32_t frames,
                             const AsioCallbacks* callbacks) override {
        if (!client_ || dead_) return AsioResult::NotPresent;
        if (ready_.load() || count <= 0 || !callbacks) return AsioResult::InvalidMode;
        if (frames != static_cast<int32_t>(jack_get_buffer_size(client_)))
            return AsioResult::InvalidMode;
        frames_ = frames;
        callbacks_ = *callbacks;
        channels_.clear();
        for (int32_t i = 0; i < count; ++i) {
            Channel c;
            c.isInput = infos[i].isInput;
            c.index = infos[i].channel;
            c.name = std::string(c.isInput ? "in_" : "out_") + std::to_string(c.index + 1);
            c.port = jack_port_register(client_, c.name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        c.isInput ? JackPortIsInput : JackPortIsOutput, 0);
            if (!c.port) {
                channels_.push_back(std::move(c));
                releasePorts();
                return AsioResult::NoMemory;
            }
            c.halves[0].assign(static_cast<size_t>(frames), 0.0f);
            c.halves[1].assign(static_cast<size_t>(frames), 0.0f);
            infos[i].buffers[0] = c.halves[0].data();
            infos[i].buffers[1] = c.halves[1].data();
            channels_.push_back(std::move(c));
        }
        half_ = 0;
        sizeMismatchReported_ = false;
        ready_.store(true, std::memory_order_release);
        return AsioResult::Ok;
    }

    AsioResult disposeBuffers() override {
        if (active_) stop();
        ready_.store(false);
        releasePorts();
        return AsioResult::Ok;
    }

    AsioResult getChannelInfo(AsioChannelInfo& info) override {
        if (!client_) return AsioResult::NotPresent;
        const int32_t limit =
            info.isInput
                ? static_cast<int32_t>(physicalCapture_.size())
                : (physicalPlayback_.empty() ? 2 : static_cast<int32_t>(physicalPlayback_.size()));
        if (info.channel < 0 || info.channel >= limit) return AsioResult::InvalidParameter;
        info.type = kAsioFloat32LSB;
        info.group = 0;
        info.isActive = false;
        std::string n =
            std::string(info.isInput ? "in_" : "out_") + std::to_string(info.channel + 1);
        for (const Channel& c : channels_)
            if (c.isInput == info.isInput && c.index == info.channel) info.isActive = true;
        std::snprintf(info.name, sizeof info.name, "%s", n.c_str());
        return AsioResult::Ok;
    }

    AsioResult getLatencies(int32_t& input, int32_t& output) override {
        if (!client_) return AsioResult::NotPresent;
        input = output = static_cast<int32_t>(jack_get_buffer_size(client_));
        for (const Channel& c : channels_) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(
                c.port, c.isInput ? JackCaptureLatency : JackPlaybackLatency, &range);
            int32_t& slot = c.isInput ? input : output;
            slot = std::max(slot, static_cast<int32_t>(range.max));
        }
        return AsioResult::Ok;
    }

    AsioResult start() override {
        if (!client_ || dead_) return AsioResult::NotPresent;
        if (!ready_.load()) return AsioResult::InvalidMode;
        if (active_) return AsioResult::Ok;
        if (jack_activate(client_) != 0) return AsioResult::HardwareMalfunction;
        active_ = true;
        // Our channels go to the server's physical ports in order; a refused
        // connection leaves the port for the user to connect.
        const std::string self = jack_get_client_name(client_);
        for (const Channel& c : channels_) {
            const std::string ours = self + ":" + c.name;
            const std::vector<std::string>& physical =
                c.isInput ? physicalCapture_ : physicalPlayback_;
            if (c.index < 0 || c.index >= static_cast<int32_t>(physical.size())) continue;
            const std::string& theirs = physical[static_cast<size_t>(c.index)];
            if (c.isInput) {
                jack_connect(client_, theirs.c_str(), ours.c_str());
            } else {
                jack_connect(client_, ours.c_str(), theirs.c_str());
            }
        }
        return AsioResult::Ok;
    }

    AsioResult stop() override {
        if (!client_ || !active_) return AsioResult::Ok;
        active_ = false;
        // Returns once the process callback is no longer running.
        if (!dead_) jack_deactivate(client_);
        return AsioResult::Ok;
    }

    AsioResult getSamplePosition(int64_t& position, int64_t& systemTimeNs) override {
        if (!client_ || dead_) return AsioResult::NotPresent;
        position = static_cast<int64_t>(jack_last_frame_time(client_));
        systemTimeNs = static_cast<int64_t>(jack_get_time()) * 1000;
        return AsioResult::Ok;
    }

    AsioResult controlPanel() override {
        // The caller logs it: a JACK server is configured where it is started.
        return AsioResult::NotPresent;
    }

private:
    struct Channel {
        bool isInput = false;
        int32_t index = 0;
        std::string name;
        jack_port_t* port = nullptr;
        std::vector<float> halves[2];
    };

    std::vector<std::string> portNames(unsigned long flags) {
        std::vector<std::string> out;
        const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
        if (!names) return out;
        for (const char** n = names; *n; ++n) out.emplace_back(*n);
        jack_free(names);
        return out;
    }

    void releasePorts() {
        for (Channel& c : channels_)
            if (c.port && client_ && !dead_) jack_port_unregister(client_, c.port);
        channels_.clear();
    }

    // Server thread, real time: copies, the host's buffer switch, copies.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackDriver*>(arg);
        if (!self->ready_.load(std::memory_order_acquire)) return 0;
        const bool sizeMatches = static_cast<int32_t>(frames) == self->frames_;
        const int h = self->half_;
        for (Channel& c : self->channels_) {
            auto* port = static_cast<float*>(jack_port_get_buffer(c.port, frames));
            if (!port) continue;
            if (!sizeMatches) {
                if (!c.isInput) {
                    markPortBuffer(port, sizeof(float) * frames);
                    std::memset(port, 0, sizeof(float) * frames);
                }
            } else if (c.isInput) {
                markPortBuffer(port, sizeof(float) * frames);
                std::memcpy(c.halves[h].data(), port, sizeof(float) * frames);
            }
        }
        if (!sizeMatches) {
            // The server's period changed under buffers made for the old one: silence
            // until the host re-creates them.
            if (!self->sizeMismatchReported_ && self->callbacks_.asioMessage) {
                self->sizeMismatchReported_ = true;
                self->callbacks_.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
            }
            return 0;
        }
        if (self->callbacks_.bufferSwitch) self->callbacks_.bufferSwitch(h, true);
        for (Channel& c : self->channels_) {
            if (c.isInput) continue;
            auto* port = static_cast<float*>(jack_port_get_buffer(c.port, frames));
            if (!port) continue;
            markPortBuffer(port, sizeof(float) * frames);
            std::memcpy(port, c.halves[h].data(), sizeof(float) * frames);
        }
        self->half_ = h ^ 1;
        return 0;
    }

    static void threadStarted(void* arg) {
        auto* self = static_cast<JackDriver*>(arg);
        if (self->threadInit_) self->threadInit_();
    }

    static void serverGone(void* arg) {
        auto* self = static_cast<JackDriver*>(arg);
        self->dead_ = true;
        if (self->ready_.load() && self->callbacks_.asioMessage)
            self->callbacks_.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }

    static int rateChanged(jack_nframes_t rate, void* arg) {
        auto* self = static_cast<JackDriver*>(arg);
        if (self->ready_.load() && self->callbacks_.sampleRateDidChange)
            self->callbacks_.sampleRateDidChange(static_cast<double>(rate));
        return 0;
    }

    static int xrun(void* arg) {
        auto* self = static_cast<JackDriver*>(arg);
        if (self->ready_.load() && self->callbacks_.asioMessage)
            self->callbacks_.asioMessage(kAsioResyncRequest, 0, nullptr, nullptr);
        return 0;
    }

    std::string server_;
    std::string clientName_;
    void (*threadInit_)();
    jack_client_t* client_ = nullptr;
    std::string errorText_;
    std::vector<std::string> physicalPlayback_, physicalCapture_;
    std::vector<Channel> channels_;
    AsioCallbacks callbacks_;
    int32_t frames_ = 0;
    int half_ = 0;
    bool active_ = false;
    bool sizeMismatchReported_ = false;
    std::atomic<bool> ready_{false};
    std::atomic<bool> dead_{false};
};

}  // namespace

std::vector<std::string> listJackServers(const std::string& folder) {
    // A running server listens on "jack_<server>_<uid>_0" there.
    std::vector<std::string> out;
    const std::string tail = "_" + std::to_string(getuid()) + "_0";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n.size() <= 5 + tail.size() || n.compare(0, 5, "jack_") != 0 ||
            n.compare(n.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        struct stat st {};
        if (stat((folder + "/" + n).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        out.push_back(n.substr(5, n.size() - 5 - tail.size()));
    }
    closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

JackDriverList::JackDriverList(std::string clientName, void (*threadInit)())
    : clientName_(std::move(clientName)), threadInit_(threadInit), servers_(listJackServers()) {}

void JackDriverList::refresh() {
    servers_ = listJackServers();
}

int JackDriverList::count() {
    return static_cast<int>(servers_.size());
}

std::string JackDriverList::name(int index) {
    return index >= 0 && index < count() ? servers_[static_cast<size_t>(index)] : std::string();
}

std::unique_ptr<AsioDriver> JackDriverList::load(int index) {
    if (index < 0 || index >= count()) return nullptr;
    return std::make_unique<JackDriver>(servers_[static_cast<size_t>(index)], clientName_,
                                        threadInit_);
}

}  // namespace platform_audio
