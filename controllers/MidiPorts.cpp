#include "controllers/MidiPorts.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "common/Clock.h"
#include "common/LogHook.h"
#include "common/Threads.h"
#include "platform/midi/MidiPortNames.h"
#include "platform/midi/RtMidiSystem.h"

namespace corvane {

namespace {

struct PortSlot {
    bool inUse = false;
    MidiHandle input = 0;
    MidiHandle output = 0;
    int delayMs = 0;
};

// One input's messages on their way from the back end's thread to the relay. The back
// end calls an input's callback from one thread (JACK's process thread, or the
// sequencer's input thread), so the ring has one writer and one reader: the callback
// only stores into a slot made in advance and moves a counter, taking no lock and
// allocating nothing, as the audio server's real-time thread must. A full ring counts
// the message as lost; the relay reports the count.
struct InputQueue {
    struct Entry {
        uint32_t message;
        double timeMs;
        uint64_t arrival;  // across all inputs, so the relay keeps their order too
    };
    MidiHandle handle = 0;
    void* handlerData = nullptr;
    std::array<Entry, kMidiInputQueueEntries> ring{};
    // Free-running counts; the capacity divides 2^32, so they wrap with the index.
    std::atomic<uint32_t> written{0}, taken{0};
    std::atomic<uint32_t> lost{0};
    uint32_t lostReported = 0;  // the relay's

    bool push(uint32_t message, double timeMs, uint64_t arrival) {
        const uint32_t w = written.load(std::memory_order_relaxed);
        if (w - taken.load(std::memory_order_acquire) >= uint32_t(kMidiInputQueueEntries)) {
            lost.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        ring[w % kMidiInputQueueEntries] = {message, timeMs, arrival};
        written.store(w + 1, std::memory_order_release);
        return true;
    }
    bool empty() const {
        return taken.load(std::memory_order_relaxed) == written.load(std::memory_order_acquire);
    }
    // The oldest waiting entry, for the relay (the only reader).
    const Entry* head() const {
        return empty() ? nullptr : &ring[taken.load(std::memory_order_relaxed) % kMidiInputQueueEntries];
    }
    void pop() {
        taken.store(taken.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the arrival count is lock-free");
static_assert((kMidiInputQueueEntries & (kMidiInputQueueEntries - 1)) == 0,
              "the input ring's counters wrap with its index");

struct QueueEntry {
    bool used = false;
    MidiHandle output = 0;
    int delayMs = 0;
    int64_t message = 0;  // -1 for a system-exclusive message
    double queuedMs = 0;
    std::vector<uint8_t> bytes;
};

// The thread names fit the 15 bytes a Linux thread name holds.
constexpr const char* kRelayName = "Midi_In";
constexpr const char* kDrainerName = "Midi_Out";
constexpr const char* kRestartedDrainerName = "Midi_Out_Again";
// The drainer also wakes by itself this often, as a missed wake-up costs at most this.
constexpr double kDrainerIdleWaitMs = 1000;

// All of the layer's state. Three locks, none taken by the back end's input thread:
// slotMutex guards the slot table, the input ports and the back end; inputMutex guards
// the input queues the relay reads, the handler and the relay's flags (the relay holds
// it while it hands messages on, so a closed input hears nothing more); queueMutex
// guards the output ring, the open outputs and the drainer's flags. Producers fill an
// output entry whole under queueMutex, so several threads can queue and the drainer
// never sees an entry half written.
struct MidiPortLayer {
    std::mutex slotMutex;
    std::array<PortSlot, kMidiPortSlots> slots;
    std::map<MidiHandle, std::unique_ptr<platform_midi::MidiInputPort>> inputs;
    std::unique_ptr<platform_midi::MidiSystem> system;
    MidiHandle nextHandle = 1;

    std::mutex inputMutex;
    std::condition_variable relayed;  // the relay emptied the queues
    MidiInputHandler handler = nullptr;
    std::map<MidiHandle, std::unique_ptr<InputQueue>> inputQueues;
    bool relayStop = false;
    ThreadHandle relay;
    // Wakes the relay: an eventfd, written without blocking from the input callback.
    int wakeFd = -1;
    std::atomic<uint64_t> arrivals{0};

    std::mutex queueMutex;
    std::condition_variable wake;  // new entries, or stop
    bool signalled = false;        // a semaphore of maximum count 1
    bool stop = false;
    std::array<QueueEntry, kMidiQueueEntries> queue;
    int writePos = 0, readPos = 0;
    std::map<MidiHandle, std::shared_ptr<platform_midi::MidiOutputPort>> outputs;
    ThreadHandle drainer;

    // The layer is a function's static, destroyed at exit. A port still open then (the
    // program leaving with a controller attached) has its threads waiting on this
    // state: they stop and are joined before the locks and queues they use go. The input
    // ports close before the back end they belong to (declared after them).
    ~MidiPortLayer() {
        stopDrainer();
        inputs.clear();
        bool stopRelay = false;
        {
            std::lock_guard<std::mutex> lock(inputMutex);
            stopRelay = relay.valid;
            relayStop = true;
        }
        if (stopRelay) {
            wakeRelay();
            joinThread(relay);
        }
    }

    platform_midi::MidiSystem* backEnd() {
        if (!system) {
            auto rt = std::make_unique<platform_midi::RtMidiSystem>("Corvane");
            for (const std::string& line : rt->takeNotices()) logToSink(line);
            system = std::move(rt);
        }
        return system.get();
    }

    void drain();
    void startDrainer(const char* name);
    void stopDrainer();
    void relayInput();
    void handOn();
    void wakeRelay() const {
        const uint64_t one = 1;
        // Non-blocking: a counter at its ceiling (never reached) would only refuse.
        [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
    }
};

// The bytes of a packed short message as the back end wants them: program change and
// channel pressure carry one data byte, system common messages zero to two.
size_t shortMessageLength(uint8_t status) {
    const uint8_t high = status & 0xF0;
    if (high == 0xC0 || high == 0xD0) return 2;
    if (status < 0xF0) return 3;
    if (status == 0xF2) return 3;
    if (status == 0xF1 || status == 0xF3) return 2;
    return 1;
}

MidiPortLayer& layer() {
    static MidiPortLayer instance;
    return instance;
}

void MidiPortLayer::drain() {
    std::unique_lock<std::mutex> lock(queueMutex);
    while (!stop) {
        QueueEntry& e = queue[readPos];
        if (!e.used) {
            if (readPos != writePos) {  // a dropped entry inside the filled part
                readPos = (readPos + 1) % kMidiQueueEntries;
                continue;
            }
            wake.wait_for(lock, std::chrono::duration<double, std::milli>(kDrainerIdleWaitMs),
                          [&] { return signalled || stop; });
            signalled = false;
            continue;
        }
        // The entry stays taken while it is sent, so a full queue counts it.
        std::shared_ptr<platform_midi::MidiOutputPort> port;
        if (auto it = outputs.find(e.output); it != outputs.end()) port = it->second;
        const int64_t message = e.message;
        std::vector<uint8_t> bytes = std::move(e.bytes);
        const int delayMs = e.delayMs;
        lock.unlock();
        const bool sent = port != nullptr;
        if (port) {
            if (message >= 0 && bytes.empty()) {
                const uint8_t shortMessage[3] = {static_cast<uint8_t>(message & 0xFF),
                                                 static_cast<uint8_t>((message >> 8) & 0xFF),
                                                 static_cast<uint8_t>((message >> 16) & 0xFF)};
                port->send(shortMessage, shortMessageLength(shortMessage[0]));
            } else if (!bytes.empty()) {
                port->send(bytes.data(), bytes.size());
            }
        }
        port.reset();
        lock.lock();
        queue[readPos].used = false;
        readPos = (readPos + 1) % kMidiQueueEntries;
        if (sent && delayMs > 0) {
            // The pause gives the controller time for the message; stop cuts it short.
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::duration<double, std::milli>(delayMs);
            wake.wait_until(lock, until, [&] { return stop; });
        }
    }
    stop = false;
}

void MidiPortLayer::startDrainer(const char* name) {
    stop = false;
    drainer = startThread([](void* self) { static_cast<MidiPortLayer*>(self)->drain(); }, this, 2,
                          name);
}

void MidiPortLayer::stopDrainer() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stop = true;
    }
    wake.notify_all();
    if (drainer.valid) joinThread(drainer);
    drainer = ThreadHandle{};
}

// The relay's turn (inputMutex held): every queued message to its owner in the order
// they arrived, over all inputs, and a line for messages lost since the last turn.
void MidiPortLayer::handOn() {
    for (;;) {
        InputQueue* next = nullptr;
        for (auto& [handle, q] : inputQueues)
            if (const InputQueue::Entry* e = q->head())
                if (!next || e->arrival < next->head()->arrival) next = q.get();
        if (!next) break;
        const InputQueue::Entry e = *next->head();
        next->pop();
        if (handler && next->handlerData) handler(next->handlerData, e.message, e.timeMs);
    }
    for (auto& [handle, q] : inputQueues) {
        const uint32_t lost = q->lost.load(std::memory_order_relaxed);
        if (lost != q->lostReported) {
            logToSink("MIDI input " + std::to_string(handle) + ": " +
                      std::to_string(lost - q->lostReported) +
                      " messages lost, they came faster than the program took them");
            q->lostReported = lost;
        }
    }
}

void MidiPortLayer::relayInput() {
    pollfd wake{wakeFd, POLLIN, 0};
    for (;;) {
        poll(&wake, 1, -1);
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wakeFd, &count, sizeof count);
        std::lock_guard<std::mutex> lock(inputMutex);
        if (relayStop) break;
        handOn();
        relayed.notify_all();
    }
}

// The port to open among those named alike: the wanted one by its position among
// them, the first when there are fewer; with no port of the name, the count as a
// device number (-1 for counts of -10 and below). pairByDevice also takes ports of the
// same device under another name when none has the name itself (a JACK device's
// output beside its input).
int findEqualNamed(const std::vector<std::string>& names, const std::string& portName, int count,
                   int wantedPosition, bool lastWhenFewer, int* position, bool pairByDevice) {
    std::vector<int> equal;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == portName) equal.push_back(static_cast<int>(i));
    if (equal.empty() && pairByDevice)
        for (size_t i = 0; i < names.size(); ++i)
            if (platform_midi::sameMidiDevice(names[i], portName)) equal.push_back(static_cast<int>(i));
    if (equal.empty()) return count <= -10 ? -1 : count;
    if (wantedPosition < 0) {  // a device number
        for (size_t k = 0; k < equal.size(); ++k)
            if (equal[k] == count) wantedPosition = static_cast<int>(k);
        if (wantedPosition < 0) wantedPosition = 0;
    }
    if (wantedPosition >= static_cast<int>(equal.size()))
        wantedPosition = lastWhenFewer ? static_cast<int>(equal.size()) - 1 : 0;
    if (position) *position = wantedPosition;
    return equal[wantedPosition];
}

}  // namespace

void setMidiInputHandler(MidiInputHandler handler) {
    std::lock_guard<std::mutex> lock(layer().inputMutex);
    layer().handler = handler;
}

void setMidiSystem(std::unique_ptr<platform_midi::MidiSystem> system) {
    std::lock_guard<std::mutex> lock(layer().slotMutex);
    layer().system = std::move(system);
}

platform_midi::MidiSystem* midiSystem() {
    std::lock_guard<std::mutex> lock(layer().slotMutex);
    return layer().backEnd();
}

int openMidiPorts(MidiHandle* outputHandle, void* handlerData, const std::string& portName,
                  int delayMs, MidiHandle* inputHandle, int count) {
    platform_midi::MidiSystem* system = midiSystem();
    int position = 0;
    const int wanted = count <= -10 ? -count - 10 : -1;
    const int input =
        findEqualNamed(system->inputNames(), portName, count, wanted, false, &position, false);
    const int output = findEqualNamed(system->outputNames(), portName, count, position, true,
                                      nullptr, true);
    if (input < 0) return -1;
    if (openMidiIn(inputHandle, input, handlerData) != 0) return -2;
    // A device without an output (a keyboard, a sequencer) still plays: input only.
    if (output < 0 || openMidiOut(delayMs, outputHandle, output) != 0) return 1;
    return 0;
}

namespace {

// Takes the first free slot for a new handle (slotMutex held); -1 when all are taken.
// The slot holds no handler data yet, so input arriving before the open ends is ignored.
int reserveSlot(MidiPortLayer& l, MidiHandle* handle) {
    for (int i = 0; i < kMidiPortSlots; ++i)
        if (!l.slots[i].inUse) {
            *handle = l.nextHandle++;
            l.slots[i] = PortSlot{true, 0, 0, 0};
            return i;
        }
    return -1;
}

}  // namespace

int openMidiIn(MidiHandle* handle, int deviceNumber, void* handlerData) {
    MidiPortLayer& l = layer();
    if (handle) *handle = 0;
    std::unique_lock<std::mutex> lock(l.slotMutex);
    MidiHandle h = 0;
    const int slot = reserveSlot(l, &h);
    if (slot < 0) return 1;
    {
        std::lock_guard<std::mutex> inputLock(l.inputMutex);
        if (l.wakeFd < 0) l.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    if (l.wakeFd < 0) {
        l.slots[slot] = PortSlot{};
        return 1;
    }
    // The back end may call from its thread at once, on JACK's real-time thread: the
    // callback only fills the input's own queue and wakes the relay.
    auto queue = std::make_unique<InputQueue>();
    queue->handle = h;
    queue->handlerData = handlerData;
    auto callback = [q = queue.get(), &l](const uint8_t* bytes, size_t size, double timeMs) {
        if (size == 0 || size > 3) return;  // only short messages
        uint32_t message = bytes[0];
        if (size > 1) message |= static_cast<uint32_t>(bytes[1]) << 8;
        if (size > 2) message |= static_cast<uint32_t>(bytes[2]) << 16;
        q->push(message, timeMs, l.arrivals.fetch_add(1, std::memory_order_relaxed));
        l.wakeRelay();
    };
    platform_midi::MidiSystem* system = l.backEnd();
    lock.unlock();
    auto port = system->openInput(deviceNumber, callback);
    lock.lock();
    if (!port) {
        l.slots[slot] = PortSlot{};
        return 1;
    }
    l.slots[slot] = PortSlot{true, h, 0, 0};
    l.inputs[h] = std::move(port);
    bool start = false;
    {
        std::lock_guard<std::mutex> inputLock(l.inputMutex);
        l.inputQueues[h] = std::move(queue);
        start = !l.relay.valid;
    }
    lock.unlock();
    if (start) {
        l.relay = startThread([](void* self) { static_cast<MidiPortLayer*>(self)->relayInput(); },
                              &l, 2, kRelayName);
    }
    // Messages that came while the port opened wait in the queue.
    l.wakeRelay();
    if (handle) *handle = h;
    return 0;
}

int openMidiOut(int delayMs, MidiHandle* handle, int deviceNumber) {
    MidiPortLayer& l = layer();
    if (handle) *handle = 0;
    std::unique_lock<std::mutex> slotLock(l.slotMutex);
    MidiHandle h = 0;
    const int slot = reserveSlot(l, &h);
    if (slot < 0) return 1;
    // Opening a JACK client takes a while: other devices' queueing goes on meanwhile.
    platform_midi::MidiSystem* system = l.backEnd();
    slotLock.unlock();
    std::shared_ptr<platform_midi::MidiOutputPort> port = system->openOutput(deviceNumber);
    slotLock.lock();
    if (!port) {
        l.slots[slot] = PortSlot{};
        return 1;
    }
    l.slots[slot] = PortSlot{true, 0, h, delayMs};
    slotLock.unlock();

    bool start = false;
    {
        std::lock_guard<std::mutex> lock(l.queueMutex);
        if (l.outputs.empty()) {
            // The first output starts from an empty queue.
            for (QueueEntry& e : l.queue) e = QueueEntry{};
            l.writePos = l.readPos = 0;
            start = !l.drainer.valid;
        }
        l.outputs[h] = std::move(port);
    }
    if (start) l.startDrainer(kDrainerName);
    if (handle) *handle = h;
    return 0;
}

void closeMidiIn(MidiHandle handle) {
    MidiPortLayer& l = layer();
    std::unique_ptr<platform_midi::MidiInputPort> port;
    {
        std::lock_guard<std::mutex> lock(l.slotMutex);
        auto it = l.inputs.find(handle);
        if (it == l.inputs.end()) return;
        port = std::move(it->second);
        l.inputs.erase(it);
    }
    // Closing waits for a running callback: then nothing writes the queue any more.
    port.reset();
    std::unique_ptr<InputQueue> queue;
    bool stopRelay = false;
    {
        // The relay hands messages on under this lock: once it is taken, no handler call
        // for the input runs, and what is still queued is dropped with the queue.
        std::lock_guard<std::mutex> lock(l.inputMutex);
        if (auto it = l.inputQueues.find(handle); it != l.inputQueues.end()) {
            queue = std::move(it->second);
            l.inputQueues.erase(it);
        }
        stopRelay = l.inputQueues.empty() && l.relay.valid;
        if (stopRelay) l.relayStop = true;
    }
    if (stopRelay) {
        l.wakeRelay();
        joinThread(l.relay);
        std::lock_guard<std::mutex> lock(l.inputMutex);
        l.relay = ThreadHandle{};
        l.relayStop = false;
    }
    std::lock_guard<std::mutex> lock(l.slotMutex);
    for (PortSlot& s : l.slots)
        if (s.inUse && s.input == handle) s = PortSlot{};
}

void closeMidiOut(MidiHandle handle) {
    MidiPortLayer& l = layer();
    {
        std::lock_guard<std::mutex> lock(l.slotMutex);
        for (PortSlot& s : l.slots)
            if (s.inUse && s.output == handle) s = PortSlot{};
    }
    std::shared_ptr<platform_midi::MidiOutputPort> port;
    bool others = false;
    {
        std::lock_guard<std::mutex> lock(l.queueMutex);
        auto it = l.outputs.find(handle);
        if (it == l.outputs.end()) return;
        port = std::move(it->second);
        l.outputs.erase(it);
        others = !l.outputs.empty();
    }
    // The drainer may be inside a send to this port or in its pause: it stops between
    // messages, and the port closes only once it has been joined.
    l.stopDrainer();
    {
        std::lock_guard<std::mutex> lock(l.queueMutex);
        // Drop what was queued for the closed port; other ports keep their messages
        // in order, compacted from the read position.
        std::vector<QueueEntry> kept;
        for (int n = 0; n < kMidiQueueEntries; ++n) {
            QueueEntry& e = l.queue[(l.readPos + n) % kMidiQueueEntries];
            if (e.used && e.output != handle) kept.push_back(std::move(e));
            e = QueueEntry{};
        }
        l.readPos = 0;
        l.writePos = static_cast<int>(kept.size()) % kMidiQueueEntries;
        for (size_t i = 0; i < kept.size(); ++i) l.queue[i] = std::move(kept[i]);
        l.signalled = !kept.empty();
    }
    port.reset();
    if (others) l.startDrainer(kRestartedDrainerName);
}

namespace {

int queueEntry(MidiHandle handle, int64_t message, const std::vector<uint8_t>* bytes) {
    MidiPortLayer& l = layer();
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(l.slotMutex);
        for (const PortSlot& s : l.slots)
            if (s.inUse && s.output == handle) delayMs = s.delayMs;
    }
    int result = -1;
    {
        std::lock_guard<std::mutex> lock(l.queueMutex);
        QueueEntry& e = l.queue[l.writePos];
        if (l.outputs.count(handle) && !e.used) {
            e.output = handle;
            e.delayMs = delayMs;
            e.message = message;
            e.queuedMs = getTimeMs();
            e.bytes = bytes ? *bytes : std::vector<uint8_t>{};
            e.used = true;
            l.writePos = (l.writePos + 1) % kMidiQueueEntries;
            result = 0;
        }
        l.signalled = true;
    }
    l.wake.notify_all();
    return result;
}

}  // namespace

int queueMidiShortMessage(MidiHandle handle, uint32_t message) {
    return queueEntry(handle, message, nullptr);
}

int queueMidiSysex(MidiHandle handle, const std::vector<uint8_t>& bytes) {
    return queueEntry(handle, -1, &bytes);
}

bool waitMidiInputDelivered(double timeoutMs) {
    MidiPortLayer& l = layer();
    std::unique_lock<std::mutex> lock(l.inputMutex);
    return l.relayed.wait_for(lock, std::chrono::duration<double, std::milli>(timeoutMs), [&] {
        for (const auto& [handle, q] : l.inputQueues)
            if (!q->empty()) return false;
        return true;
    });
}

uint32_t midiInputLostCount() {
    MidiPortLayer& l = layer();
    std::lock_guard<std::mutex> lock(l.inputMutex);
    uint32_t lost = 0;
    for (const auto& [handle, q] : l.inputQueues) lost += q->lost.load(std::memory_order_relaxed);
    return lost;
}

int openMidiInputCount() {
    std::lock_guard<std::mutex> lock(layer().slotMutex);
    return static_cast<int>(layer().inputs.size());
}

int openMidiOutputCount() {
    std::lock_guard<std::mutex> lock(layer().queueMutex);
    return static_cast<int>(layer().outputs.size());
}

}  // namespace corvane
