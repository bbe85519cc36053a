#include "platform/audio/JackDriver.h"

#include <dirent.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio/BoundedCall.h"
#include "platform/audio/JackOpenTurn.h"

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

// Waiting behind working opens is bounded by their count (each is
// passed once it has taken longer than any working open does); this bound only keeps an
// open from waiting without end behind a stream of others that keep winning the file.
std::shared_ptr<JackOpenTurn> waitForJackOpenTurn() {
    auto turn = std::make_shared<JackOpenTurn>(kJackSocketFolder);
    const double giveUpAt = jackTurnClockMs() + 30000;
    while (!turn->tryTake(jackTurnClockMs()) && jackTurnClockMs() < giveUpAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return turn;
}

jack_client_t* openJackClient(const std::string& name, jack_options_t options,
                              jack_status_t* status, const std::string& server) {
    const std::shared_ptr<JackOpenTurn> turn = waitForJackOpenTurn();
    jack_client_t* client = jack_client_open(name.c_str(), options, status, server.c_str());
    turn->release();
    return client;
}

namespace {

// Calls into a server that stopped, or that is stuck on a dead client, never return. Each
// call that needs the server runs on a thread of its own, and the caller (the UI thread)
// waits this long for it before it leaves the call, and the client, behind.
constexpr double kServerCallBoundMs = 1500;

// The calls into servers that have not returned yet, with their start: a server with a
// call out for longer than the bound is taken as wedged, and no new call goes to it
// until that call has come back.
// These and the lists below are never destroyed: a call left behind on a wedged server
// may return, and settle or leave a notice, while the process runs its exit handlers.
std::mutex gCallsMutex;
std::map<uint64_t, std::pair<std::string, double>>& gCallsOut =
    *new std::map<uint64_t, std::pair<std::string, double>>;
uint64_t gNextCall = 1;

// The lines the drivers leave for the host's log (a client left behind, the library's own
// messages), collected until the host takes them.
std::mutex gNoticesMutex;
std::string& gNotices = *new std::string;

void addNotice(const std::string& line) {
    std::lock_guard<std::mutex> lock(gNoticesMutex);
    if (!gNotices.empty()) gNotices += "\n";
    gNotices += line;
}

// libjack's messages, kept for the line of the client that failed.
constexpr size_t kKeptLibraryMessages = 16;
std::mutex gLibraryMutex;
std::vector<std::string>& gLibraryMessages = *new std::vector<std::string>;

void keepLibraryMessage(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> lock(gLibraryMutex);
    if (gLibraryMessages.size() >= kKeptLibraryMessages) return;
    for (const std::string& m : gLibraryMessages)
        if (m == text) return;
    gLibraryMessages.emplace_back(text);
}

double steadyMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool serverWedged(const std::string& server) {
    std::lock_guard<std::mutex> lock(gCallsMutex);
    const double now = steadyMs();
    for (const auto& [id, call] : gCallsOut)
        if (call.first == server && now - call.second >= kServerCallBoundMs) return true;
    return false;
}

// Runs work on the server's behalf within the bound; false when it did not return in time
// (or the server is already known not to answer).
bool callServer(const std::string& server, std::function<void()> work,
                std::function<void()> lateFinish = nullptr) {
    if (serverWedged(server)) return false;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(gCallsMutex);
        id = gNextCall++;
        gCallsOut[id] = {server, steadyMs()};
    }
    const auto settle = [id] {
        std::lock_guard<std::mutex> lock(gCallsMutex);
        gCallsOut.erase(id);
    };
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const bool done = runBounded(
        [work = std::move(work), settle, ran] {
            ran->store(true);
            work();
            settle();
        },
        kServerCallBoundMs, std::move(lateFinish));
    // A call that never started (no thread for it) says nothing about the server.
    if (!done && !ran->load()) settle();
    return done;
}

std::string silentServerText(const std::string& server) {
    return "the JACK server \"" + server + "\" does not answer (a call into it did not return " +
           "within " + std::to_string(int(kServerCallBoundMs)) + " ms)";
}

std::vector<std::string> portNamesOf(jack_client_t* client, unsigned long flags) {
    std::vector<std::string> out;
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    if (!names) return out;
    for (const char** n = names; *n; ++n) out.emplace_back(*n);
    jack_free(names);
    return out;
}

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

// The server's callbacks reach the driver through a link of their own: a client left
// behind with a server that does not answer may call later, after the driver is gone, and
// then finds no driver. A link is freed with its client, or never.
class JackDriver;
struct CallbackLink {
    std::atomic<JackDriver*> driver{nullptr};
    std::atomic<int> running{0};
};

class JackDriver : public AsioDriver {
public:
    JackDriver(std::string server, std::string clientName, void (*threadInit)())
        : server_(std::move(server)), clientName_(std::move(clientName)), threadInit_(threadInit) {
        link_->driver.store(this);
    }

    ~JackDriver() override {
        if (!client_) {
            delete link_;
            return;
        }
        jack_client_t* client = client_;
        std::vector<jack_port_t*> ports;
        if (!dead_)
            for (const Channel& c : channels_)
                if (c.port) ports.push_back(c.port);
        const bool active = active_;
        const bool dead = dead_;
        if (!wedged_ && callServer(server_, [client, ports, active, dead] {
                if (active && !dead) jack_deactivate(client);
                for (jack_port_t* p : ports) jack_port_unregister(client, p);
                jack_client_close(client);
            })) {
            delete link_;
            return;
        }
        // The client stays with the server that does not answer; its callbacks find no
        // driver from now on.
        link_->driver.store(nullptr);
        for (int i = 0; i < 1000 && link_->running.load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        addNotice("JACK client \"" + clientName_ + "\" left behind: " + silentServerText(server_));
    }

    bool init(void*) override {
        struct Opened {
            jack_client_t* client = nullptr;
            jack_status_t status{};
            std::vector<std::string> playback, capture;
        };
        auto opened = std::make_shared<Opened>();
        // The turn is waited for before the server's bound starts: on a busy machine other
        // opens may keep it longer than the bound, and that says nothing of this server. The
        // open takes the turn with it (an open that hangs keeps it until others pass it).
        if (serverWedged(server_)) {  // an open of ours is still out there: not again
            noteSilence();
            return false;
        }
        std::shared_ptr<JackOpenTurn> turn = waitForJackOpenTurn();
        const bool answered = callServer(
            server_,
            [opened, turn, name = clientName_, server = server_] {
                const jack_options_t options =
                    static_cast<jack_options_t>(JackNoStartServer | JackServerName);
                opened->client =
                    jack_client_open(name.c_str(), options, &opened->status, server.c_str());
                turn->release();
                if (!opened->client) return;
                // The physical ports our channels are offered for, in the server's order.
                opened->playback = portNamesOf(opened->client, JackPortIsPhysical | JackPortIsInput);
                opened->capture = portNamesOf(opened->client, JackPortIsPhysical | JackPortIsOutput);
            },
            // Opened after all, for nobody: closed again on the call's own thread.
            [opened] {
                if (opened->client) jack_client_close(opened->client);
            });
        if (!answered) {
            noteSilence();
            return false;
        }
        client_ = opened->client;
        if (!client_) {
            errorText_ = describeOpenStatus(opened->status, server_);
            return false;
        }
        jack_set_process_callback(client_, &JackDriver::process, link_);
        jack_set_thread_init_callback(client_, &JackDriver::threadStarted, link_);
        jack_on_shutdown(client_, &JackDriver::serverGone, link_);
        jack_set_sample_rate_callback(client_, &JackDriver::rateChanged, link_);
        jack_set_xrun_callback(client_, &JackDriver::xrun, link_);
        physicalPlayback_ = std::move(opened->playback);
        physicalCapture_ = std::move(opened->capture);
        return true;
    }

    std::string getDriverName() override { return server_; }
    int32_t getDriverVersion() override { return parseVersion(jack_get_version_string()); }
    std::string getErrorMessage() override { return errorText_; }
    bool didNotAnswer() override { return wedged_; }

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
        if (!client_ || dead_ || wedged_) return AsioResult::NotPresent;
        if (ready_.load() || count <= 0 || !callbacks) return AsioResult::InvalidMode;
        if (frames != static_cast<int32_t>(jack_get_buffer_size(client_)))
            return AsioResult::InvalidMode;
        frames_ = frames;
        callbacks_ = *callbacks;
        channels_.clear();
        struct Wanted {
            std::string name;
            bool isInput;
        };
        std::vector<Wanted> wanted;
        for (int32_t i = 0; i < count; ++i)
            wanted.push_back({std::string(infos[i].isInput ? "in_" : "out_") +
                                  std::to_string(infos[i].channel + 1),
                              infos[i].isInput});
        auto ports = std::make_shared<std::vector<jack_port_t*>>(wanted.size(), nullptr);
        if (!callServer(server_, [client = client_, wanted, ports] {
                for (size_t i = 0; i < wanted.size(); ++i) {
                    (*ports)[i] = jack_port_register(
                        client, wanted[i].name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                        wanted[i].isInput ? JackPortIsInput : JackPortIsOutput, 0);
                    if (!(*ports)[i]) return;
                }
            })) {
            noteSilence();
            return AsioResult::HardwareMalfunction;
        }
        for (int32_t i = 0; i < count; ++i) {
            Channel c;
            c.isInput = infos[i].isInput;
            c.index = infos[i].channel;
            c.name = wanted[size_t(i)].name;
            c.port = (*ports)[size_t(i)];
            if (!c.port) {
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
        if (!client_ || dead_ || wedged_) return AsioResult::NotPresent;
        if (!ready_.load()) return AsioResult::InvalidMode;
        if (active_) return AsioResult::Ok;
        // Our channels go to the server's physical ports in order; a refused
        // connection leaves the port for the user to connect.
        const std::string self = jack_get_client_name(client_);
        std::vector<std::pair<std::string, std::string>> connections;
        for (const Channel& c : channels_) {
            const std::string ours = self + ":" + c.name;
            const std::vector<std::string>& physical =
                c.isInput ? physicalCapture_ : physicalPlayback_;
            if (c.index < 0 || c.index >= static_cast<int32_t>(physical.size())) continue;
            const std::string& theirs = physical[static_cast<size_t>(c.index)];
            connections.emplace_back(c.isInput ? theirs : ours, c.isInput ? ours : theirs);
        }
        auto activated = std::make_shared<int>(-1);
        const bool answered = callServer(server_, [client = client_, connections, activated] {
            *activated = jack_activate(client);
            if (*activated != 0) return;
            for (const auto& [from, to] : connections) jack_connect(client, from.c_str(), to.c_str());
        });
        if (!answered) {
            // Whether it became active is not known: closing it is left behind too.
            active_ = true;
            noteSilence();
            return AsioResult::HardwareMalfunction;
        }
        if (*activated != 0) return AsioResult::HardwareMalfunction;
        active_ = true;
        return AsioResult::Ok;
    }

    AsioResult stop() override {
        if (!client_ || !active_) return AsioResult::Ok;
        if (wedged_) return AsioResult::HardwareMalfunction;
        active_ = false;
        // Returns once the process callback is no longer running.
        if (!dead_ && !callServer(server_, [client = client_] { jack_deactivate(client); })) {
            noteSilence();
            return AsioResult::HardwareMalfunction;
        }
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

    // Once a call did not come back, the client is the server's: no call goes to it again,
    // and the error text says why there is no sound.
    void noteSilence() {
        wedged_ = true;
        errorText_ = silentServerText(server_);
    }

    void releasePorts() {
        std::vector<jack_port_t*> ports;
        for (Channel& c : channels_)
            if (c.port) ports.push_back(c.port);
        // Ports of a client left behind stay with it.
        if (!ports.empty() && client_ && !dead_ && !wedged_ &&
            !callServer(server_, [client = client_, ports] {
                for (jack_port_t* p : ports) jack_port_unregister(client, p);
            })) {
            noteSilence();
            // The ports stay registered: the client's close (or the server) takes them.
            return;
        }
        channels_.clear();
    }

    // The driver behind a callback's link, held while the callback runs; null once the
    // driver has gone.
    class Linked {
    public:
        explicit Linked(void* arg) : link_(static_cast<CallbackLink*>(arg)) {
            link_->running.fetch_add(1);
            driver_ = link_->driver.load();
        }
        ~Linked() { link_->running.fetch_sub(1); }
        JackDriver* operator->() const { return driver_; }
        explicit operator bool() const { return driver_ != nullptr; }

    private:
        CallbackLink* link_;
        JackDriver* driver_;
    };

    // Server thread, real time: copies, the host's buffer switch, copies.
    static int process(jack_nframes_t frames, void* arg) {
        const Linked self(arg);
        if (!self || !self->ready_.load(std::memory_order_acquire)) return 0;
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
        const Linked self(arg);
        if (self && self->threadInit_) self->threadInit_();
    }

    static void serverGone(void* arg) {
        const Linked self(arg);
        if (!self) return;
        self->dead_ = true;
        if (self->ready_.load() && self->callbacks_.asioMessage)
            self->callbacks_.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }

    static int rateChanged(jack_nframes_t rate, void* arg) {
        const Linked self(arg);
        if (self && self->ready_.load() && self->callbacks_.sampleRateDidChange)
            self->callbacks_.sampleRateDidChange(static_cast<double>(rate));
        return 0;
    }

    static int xrun(void* arg) {
        const Linked self(arg);
        if (self && self->ready_.load() && self->callbacks_.asioMessage)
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
    bool wedged_ = false;  // a call into the server did not come back
    std::atomic<bool> ready_{false};
    std::atomic<bool> dead_{false};
    CallbackLink* link_ = new CallbackLink;
};

}  // namespace

std::string takeJackLibraryMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(&keepLibraryMessage);
        jack_set_info_function(&keepLibraryMessage);
    });
    std::lock_guard<std::mutex> lock(gLibraryMutex);
    std::string joined;
    for (const std::string& m : gLibraryMessages) joined += (joined.empty() ? "" : "; ") + m;
    gLibraryMessages.clear();
    return joined;
}

std::string takeJackNotices() {
    std::lock_guard<std::mutex> lock(gNoticesMutex);
    std::string taken;
    taken.swap(gNotices);
    return taken;
}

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
    : clientName_(std::move(clientName)), threadInit_(threadInit), servers_(listJackServers()) {
    // From now on libjack's messages come to us, not to the terminal.
    takeJackLibraryMessages();
}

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
