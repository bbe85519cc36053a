#include "platform/midi/RtMidiSystem.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/audio/AlsaPcm.h"
#include "platform/audio/BoundedCall.h"
#include "platform/audio/JackDriver.h"
#include "platform/audio/JackOpenTurn.h"

namespace platform_midi {

namespace {

// RtMidi reports through an error callback when one is set (instead of throwing or
// printing); the text of the last error tells a failed call.
void noteError(RtMidiError::Type type, const std::string& text, void* data) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
    *static_cast<std::string*>(data) = text;
}

// RtMidi stamps each message with the seconds since the previous one; the first
// message of an input carries 0. The stamp here counts from the opening of the input.
class RtInput : public MidiInputPort {
public:
    RtInput(RtMidi::Api api, const std::string& clientName, InputCallback callback)
        : in_(api, clientName), callback_(std::move(callback)), openedMs_(steadyMs()) {
        in_.setErrorCallback(noteError, &error_);
        // System exclusive is not passed on; clock and active sensing are.
        in_.ignoreTypes(true, false, false);
        in_.setCallback(onMessage, this);
        // RtMidi hands its callback settings to the JACK or sequencer thread without a
        // lock; the flag publishes everything above to that thread.
        ready_.store(true, std::memory_order_release);
    }
    ~RtInput() override {
        // Closing the port waits for the sequencer thread or the JACK process callback.
        in_.cancelCallback();
        in_.closePort();
    }
    bool openPort(unsigned index) {
        in_.openPort(index, "in");
        return error_.empty() && in_.isPortOpen();
    }
    bool openVirtual(const std::string& name) {
        in_.openVirtualPort(name);
        return error_.empty();
    }

private:
    static void onMessage(double deltaSeconds, std::vector<unsigned char>* message, void* data) {
        auto* self = static_cast<RtInput*>(data);
        if (!self->ready_.load(std::memory_order_acquire) || !message || message->empty()) return;
        if (!self->started_) {
            self->started_ = true;
            self->lastMs_ = steadyMs() - self->openedMs_;
        } else {
            self->lastMs_ += deltaSeconds * 1000.0;
        }
        self->callback_(message->data(), message->size(), self->lastMs_);
    }

    RtMidiIn in_;
    InputCallback callback_;
    std::string error_;
    double openedMs_;
    double lastMs_ = 0;  // touched by the callback thread only
    bool started_ = false;
    std::atomic<bool> ready_{false};
};

class RtOutput : public MidiOutputPort {
public:
    RtOutput(RtMidi::Api api, const std::string& clientName) : out_(api, clientName) {
        out_.setErrorCallback(noteError, &error_);
    }
    ~RtOutput() override { out_.closePort(); }
    bool openPort(unsigned index) {
        out_.openPort(index, "out");
        return error_.empty() && out_.isPortOpen();
    }
    bool openVirtual(const std::string& name) {
        out_.openVirtualPort(name);
        return error_.empty();
    }
    bool send(const uint8_t* bytes, size_t size) override {
        if (!bytes || size == 0) return false;
        // One sender at a time (the drainer); error_ is only read after our own call.
        error_.clear();
        out_.sendMessage(bytes, size);
        return error_.empty();
    }

private:
    RtMidiOut out_;
    std::string error_;
};

// RtMidi's JACK clients keep trying a server that is not there (and leak their
// buffers doing so); without one the API is left out. So is a server that does not
// answer (stopped, or stuck on a dead client): every RtMidi call into it would hang the
// caller, so the probe is left behind after a bound.
bool jackServerRuns(const std::string& clientName) {
    constexpr double kProbeBoundMs = 1500;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<platform_audio::JackOpenTurn> turn = platform_audio::waitForJackOpenTurn();
    const bool returned = platform_audio::runBounded(
        [clientName, answered, turn] {
            jack_status_t status{};
            jack_client_t* client =
                jack_client_open(clientName.c_str(), JackNoStartServer, &status, nullptr);
            turn->release();
            if (!client) return;
            jack_client_close(client);
            answered->store(true);
        },
        kProbeBoundMs);
    return returned && answered->load();
}

// RtMidi prints its failure to make a sequencer client on the terminal before it
// throws; the sequencer is tried here first, with alsa-lib's messages kept.
bool alsaSequencerOpens() {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_close(seq);
    return true;
}

std::string withDetail(const std::string& line, const char* library, const std::string& detail) {
    return detail.empty() ? line : line + " (" + library + ": " + detail + ")";
}

}  // namespace

// One API that started: a listing client for each direction.
struct RtMidiSystem::Api {
    RtMidi::Api api;
    std::unique_ptr<RtMidiIn> lister;
    std::unique_ptr<RtMidiOut> outLister;
    std::string error;
};

RtMidiSystem::RtMidiSystem(std::string clientName) : clientName_(std::move(clientName)) {
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    for (RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK}) {
        bool present = false;
        for (RtMidi::Api c : compiled) present = present || c == api;
        if (!present) continue;
        // Each library's own messages on a failure go into that API's one line.
        platform_audio::AlsaPcm::takeLibraryMessages();
        platform_audio::takeJackLibraryMessages();
        if (api == RtMidi::LINUX_ALSA && !alsaSequencerOpens()) {
            notices_.push_back(withDetail("MIDI: no ALSA sequencer here; its ports are left out",
                                          "alsa-lib", platform_audio::AlsaPcm::takeLibraryMessages()));
            continue;
        }
        if (api == RtMidi::UNIX_JACK && !jackServerRuns(clientName_ + "-probe")) {
            notices_.push_back(withDetail("MIDI: no JACK server answers; JACK MIDI ports are left out",
                                          "libjack", platform_audio::takeJackLibraryMessages()));
            continue;
        }
        auto a = std::make_unique<Api>();
        a->api = api;
        try {
            a->lister = std::make_unique<RtMidiIn>(api, clientName_ + "-inputs");
            a->outLister = std::make_unique<RtMidiOut>(api, clientName_ + "-outputs");
        } catch (const RtMidiError& e) {
            notices_.push_back("MIDI: the " + RtMidi::getApiDisplayName(api) +
                               " ports are left out: " + e.getMessage());
            continue;
        }
        a->lister->setErrorCallback(noteError, &a->error);
        a->outLister->setErrorCallback(noteError, &a->error);
        apis_.push_back(std::move(a));
    }
}

RtMidiSystem::~RtMidiSystem() = default;

std::vector<std::string> RtMidiSystem::takeNotices() {
    std::vector<std::string> taken;
    taken.swap(notices_);
    return taken;
}

// Every client gets a name of its own: a JACK server renames clients of one name
// itself, and under load it has refused such a renamed client.
std::string RtMidiSystem::nextClientName(const char* kind) {
    return clientName_ + "-" + kind + std::to_string(++clients_);
}

std::vector<std::string> RtMidiSystem::apiNames() const {
    std::vector<std::string> names;
    for (const auto& a : apis_) names.push_back(RtMidi::getApiName(a->api));
    return names;
}

// The port counts of each API, in list order; RtMidiIn and RtMidiOut share their
// listing calls through RtMidi's base class.
template <typename Lister>
static std::vector<std::string> listPorts(const std::vector<Lister*>& listers) {
    std::vector<std::string> names;
    for (Lister* l : listers) {
        const unsigned n = l->getPortCount();
        for (unsigned i = 0; i < n; ++i) names.push_back(l->getPortName(i));
    }
    return names;
}

std::vector<RtMidi*> RtMidiSystem::listers(bool outputs) const {
    std::vector<RtMidi*> all;
    for (const auto& a : apis_)
        all.push_back(outputs ? static_cast<RtMidi*>(a->outLister.get()) : a->lister.get());
    return all;
}

std::vector<std::string> RtMidiSystem::inputNames() { return listPorts(listers(false)); }

std::vector<std::string> RtMidiSystem::outputNames() { return listPorts(listers(true)); }

// The API holding the index-th port of the joined list, and the port's own index there.
const RtMidiSystem::Api* RtMidiSystem::locate(int& index, bool outputs) const {
    if (index < 0) return nullptr;
    const std::vector<RtMidi*> all = listers(outputs);
    for (size_t i = 0; i < all.size(); ++i) {
        const int n = static_cast<int>(all[i]->getPortCount());
        if (index < n) return apis_[i].get();
        index -= n;
    }
    return nullptr;
}

std::unique_ptr<MidiInputPort> RtMidiSystem::openInput(int index, InputCallback callback) {
    const Api* a = locate(index, false);
    if (!a) return nullptr;
    try {
        auto port = std::make_unique<RtInput>(a->api, nextClientName("in"), std::move(callback));
        if (port->openPort(static_cast<unsigned>(index))) return port;
    } catch (const RtMidiError&) {
    }
    return nullptr;
}

std::unique_ptr<MidiOutputPort> RtMidiSystem::openOutput(int index) {
    const Api* a = locate(index, true);
    if (!a) return nullptr;
    try {
        auto port = std::make_unique<RtOutput>(a->api, nextClientName("out"));
        if (port->openPort(static_cast<unsigned>(index))) return port;
    } catch (const RtMidiError&) {
    }
    return nullptr;
}

std::unique_ptr<MidiInputPort> RtMidiSystem::openVirtualInput(const std::string& portName,
                                                              InputCallback callback) {
    for (const auto& a : apis_) {
        try {
            auto port = std::make_unique<RtInput>(a->api, nextClientName("in"), callback);
            if (port->openVirtual(portName)) return port;
        } catch (const RtMidiError&) {
        }
    }
    return nullptr;
}

std::unique_ptr<MidiOutputPort> RtMidiSystem::openVirtualOutput(const std::string& portName) {
    for (const auto& a : apis_) {
        try {
            auto port = std::make_unique<RtOutput>(a->api, nextClientName("out"));
            if (port->openVirtual(portName)) return port;
        } catch (const RtMidiError&) {
        }
    }
    return nullptr;
}

}  // namespace platform_midi
