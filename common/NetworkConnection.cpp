#include "common/NetworkConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/Clock.h"
#include "common/Strings.h"

namespace {

constexpr size_t kReceiveBytes = 512;
// A UDP receive looks at this many datagrams at most, skipping those of unknown peers.
constexpr int kDatagramsPerReceive = 16;

void setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void setNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int localPort(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return 0;
}

// Waits until fd is ready for the events, at most timeoutMs; true when ready.
bool waitReady(int fd, short events, double timeoutMs) {
    const double deadline = getTimeMs() + timeoutMs;
    for (;;) {
        double left = deadline - getTimeMs();
        if (left < 0) left = 0;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, static_cast<int>(left + 0.999));
        if (r > 0) return (p.revents & (events | POLLERR | POLLHUP)) != 0;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// A blocking-style connect with a time-out on a non-blocking socket: 0, or the error.
int connectWithin(int fd, const sockaddr* addr, socklen_t len, double timeoutMs) {
    setNonBlocking(fd);
    if (::connect(fd, addr, len) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    if (!waitReady(fd, POLLOUT, timeoutMs)) return ETIMEDOUT;
    int error = 0;
    socklen_t elen = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) != 0) return errno;
    return error;
}

// One end of a socket as the kernel's socket tables spell it: the address's
// 32-bit words as the machine stores them, in hex, then the port.
struct TableEndpoint {
    bool hasV4 = false;  // an IPv4 address (also one mapped into IPv6)
    uint32_t v4 = 0;
    uint32_t v6[4] = {};  // the IPv6 address, or the IPv4 one mapped into IPv6
    uint16_t port = 0;

    std::string v4Text() const {
        char text[16];
        std::snprintf(text, sizeof text, "%08X:%04X", v4, port);
        return text;
    }
    std::string v6Text() const {
        char text[40];
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", v6[0], v6[1], v6[2], v6[3],
                      port);
        return text;
    }
};

bool tableEndpoint(const sockaddr_storage& a, TableEndpoint& e) {
    if (a.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(a);
        e.hasV4 = true;
        std::memcpy(&e.v4, &in.sin_addr, 4);
        in6_addr mapped{};
        mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
        std::memcpy(&mapped.s6_addr[12], &in.sin_addr, 4);
        std::memcpy(e.v6, &mapped, 16);
        e.port = ntohs(in.sin_port);
        return true;
    }
    if (a.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
        std::memcpy(e.v6, &in6.sin6_addr, 16);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            e.hasV4 = true;
            std::memcpy(&e.v4, &in6.sin6_addr.s6_addr[12], 4);
        }
        e.port = ntohs(in6.sin6_port);
        return true;
    }
    return false;
}

// One row of the kernel's socket tables (/proc/net/tcp, tcp6, udp and udp6 share the
// layout): its own end and its peer's as TableEndpoint spells them, its state and the
// user id owning it.
struct SocketRow {
    std::string own, peer, state;
    long owner = -1;
};

std::vector<SocketRow> socketRows(const char* table) {
    std::vector<SocketRow> rows;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, queues, timer, retransmits, uid;
        SocketRow row;
        if (!(fields >> slot >> row.own >> row.peer >> row.state >> queues >> timer >>
              retransmits >> uid))
            continue;
        row.owner = std::strtol(uid.c_str(), nullptr, 10);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool isLoopbackAddress(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1";
}

// The addresses of this machine's interfaces, as addressText spells them. Read afresh
// each time: an interface may get a new address while the program runs. Empty when the
// system cannot list them (loopback is then the only address known to be ours).
std::vector<std::string> machineAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr &&
            (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6))
            addresses.push_back(NetworkConnection::addressText(a->ifa_addr));
    freeifaddrs(list);
    return addresses;
}

// A peer on loopback or on one of this machine's own addresses runs on this machine,
// whichever user runs it. `own` holds the machine's addresses, read when first needed.
bool isOnThisMachine(const std::string& address, std::optional<std::vector<std::string>>& own) {
    if (isLoopbackAddress(address)) return true;
    if (!own) own = machineAddresses();
    return std::find(own->begin(), own->end(), address) != own->end();
}

// Empty when a peer whose socket belongs to `owner` (-1: not found) may talk to us, else
// why not.
std::string ownerRefusal(long owner, bool onThisMachine) {
    if (owner >= 0) {
        if (owner == static_cast<long>(geteuid())) return std::string();
        return "its socket belongs to user " + std::to_string(owner) +
               ", not to the user running this program";
    }
    // A peer on this machine whose socket cannot be found is not taken on trust.
    if (onThisMachine) return "the owner of its socket cannot be told";
    return std::string();
}

// The kernel's UDP socket tables as they stood at one reading.
struct UdpTables {
    std::vector<SocketRow> v4, v6;
};

UdpTables readUdpTables() {
    return {socketRows("/proc/net/udp"), socketRows("/proc/net/udp6")};
}

// The owner of the socket a datagram from `from` left (see datagramSenderOwner).
long udpSenderOwner(const UdpTables& tables, const sockaddr* from) {
    sockaddr_storage address{};
    if (from->sa_family == AF_INET)
        std::memcpy(&address, from, sizeof(sockaddr_in));
    else if (from->sa_family == AF_INET6)
        std::memcpy(&address, from, sizeof(sockaddr_in6));
    TableEndpoint sender;
    if (!tableEndpoint(address, sender)) return -1;
    // An unbound sender was bound to the wildcard address by its first send; an IPv6
    // socket sends IPv4 datagrams from its IPv4-mapped or its wildcard address.
    TableEndpoint wildcard;
    wildcard.port = sender.port;
    const long user = static_cast<long>(geteuid());
    long owner = -1;
    auto consider = [&](const std::vector<SocketRow>& rows, const std::string& exact,
                        const std::string& any) {
        for (const SocketRow& row : rows)
            if ((row.own == exact || row.own == any) && (owner < 0 || owner == user))
                owner = row.owner;
    };
    if (sender.hasV4) consider(tables.v4, sender.v4Text(), wildcard.v4Text());
    consider(tables.v6, sender.v6Text(), wildcard.v6Text());
    return owner;
}

// Refused UDP senders remembered at most, so a flood from ever new addresses cannot grow
// the list; past it the list starts again.
constexpr size_t kRememberedRefusals = 256;

}  // namespace

NetworkConnection::NetworkConnection() = default;

long NetworkConnection::peerSocketOwner(int fd) {
    sockaddr_storage ours{}, theirs{};
    socklen_t oursLength = sizeof ours, theirsLength = sizeof theirs;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0)
        return -1;
    TableEndpoint local, peer;
    if (!tableEndpoint(ours, local) || !tableEndpoint(theirs, peer)) return -1;
    // The peer's socket lists the peer as its own end and us as its peer. An IPv4 client
    // of an IPv6 listener is in the IPv4 table, an IPv6 client of either in the IPv6 one.
    // A connection in TIME_WAIT has no owner left.
    auto find = [](const char* table, const std::string& own, const std::string& other) {
        for (const SocketRow& row : socketRows(table))
            if (row.own == own && row.peer == other && row.state != "06") return row.owner;
        return -1L;
    };
    long owner = -1;
    if (local.hasV4 && peer.hasV4) owner = find("/proc/net/tcp", peer.v4Text(), local.v4Text());
    if (owner < 0) owner = find("/proc/net/tcp6", peer.v6Text(), local.v6Text());
    return owner;
}

long NetworkConnection::datagramSenderOwner(const sockaddr* from) {
    return udpSenderOwner(readUdpTables(), from);
}

std::string NetworkConnection::refusalOf(int client, const std::string& address) const {
    if (!isAllowed(address)) return "not among the allowed client addresses";
    std::optional<std::vector<std::string>> own;
    return ownerRefusal(peerSocketOwner(client), isOnThisMachine(address, own));
}

bool NetworkConnection::passesIdleProbe(int fd) {
    const double now = getTimeMs();
    const double quiet = now - lastActivityMs_.load();
    if (quiet <= kIdleMs) return true;
    // The probe: a socket with something to read, room to write or an error to report is
    // alive (the next receive takes what waits, or the error). A client that takes
    // nothing we send and says nothing leaves no room, and goes once the probe has waited
    // kProbeMs for it (without blocking the owner's thread).
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 0) > 0 && p.revents != 0) {
        lastActivityMs_ = now;
        return true;
    }
    // The probe's time runs from when it is first seen failing: an owner's thread that
    // looked late (busy, or a slow machine) still gives the client the whole probe.
    if (probeStartMs_ < lastActivityMs_.load()) probeStartMs_ = now;
    return now - probeStartMs_ < kProbeMs;
}

void NetworkConnection::fail(const std::string& reason) {
    error_ = reason;
    close();
}

bool NetworkConnection::waitReadable(double timeoutMs) {
    int fd = socket_.load(std::memory_order_acquire);
    if (fd < 0) return false;
    if (!datagrams_.empty()) return true;
    return waitReady(fd, POLLIN, timeoutMs);
}

NetworkConnection::~NetworkConnection() {
    close();
    closeListening();
    // Closing the listening socket fails the blocked accept; the thread then ends.
    if (acceptHandle_.valid) joinThread(acceptHandle_);
    int s = socket_.exchange(-1);
    if (s >= 0) ::close(s);
}

void NetworkConnection::closeListening() {
    int l = listenSocket_.exchange(-1);
    if (l >= 0) {
        // shutdown() wakes a thread blocked in accept() on Linux; close() alone need not.
        shutdown(l, SHUT_RDWR);
        ::close(l);
    }
}

int NetworkConnection::listen(const std::string& port, int mode) {
    close();
    closeListening();
    if (acceptHandle_.valid) joinThread(acceptHandle_);

    port_ = port;
    mode_ = mode;
    refusedSenders_.clear();
    addrinfo hints{};
    hints.ai_family = mode == kTcp6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = mode == kUdp4 ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = mode == kUdp4 ? IPPROTO_UDP : IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    // Loopback unless another interface was chosen; "*" is every interface.
    std::string host = bindAddress_.empty() ? (mode == kTcp6 ? "::1" : "127.0.0.1") : bindAddress_;
    if (host == "*") hints.ai_flags |= AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host == "*" ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0 ||
        !found) {
        error_ = "cannot use address " + host + " port " + port;
        return -1;
    }

    int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(found);
        return -2;
    }
    if (mode != kUdp4) {
        // Listening again on the port after a client's connection closed must not wait
        // for that connection's TIME_WAIT; a port another listener holds is still refused.
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    int bound = bind(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (bound != 0) {
        error_ = std::string("cannot bind ") + host + " port " + port + ": " + std::strerror(errno);
        ::close(fd);
        return -3;
    }
    boundPort_ = localPort(fd);
    // Listening again (after a client left) must find the same port, also when the
    // system chose it.
    if (boundPort_ > 0) port_ = std::to_string(boundPort_);

    if (mode == kUdp4) {
        // Until a datagram arrives, sends go to this machine on our own port.
        udpPeer_ = sockaddr_in{};
        udpPeer_.sin_family = AF_INET;
        udpPeer_.sin_port = htons(static_cast<uint16_t>(parseInt(port)));
        udpPeer_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        setNonBlocking(fd);
        socket_.store(fd, std::memory_order_release);
        listened_ = false;
        connected_.store(true, std::memory_order_release);
        return 0;
    }

    if (::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -4;
    }
    listened_ = true;
    listenSocket_.store(fd, std::memory_order_release);
    accepting_.store(true, std::memory_order_release);
    acceptHandle_ = startThread(&NetworkConnection::acceptThread, this, 0, "NetworkListenThread");
    if (!acceptHandle_.valid) {
        accepting_.store(false);
        closeListening();
        return -4;
    }
    return 0;
}

void NetworkConnection::acceptThread(void* param) {
    auto* self = static_cast<NetworkConnection*>(param);
    int listener = self->listenSocket_.load(std::memory_order_acquire);
    while (listener >= 0) {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        int client = accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        const std::string address = addressText(reinterpret_cast<sockaddr*>(&from));
        const std::string why = self->refusalOf(client, address);
        if (!why.empty()) {
            ::close(client);
            self->refused(address, why);
            continue;  // still waiting for an allowed client
        }
        setNoDelay(client);
        setNonBlocking(client);
        // Counted before the socket is published: a read that returns the new client's
        // bytes finds the new count.
        self->acceptedClients_.fetch_add(1, std::memory_order_acq_rel);
        self->lastActivityMs_ = getTimeMs();
        self->endOfStream_.store(false, std::memory_order_release);
        self->socket_.store(client, std::memory_order_release);
        self->connected_.store(true, std::memory_order_release);
        break;
    }
    // One client only: a second one is refused.
    self->closeListening();
    self->accepting_.store(false, std::memory_order_release);
}

std::string NetworkConnection::addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    return text;
}

bool NetworkConnection::setUdpPeer(const std::string& address, int port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return false;
    udpPeer_ = peer;
    return true;
}

std::string NetworkConnection::udpPeerAddress() const {
    return addressText(reinterpret_cast<const sockaddr*>(&udpPeer_));
}

void NetworkConnection::setAllowedPeers(std::vector<std::string> addresses) {
    allowedPeers_.clear();
    for (std::string& a : addresses)
        if (!a.empty()) allowedPeers_.push_back(std::move(a));
}

void NetworkConnection::setRefusalHandler(RefusalHandler handler) {
    std::lock_guard<std::mutex> lock(refusalMutex_);
    refusalHandler_ = std::move(handler);
}

bool NetworkConnection::isAllowed(const std::string& address) const {
    for (const std::string& a : allowedPeers_)
        if (a == "*" || a == address) return true;
    return false;
}

void NetworkConnection::refused(const std::string& address, const std::string& why) {
    std::lock_guard<std::mutex> lock(refusalMutex_);
    if (refusalHandler_) refusalHandler_(address, why);
}

void NetworkConnection::refusedDatagram(const std::string& address, const std::string& why) {
    if (refusedSenders_.size() >= kRememberedRefusals) refusedSenders_.clear();
    if (refusedSenders_.insert(address + '\n' + why).second) refused(address, why);
}

int NetworkConnection::connect(const std::string& host, const std::string& port, double timeoutMs) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        error_ = "cannot resolve " + host + ":" + port;
        return -2;
    }

    int result = -3;
    error_ = "no socket for " + host;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        result = -4;
        if (int error = connectWithin(fd, a->ai_addr, a->ai_addrlen, timeoutMs)) {
            error_ = "cannot connect to " + host + ":" + port + ": " + std::strerror(error);
            ::close(fd);
            continue;
        }
        setNoDelay(fd);
        lastActivityMs_ = getTimeMs();
        endOfStream_.store(false, std::memory_order_release);
        error_.clear();
        socket_.store(fd, std::memory_order_release);
        connected_.store(true, std::memory_order_release);
        listened_ = false;
        mode_ = kTcp4;
        result = 0;
        break;
    }
    freeaddrinfo(found);
    return result;
}

std::string NetworkConnection::receive() {
    int fd = socket_.load(std::memory_order_acquire);
    if (fd < 0 || !isConnected()) return std::string();
    char buffer[kReceiveBytes];

    if (mode_ == kUdp4) {
        if (datagrams_.empty()) takeDatagrams(fd);
        if (datagrams_.empty()) return std::string();
        udpPeer_ = datagrams_.front().from;
        std::string data = std::move(datagrams_.front().data);
        datagrams_.pop_front();
        return data;
    }

    if (pendingBytes() > 0 && flush() != 0) return std::string();
    fd = socket_.load(std::memory_order_acquire);
    if (fd < 0) return std::string();
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
        lastActivityMs_ = getTimeMs();
        return std::string(buffer, static_cast<size_t>(n));
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            fail(std::string("receive failed: ") + std::strerror(errno));
            if (listened_) listen(port_, mode_);
        } else if (listened_ && !passesIdleProbe(fd)) {
            // A client we accepted went quiet and stayed so through the probe: the next
            // one may come.
            fail("the client took and sent nothing for " +
                 std::to_string(static_cast<int>(kIdleMs + kProbeMs)) + " ms");
            listen(port_, mode_);
        }
        return std::string();
    }
    // Zero bytes: the peer closed its side. A server of one client takes the next one.
    fail("the peer closed the connection");
    endOfStream_.store(true, std::memory_order_release);
    if (listened_) listen(port_, mode_);
    return std::string();
}

void NetworkConnection::takeDatagrams(int fd) {
    char buffer[kReceiveBytes];
    // The owners of the senders' sockets, read once for all the datagrams waiting now:
    // reading the tables walks the kernel's whole UDP hash.
    std::optional<UdpTables> tables;
    std::optional<std::vector<std::string>> own;
    for (int i = 0; i < kDatagramsPerReceive; ++i) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        if (n == 0) continue;
        const std::string address = addressText(reinterpret_cast<sockaddr*>(&from));
        // Replies never go to a peer nobody allowed.
        if (!isAllowed(address)) {
            refusedDatagram(address, "not among the allowed client addresses");
            continue;
        }
        // Another machine's sender is judged by its address: a local socket that happens
        // to have its port is not it. A sender on this machine, on loopback or on one of
        // the machine's own addresses (OSC listening on every interface), is judged by
        // its socket's owner.
        if (isOnThisMachine(address, own)) {
            if (!tables) tables = readUdpTables();
            const std::string why =
                ownerRefusal(udpSenderOwner(*tables, reinterpret_cast<sockaddr*>(&from)), true);
            if (!why.empty()) {
                refusedDatagram(address, why);
                continue;
            }
        }
        datagrams_.push_back({from, std::string(buffer, static_cast<size_t>(n))});
    }
}

int NetworkConnection::send(const void* data, size_t size) {
    if (size == 0) return 0;
    int fd = socket_.load(std::memory_order_acquire);
    if (fd < 0 || !isConnected()) {
        error_ = "not connected";
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);

    if (mode_ == kUdp4) {
        ssize_t n = sendto(fd, bytes, size, MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&udpPeer_), sizeof udpPeer_);
        return n == static_cast<ssize_t>(size) ? 0 : -1;
    }

    // Bytes go out in order: behind anything still queued. What the peer does not take
    // now waits in the queue; dropping it would corrupt a stream for every listener.
    if (pendingBytes() == 0) lastProgressMs_ = getTimeMs();
    if (pendingBytes() + size > kMaxQueuedBytes)
        return failSend("the peer took too little: " + std::to_string(pendingBytes()) +
                        " bytes still waiting");
    if (queueOffset_ > 0 && queueOffset_ == queue_.size()) {
        queue_.clear();
        queueOffset_ = 0;
    }
    queue_.append(bytes, size);
    return flush();
}

int NetworkConnection::flush() {
    if (pendingBytes() == 0) return 0;
    int fd = socket_.load(std::memory_order_acquire);
    if (fd < 0 || !isConnected()) {
        error_ = "not connected";
        return -1;
    }
    while (pendingBytes() > 0) {
        ssize_t n = ::send(fd, queue_.data() + queueOffset_, pendingBytes(), MSG_NOSIGNAL);
        if (n > 0) {
            queueOffset_ += static_cast<size_t>(n);
            lastProgressMs_ = getTimeMs();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Not yet: the peer's buffers are full. A peer that takes nothing for the
            // send time-out has stopped reading.
            if (getTimeMs() - lastProgressMs_ > sendTimeoutMs_)
                return failSend("the peer took no data for " +
                                std::to_string(static_cast<int>(sendTimeoutMs_)) + " ms");
            break;
        }
        return failSend(std::string("send failed: ") + std::strerror(n < 0 ? errno : EPIPE));
    }
    if (pendingBytes() == 0) {
        queue_.clear();
        queueOffset_ = 0;
    } else if (queueOffset_ > (1 << 20)) {
        queue_.erase(0, queueOffset_);
        queueOffset_ = 0;
    }
    return 0;
}

int NetworkConnection::failSend(const std::string& reason) {
    fail(reason);
    if (listened_) listen(port_, mode_);
    return -1;
}

void NetworkConnection::close() {
    queue_.clear();
    queueOffset_ = 0;
    datagrams_.clear();
    int fd = socket_.exchange(-1);
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    connected_.store(false, std::memory_order_release);
    if (accepting_.load(std::memory_order_acquire)) closeListening();
}
