#pragma once
// One socket endpoint: a TCP client (the streaming source), a TCP server that accepts
// exactly one client (the remote session), or a UDP endpoint (OSC). Sockets are
// non-blocking once set up; the owner polls receive() from its tick and sends whole
// texts. Results are small negative codes; nothing is logged here.
//
// Threads: the owner's thread makes every call. The accept thread only publishes the
// accepted socket and the flags, through atomics.
#include <atomic>
#include <string>

#include <netinet/in.h>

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
    // 0 when the whole text went out, -1 on failure (the connection is then closed, and
    // a listening side listens again on its port).
    int send(const std::string& text);
    bool isConnected() const { return connected_.load(std::memory_order_acquire); }
    void close();

    // A send that cannot go out within this time counts as failed (a peer that stopped
    // reading must not hold the owner's thread).
    void setSendTimeoutMs(double ms) { sendTimeoutMs_ = ms; }
    // The port a listen(…, "0") got from the system; 0 when not listening or bound.
    int boundPort() const { return boundPort_; }

private:
    static void acceptThread(void* self);
    void closeListening();

    std::atomic<int> socket_{-1};
    std::atomic<int> listenSocket_{-1};
    std::atomic<bool> connected_{false};
    std::atomic<bool> accepting_{false};
    bool listened_ = false;
    std::string port_;
    int mode_ = kTcp4;
    int boundPort_ = 0;
    std::atomic<double> lastActivityMs_{0};
    double sendTimeoutMs_ = 2000;
    sockaddr_in udpPeer_{};
    ThreadHandle acceptHandle_;
};
