/*
 * Stands in for MIDI hardware in memory: deliver and replay push messages into the callbacks of
 * open inputs, and sends on outputs are recorded with their time. mutex_ guards the endpoint
 * lists, while deliverMutex_ lets one delivery run at a time and makes closing an input wait for
 * it. Where both are needed, deliverMutex_ is taken first. Tests follow the senders through one
 * condition variable, notified when a message is recorded, a hold changes or a sender starts to
 * wait. Ports call back into the system when destroyed, so it must outlive them.
 */
#include "platform/midi/MemoryMidiSystem.h"

#include <chrono>

namespace platform_midi {

// The caller owns the port; the endpoint's open list keeps a plain pointer, which the destructor
// takes out.
struct MemoryMidiSystem::Port : MidiInputPort {
    Port(MemoryMidiSystem* system, int index, InputCallback callback)
        : system(system), index(index), callback(std::move(callback)) {}
    // Must not run inside an input callback: the delivering thread already holds deliverMutex_,
    // which closeInput locks.
    ~Port() override { system->closeInput(this); }
    MemoryMidiSystem* system;
    int index;
    InputCallback callback;
};

namespace {

class MemoryOutput : public MidiOutputPort {
public:
    MemoryOutput(MemoryMidiSystem* system, int index) : system_(system), index_(index) {}
    ~MemoryOutput() override { system_->closeOutput(index_); }
    bool send(const uint8_t* bytes, size_t size) override {
        return system_->sendFrom(index_, bytes, size);
    }

private:
    MemoryMidiSystem* system_;
    int index_;
};

}  // namespace

int MemoryMidiSystem::addInput(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    inputs_.push_back(Endpoint{name, {}, 0, {}, false, 0});
    return static_cast<int>(inputs_.size()) - 1;
}

int MemoryMidiSystem::addOutput(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.push_back(Endpoint{name, {}, 0, {}, false, 0});
    return static_cast<int>(outputs_.size()) - 1;
}

std::vector<std::string> MemoryMidiSystem::inputNames() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const Endpoint& e : inputs_) names.push_back(e.name);
    return names;
}

std::vector<std::string> MemoryMidiSystem::outputNames() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const Endpoint& e : outputs_) names.push_back(e.name);
    return names;
}

std::unique_ptr<MidiInputPort> MemoryMidiSystem::openInput(int index, InputCallback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index outside the list gives null and leaves the callback unused.
    if (index < 0 || index >= static_cast<int>(inputs_.size())) return nullptr;
    auto port = std::make_unique<Port>(this, index, std::move(callback));
    inputs_[index].open.push_back(port.get());
    return port;
}

std::unique_ptr<MidiOutputPort> MemoryMidiSystem::openOutput(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(outputs_.size())) return nullptr;
    ++outputs_[index].openCount;
    return std::make_unique<MemoryOutput>(this, index);
}

void MemoryMidiSystem::closeInput(Port* port) {
    // Waits for a running delivery, which may hold a copied pointer to this port.
    std::lock_guard<std::mutex> deliverLock(deliverMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    auto& open = inputs_[port->index].open;
    // i-- makes the loop look at the same place again after an erase. At 0 it wraps round, and ++i
    // brings it back to 0.
    for (size_t i = 0; i < open.size(); ++i)
        if (open[i] == port) open.erase(open.begin() + static_cast<long>(i--));
}

void MemoryMidiSystem::closeOutput(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    --outputs_[index].openCount;
    changed_.notify_all();
}

// Callbacks run with deliverMutex_ held, so they may send on an output but must not call deliver
// or replay.
bool MemoryMidiSystem::deliver(int inputIndex, const std::vector<uint8_t>& bytes, double timeMs) {
    std::lock_guard<std::mutex> deliverLock(deliverMutex_);
    std::vector<Port*> open;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (inputIndex < 0 || inputIndex >= static_cast<int>(inputs_.size())) return false;
        // The copy lets mutex_ go before the callbacks run. Its pointers stay valid because
        // closeInput needs deliverMutex_.
        open = inputs_[inputIndex].open;
    }
    for (Port* p : open) p->callback(bytes.data(), bytes.size(), timeMs);
    return !open.empty();
}

// Returns how many messages were delivered, stopping at the first that finds no open input.
int MemoryMidiSystem::replay(int inputIndex, const std::vector<uint8_t>& stream,
                             const std::vector<double>& times) {
    int n = 0;
    for (const auto& message : splitMidiStream(stream)) {
        // With times {0, 5} and four messages the stamps are 0, 5, 2 and 3.
        const double t = static_cast<size_t>(n) < times.size() ? times[n] : n;
        if (!deliver(inputIndex, message, t)) break;
        ++n;
    }
    return n;
}

bool MemoryMidiSystem::sendFrom(int index, const uint8_t* bytes, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    Endpoint& e = outputs_[index];
    // The hold comes before the check of the arguments, so even an empty message waits here.
    if (e.held) {
        ++e.waitingSenders;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !outputs_[index].held; });
        // Looked up by index again, as addOutput may have moved the endpoints while the wait had
        // released mutex_.
        --outputs_[index].waitingSenders;
    }
    if (!bytes || size == 0) return false;
    // Stamped after any hold, so a held message carries the time of its release.
    outputs_[index].sent.push_back(SentMessage{std::vector<uint8_t>(bytes, bytes + size), steadyMs()});
    changed_.notify_all();
    return true;
}

std::vector<SentMessage> MemoryMidiSystem::sent(int outputIndex) {
    std::lock_guard<std::mutex> lock(mutex_);
    // at() throws std::out_of_range for an unknown index.
    return outputs_.at(outputIndex).sent;
}

bool MemoryMidiSystem::waitSent(int outputIndex, size_t count, double timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // sent is never emptied, so count is the total since the output was added, not since this
    // call.
    return changed_.wait_for(lock, std::chrono::duration<double, std::milli>(timeoutMs),
                             [&] { return outputs_.at(outputIndex).sent.size() >= count; });
}

int MemoryMidiSystem::openOutputCount(int outputIndex) {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_.at(outputIndex).openCount;
}

int MemoryMidiSystem::openInputCount(int inputIndex) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(inputs_.at(inputIndex).open.size());
}

void MemoryMidiSystem::holdOutput(int outputIndex, bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.at(outputIndex).held = hold;
    // Wakes the held senders, which check the flag again.
    changed_.notify_all();
}

bool MemoryMidiSystem::waitHeldSender(int outputIndex, double timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double, std::milli>(timeoutMs),
                             [&] { return outputs_.at(outputIndex).waitingSenders > 0; });
}

// Each turn of the outer loop uses up at least one byte. Messages cut short by a new status or the
// end of the stream are still returned, with the data bytes they have.
std::vector<std::vector<uint8_t>> splitMidiStream(const std::vector<uint8_t>& stream) {
    // Data bytes after each status: 8n-En by the high nibble, F0 to F7, F1-F3 by code.
    auto dataLength = [](uint8_t status) -> int {
        switch (status & 0xF0) {
            case 0xC0:
            case 0xD0:
                return 1;
            case 0xF0:
                return status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0;
            default:
                return 2;
        }
    };
    std::vector<std::vector<uint8_t>> messages;
    uint8_t running = 0;
    size_t i = 0;
    while (i < stream.size()) {
        const uint8_t b = stream[i];
        if (b == 0xF0) {
            std::vector<uint8_t> m;
            // Takes every byte up to and including F7, or to the end of the stream, and then
            // clears running status.
            while (i < stream.size()) {
                m.push_back(stream[i]);
                if (stream[i++] == 0xF7) break;
            }
            messages.push_back(std::move(m));
            running = 0;
            continue;
        }
        // A data byte here starts a message under the last status and is left for the loop below:
        // 90 3C 40 3E 40 gives 90 3C 40 and 90 3E 40.
        uint8_t status = running;
        if (b & 0x80) {
            status = b;
            ++i;
            if (status >= 0xF8) {  // real-time bytes stand alone and keep running status
                messages.push_back({status});
                continue;
            }
            // F1 to F7 end running status, so data bytes left over after them are skipped.
            running = status < 0xF0 ? status : 0;
        }
        if (status == 0) {  // a data byte without any status: skipped
            ++i;
            continue;
        }
        std::vector<uint8_t> m{status};
        for (int n = dataLength(status); n > 0 && i < stream.size(); ++i) {
            // The real-time byte goes out ahead of the message it interrupts: 90 3C F8 40 gives
            // F8, then 90 3C 40.
            if (stream[i] >= 0xF8) {  // real-time bytes may come between data bytes
                messages.push_back({stream[i]});
                continue;
            }
            // i stays on the new status, so the outer loop starts the next message there.
            if (stream[i] & 0x80) break;
            m.push_back(stream[i]);
            --n;
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

}  // namespace platform_midi
