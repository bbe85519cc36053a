#pragma once
// One socket endpoint: a TCP client (the streaming source), a TCP server that accepts
// exactly one client (the remote session), or a UDP endpoint (OSC). Sockets are
// non-blocking once set up; the owner polls receive() from its tick and sends whole
// texts. Results are small negative codes; nothing is logged here (refused clients are
// reported to the owner's handler, which logs).
//
// Listeners bind the loopback interface unless told otherwise, and take clients and
// datagrams only from the allowed peer addresses (loopback unless told otherwise): the
// remote session runs script commands, so nothing else on the network may reach it
// unless the user allowed it. A TCP client whose socket lives on this machine must
// also belong to the user running the program: on a shared machine every local user
// can reach loopback. Another machine's client is judged by its address alone. So is
// a datagram, but one from this machine (loopback, or any of the machine's own
// addresses when listening on every interface) must come from a socket of the user's: a
// sender that closed its socket before the datagram was read cannot be told, and is
// dropped like another user's. A refused UDP sender is reported once per address and reason,
// not once per datagram.
//
// An accepted client that sends nothing is probed once it has been quiet for
// kIdleMs: if within kProbeMs more its socket has nothing to read, no room to write and
// no error, it is closed and the listener takes the next client, so a client that
// neither talks nor takes what it is sent cannot hold the only slot. A quiet client
// that takes what it is sent keeps its slot.
//
// Threads: the owner's thread makes every call. The accept thread only publishes the
// accepted socket and the flags, through atomics, and calls the refusal handler.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/Threads.h"

class NetworkConnection {
public:
    enum Mode { kTcp4 = 0, kTcp6 = 1, kUdp4 = 2 };

    NetworkConnection();
    virtual ~NetworkConnection();
    NetworkConnection(const NetworkConnection&) = delete;
    NetworkConnection& operator=(const NetworkConnection&) = delete;

    // 0, or -1 the wildcard address cannot be resolved, -2 no socket, -3 bind failed
    // (the port is in use), -4 listen failed. TCP returns at once; a thread
    // ("NetworkListenThread") accepts one client.
    int listen(const std::string& port, int mode);
    // 0, or -2 the host cannot be resolved, -3 no socket for any address, -4 no
    // address accepted the connection (within timeoutMs each).
    int connect(const std::string& host, const std::string& port, double timeoutMs = 10000);
    // The bytes waiting now (at most 512); empty when none.
    std::string receive();
    // 0 when the text went out or is queued behind bytes the peer has not taken yet
    // (they go out at later calls of send, receive or flush); -1 on failure (the
    // connection is then closed, and a listening side listens again on its port).
    // Binary-safe.
    int send(const std::string& text) { return send(text.data(), text.size()); }
    int send(const void* data, size_t size);
    // Sends what is queued as far as the peer takes it now: 0, or -1 as for send.
    int flush();
    size_t pendingBytes() const { return queue_.size() - queueOffset_; }
    // Waits at most timeoutMs until receive() has something to look at (data, or the
    // peer's end of stream); true when it has.
    bool waitReadable(double timeoutMs);
    // True once the peer ended its side of a TCP connection; the connection itself
    // counts as open until the quiet time has passed (see receive()).
    bool endOfStream() const { return endOfStream_.load(std::memory_order_acquire); }
    // Why the last connect, send or receive failed, for status texts and log lines.
    const std::string& errorText() const { return error_; }
    bool isConnected() const { return connected_.load(std::memory_order_acquire); }
    void close();

    // Queued bytes that the peer takes none of for this long fail the connection (a peer
    // that stopped reading); so does a queue above kMaxQueuedBytes.
    void setSendTimeoutMs(double ms) { sendTimeoutMs_ = ms; }
    static constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;

    // Before listen: the local address to bind ("127.0.0.1" by default, "::1" for IPv6;
    // "*" every interface) and the peer addresses taken (numeric; "*" anyone).
    void setBindAddress(const std::string& address) { bindAddress_ = address; }
    void setAllowedPeers(std::vector<std::string> addresses);
    // Called (from the accept thread for TCP) with the address of each refused peer and
    // why it was refused.
    using RefusalHandler = std::function<void(const std::string& address, const std::string& why)>;
    void setRefusalHandler(RefusalHandler handler);
    // The port a listen(…, "0") got from the system; 0 when not listening or bound.
    int boundPort() const { return boundPort_; }
    // UDP: where sends go from now on (numeric IPv4 address); false when not an address.
    bool setUdpPeer(const std::string& address, int port);
    // UDP: the address sends go to (the last allowed sender once one arrived).
    std::string udpPeerAddress() const;

    // Numeric text of a socket address, IPv4-mapped IPv6 addresses as IPv4.
    static std::string addressText(const sockaddr* address);
    // The user id owning the socket at the other end of a connected TCP socket, read
    // from the kernel's socket tables; -1 when that end is no socket of this machine
    // (another machine, or it closed already).
    static long peerSocketOwner(int fd);
    // The user id owning the UDP socket of this machine that a datagram from `from`
    // left: one bound to that address and port, or to the wildcard address and that
    // port. When sockets of several users could have sent it, one that is not ours; -1
    // when there is none (the sender closed it already).
    static long datagramSenderOwner(const sockaddr* from);
    // How many clients the listener has accepted so far: a new value tells the owner
    // that another client took the place of the last, even between two of its calls.
    uint64_t acceptedClients() const { return acceptedClients_.load(std::memory_order_acquire); }

    // The idle probe's times: quiet this long starts it, and this much longer ends it.
    static constexpr double kIdleMs = 2000;
    static constexpr double kProbeMs = 1000;

private:
    static void acceptThread(void* self);
    void closeListening();
    void fail(const std::string& reason);
    int failSend(const std::string& reason);
    bool isAllowed(const std::string& address) const;
    // Empty when the accepted client may stay, else why not.
    std::string refusalOf(int client, const std::string& address) const;
    // False when an accepted client stayed silent through the idle probe or its socket
    // reports an error.
    bool passesIdleProbe(int fd);
    void refused(const std::string& address, const std::string& why);
    // A refused datagram: reported when its sender was not refused for that reason before.
    void refusedDatagram(const std::string& address, const std::string& why);
    // Reads the datagrams waiting now (a bounded number) and queues those of senders we
    // take.
    void takeDatagrams(int fd);

    std::atomic<int> socket_{-1};
    std::atomic<int> listenSocket_{-1};
    std::atomic<bool> connected_{false};
    std::atomic<bool> accepting_{false};
    std::atomic<bool> endOfStream_{false};
    std::atomic<uint64_t> acceptedClients_{0};
    std::set<std::string> refusedSenders_;  // UDP, the owner's thread: address and reason
    struct Datagram {
        sockaddr_in from;
        std::string data;
    };
    std::deque<Datagram> datagrams_;  // UDP: taken, not yet received (the owner's thread)
    std::string error_;
    bool listened_ = false;
    std::string port_;
    int mode_ = kTcp4;
    int boundPort_ = 0;
    std::atomic<double> lastActivityMs_{0};
    double probeStartMs_ = 0;  // when the running probe began (the owner's thread)
    double sendTimeoutMs_ = 2000;
    sockaddr_in udpPeer_{};
    ThreadHandle acceptHandle_;
    std::string bindAddress_;
    std::vector<std::string> allowedPeers_{"127.0.0.1", "::1"};
    std::mutex refusalMutex_;
    RefusalHandler refusalHandler_;
    std::string queue_;  // bytes the peer has not taken yet, from queueOffset_
    size_t queueOffset_ = 0;
    double lastProgressMs_ = 0;
};
