#pragma once
// JACK's registry of servers, as jackd keeps it in shared memory: a few entries for the
// whole machine (eight with jackd2), each the process and "jack-<uid>:<server>:" of one
// server, every user's servers together. A server registers at start and leaves its entry
// when it ends cleanly; the entry of a killed server stays until a server of that user and
// name starts again. With every entry taken, jackd exits at start ("Too many servers
// already active"): the tests read the registry to say so, and why, instead.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

struct JackRegistryEntry {
    pid_t pid = 0;
    int uid = -1;
    std::string server;
    bool running = false;  // a process of that number exists (as jackd itself judges it)
};

struct JackRegistry {
    bool read = false;  // false: no registry (no server has run yet) or one we cannot parse
    int capacity = 0;
    std::vector<JackRegistryEntry> taken;

    // jackd can register `server` of this user: an entry is free, or one of that user and
    // name was left by a killed server (jackd takes that one back).
    bool hasRoomFor(const std::string& server) const {
        if (!read || int(taken.size()) < capacity) return true;
        for (const JackRegistryEntry& e : taken)
            if (!e.running && e.uid == int(getuid()) && e.server == server) return true;
        return false;
    }

    // The entries in words: which servers run, and which entries dead servers left.
    std::string describe() const {
        if (!read) return "JACK's registry of servers could not be read";
        std::string running, left;
        int runningCount = 0, leftCount = 0;
        for (const JackRegistryEntry& e : taken) {
            const std::string one = "\"" + e.server + "\" (user " + std::to_string(e.uid) +
                                    ", pid " + std::to_string(e.pid) + ")";
            std::string& list = e.running ? running : left;
            list += (list.empty() ? "" : ", ") + one;
            ++(e.running ? runningCount : leftCount);
        }
        std::string text = "JACK's registry of servers on this machine holds " +
                           std::to_string(capacity) + " entries; " + std::to_string(taken.size()) +
                           " are taken: " + std::to_string(runningCount) + " by running servers";
        if (!running.empty()) text += " " + running;
        text += " and " + std::to_string(leftCount) + " by servers that were killed";
        if (!left.empty()) text += " " + left;
        return text;
    }
};

// Where jackd2 keeps it: POSIX shared memory "/jack-shm-registry".
inline JackRegistry readJackRegistry(const std::string& path = "/dev/shm/jack-shm-registry") {
    // The header: magic, protocol, shm type, segment size, header size, entry size, then
    // the server entries (a pid and a fixed-size name each) up to the header's size.
    constexpr uint32_t kMagic = 0x4a41434b;  // "JACK"
    constexpr int kServersAt = 24;
    constexpr int kEntries = 8;  // jackd2's MAX_SERVERS
    JackRegistry registry;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < size_t(kServersAt)) return registry;
    uint32_t magic = 0;
    int32_t headerSize = 0;
    std::memcpy(&magic, bytes.data(), sizeof magic);
    std::memcpy(&headerSize, bytes.data() + 16, sizeof headerSize);
    const int entrySize = (headerSize - kServersAt) / kEntries;
    if (magic != kMagic || entrySize <= int(sizeof(pid_t)) ||
        (headerSize - kServersAt) % kEntries != 0 || size_t(headerSize) > bytes.size())
        return registry;
    registry.read = true;
    registry.capacity = kEntries;
    for (int i = 0; i < kEntries; ++i) {
        const char* at = bytes.data() + kServersAt + i * entrySize;
        JackRegistryEntry e;
        std::memcpy(&e.pid, at, sizeof e.pid);
        if (e.pid == 0) continue;
        const std::string prefix(at + sizeof(pid_t),
                                 strnlen(at + sizeof(pid_t), entrySize - sizeof(pid_t)));
        // "jack-<uid>:<server>:"
        const size_t colon = prefix.find(':');
        if (prefix.rfind("jack-", 0) == 0 && colon != std::string::npos) {
            e.uid = std::atoi(prefix.c_str() + 5);
            e.server = prefix.substr(colon + 1);
            if (!e.server.empty() && e.server.back() == ':') e.server.pop_back();
        } else {
            e.server = prefix;
        }
        e.running = kill(e.pid, 0) == 0 || errno == EPERM;
        registry.taken.push_back(e);
    }
    return registry;
}

}  // namespace testsupport
