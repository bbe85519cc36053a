// OSC controllers: datagrams on UDP, read into "address==value" texts and matched like
// any other message; replies from a port of our own to the last allowed sender.
#include <lo/lo.h>

#include <cstdio>

#include "controllers/HIDDevice.h"
#include "skin/interface/SkinInterface.h"

namespace corvane {

namespace {

constexpr const char* kLocalHost = "127.0.0.1";

}  // namespace

bool oscDatagramText(const std::string& datagram, std::string& text) {
    // A bundle ("#bundle") and anything else not addressed is not ours.
    if (datagram.empty() || datagram[0] != '/') return false;
    // The decoder checks every string's zero byte and padding and each argument's size
    // against the datagram; the path is read only after it accepted the whole message.
    int result = 0;
    lo_message message = lo_message_deserialise(const_cast<char*>(datagram.data()),
                                                 datagram.size(), &result);
    if (!message) return false;
    bool ok = false;
    const char* types = lo_message_get_types(message);
    lo_arg** argv = lo_message_get_argv(message);
    const char* path = lo_get_path(const_cast<char*>(datagram.data()), ssize_t(datagram.size()));
    if (path && types && types[0] == LO_FLOAT && argv && argv[0]) {
        char value[64];
        std::snprintf(value, sizeof value, "%.4f", double(argv[0]->f));
        text = std::string(path) + "==" + value;
        ok = true;
    }
    lo_message_free(message);
    return ok;
}

void HIDDevice::openOsc() {
    auto log = [this](const std::string& line) {
        if (skinInterface && skinInterface->logMessage) skinInterface->logMessage(line);
    };
    if (!oscIncoming) oscIncoming = std::make_unique<NetworkConnection>();
    oscIncoming->setBindAddress(oscBindAddress);
    oscIncoming->setAllowedPeers(oscAllowedPeers);
    // Once per sender and reason: a stranger's flood writes one line.
    oscIncoming->setRefusalHandler([log](const std::string& address, const std::string& why) {
        log("OSC: ignored datagrams from " + address + " (" + why + ")");
    });
    if (oscIncoming->listen(oscInputPort, NetworkConnection::kUdp4) != 0) {
        log("OSC: cannot listen on " + oscBindAddress + " port " + oscInputPort + " (" +
            oscIncoming->errorText() + ")");
        return;
    }
    inputOpen = true;
    // The outgoing side takes a port of the system's choice: bound to the reply port it
    // would receive the replies meant for a peer on this host.
    if (!oscOutgoing) oscOutgoing = std::make_unique<NetworkConnection>();
    oscOutgoing->setBindAddress(oscBindAddress);
    if (oscOutgoing->listen("0", NetworkConnection::kUdp4) == 0 &&
        oscOutgoing->setUdpPeer(kLocalHost, oscReplyPort))
        outputOpen = true;
}

void HIDDevice::receiveOsc() {
    if (!oscIncoming || !inputOpen) return;
    bool received = false;
    std::string text;
    for (;;) {
        const std::string datagram = oscIncoming->receive();
        if (datagram.empty()) break;
        received = true;
        if (!oscDatagramText(datagram, text)) continue;
        std::vector<int> message;
        message.reserve(text.size());
        for (char c : text) message.push_back(static_cast<signed char>(c));
        processInput(message, -1.0);
        if (!open_ || !oscIncoming) return;  // an action closed the device
    }
    if (received && outputOpen && oscOutgoing)
        oscOutgoing->setUdpPeer(oscIncoming->udpPeerAddress(), oscReplyPort);
}

}  // namespace corvane
