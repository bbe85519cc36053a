#pragma once
// Small pieces the controller tests share: a device of a kind with one element to
// parse patterns for, the port layer on a fresh in-process back end, and the UI thread's
// queue.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "controllers/HIDDevice.h"
#include "controllers/MidiPorts.h"
#include "platform/midi/MemoryMidiSystem.h"
#include "tests/support/LoopbackPorts.h"

namespace controllertest {

struct DeviceWithElement {
    explicit DeviceWithElement(int type, bool output = false) : device(nullptr) {
        device.type = type;
        element = std::make_unique<corvane::HIDObject>(&device, nullptr, "", false, output);
    }
    corvane::BytePattern parse(const std::string& text, bool down = false) {
        corvane::BytePattern p;
        corvane::BytePattern::parse(text, p, element.get(), down);
        return p;
    }
    std::string text(const corvane::BytePattern& p) {
        return corvane::BytePattern::toText(p, element.get());
    }
    corvane::HIDDevice device;
    std::unique_ptr<corvane::HIDObject> element;
};

// The UI thread's queue as the tests see it: posted work waits until the test runs it.
struct UiQueue {
    void install(corvane::HIDDevice& device) {
        device.postToUiThread = [this](std::function<void()> action) {
            std::lock_guard<std::mutex> hold(lock);
            actions.push_back(std::move(action));
        };
    }
    size_t run() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> hold(lock);
            now.swap(actions);
        }
        for (auto& a : now) a();
        return now.size();
    }
    std::mutex lock;
    std::deque<std::function<void()>> actions;
};

inline platform_midi::MemoryMidiSystem* useMemoryMidi() {
    auto system = std::make_unique<platform_midi::MemoryMidiSystem>();
    auto* raw = system.get();
    corvane::setMidiSystem(std::move(system));
    return raw;
}

// A UDP socket bound to the port on the loopback interface; -1 when the port is taken.
inline int loopbackUdpSocket(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A free UDP port on the loopback interface, for a peer to listen on.
inline int freeUdpPort() { return testsupport::freeLoopbackPort(SOCK_DGRAM); }

// An OSC message with one float argument.
inline std::string oscFloat(const std::string& address, float value) {
    std::string d = address;
    d.append(4 - address.size() % 4, '\0');
    d.append(",f\0\0", 4);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits = htonl(bits);
    d.append(reinterpret_cast<const char*>(&bits), 4);
    return d;
}

// Sends OSC messages to a port on loopback from a socket of its own, which stays while
// the sender lives: the program reads a local datagram only while the socket that sent
// it still shows whose it is.
struct OscSender {
    explicit OscSender(int toPort) : port(toPort) {}
    ~OscSender() { close(fd); }
    OscSender(const OscSender&) = delete;
    OscSender& operator=(const OscSender&) = delete;
    void send(const std::string& address, float value) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string d = oscFloat(address, value);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int port;
};

}  // namespace controllertest
