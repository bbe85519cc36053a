// The remote session: a companion program on the "-lantrel" listener sends script lines
// in <cmd> elements and receives, once a tick, the status of every deck whose spectrum
// is current, all on one TCP stream.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "app/RemoteSession.h"

#include "app/Corvane.h"
#include "bindings/values/CorvaneValueIds.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "skin/Skin.h"
#include "skin/interface/SkinInterface.h"
#include "skin/script/SkinScript.h"
#include "tags/ID3v2Tag.h"

namespace corvane {

namespace {

// A command cut by a read or a TCP segment waits in the buffer for its end; a client
// whose unfinished element grows past this is dropped.
constexpr size_t kMaxPendingElement = 64 * 1024;
// Reads of at most 512 bytes each; a tick drains up to this many.
constexpr int kReadsPerTick = 128;
// A deck's status goes out while its display spectrum is this fresh.
constexpr double kFreshSpectrumMs = 500;
constexpr int kSpectrumBytes = 64;
constexpr int32_t kValueVuPlayer = appvalues::kVuPlayer;
// A foreign client's first bytes named in the log line: enough to tell a request's
// method and path, short enough that a hostile client cannot write much into the log.
constexpr size_t kOpeningShownBytes = 24;
// Request lines begin with a method and a blank; "PRI" opens HTTP/2's preface.
constexpr const char* kHttpMethods[] = {"GET",   "HEAD",    "POST",  "PUT",     "DELETE",
                                        "PATCH", "OPTIONS", "TRACE", "CONNECT", "PRI"};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool tagAt(const std::string& text, size_t at, const char* tag) {
    for (size_t i = 0; tag[i]; ++i)
        if (at + i >= text.size() ||
            std::tolower(static_cast<unsigned char>(text[at + i])) != tag[i])
            return false;
    return true;
}

// Finds a lower-case ASCII tag in any letter case from `from`.
size_t findNoCase(const std::string& text, const char* tag, size_t from) {
    for (size_t at = text.find('<', from); at != std::string::npos; at = text.find('<', at + 1))
        if (tagAt(text, at, tag)) return at;
    return std::string::npos;
}

// Whether the text from `at` to its end could still grow into the tag.
bool couldBecome(const std::string& text, size_t at, const char* tag) {
    for (size_t i = 0; at + i < text.size(); ++i)
        if (!tag[i] || std::tolower(static_cast<unsigned char>(text[at + i])) != tag[i])
            return false;
    return true;
}

}  // namespace

std::vector<std::string> takeRemoteCommands(std::string& buffer) {
    std::vector<std::string> commands;
    size_t from = 0;
    for (;;) {
        const size_t open = findNoCase(buffer, "<cmd>", from);
        if (open == std::string::npos) break;
        const size_t close = findNoCase(buffer, "</cmd>", open + 5);
        if (close == std::string::npos) {
            buffer.erase(0, open);
            return commands;
        }
        commands.push_back(buffer.substr(open + 5, close - open - 5));
        from = close + 6;
    }
    // Text outside elements goes; a "<" near the end may be the start of "<cmd>".
    const size_t last = buffer.rfind('<');
    if (last != std::string::npos && last >= from && couldBecome(buffer, last, "<cmd>"))
        buffer.erase(0, last);
    else
        buffer.clear();
    return commands;
}

RemoteOpening takeRemoteOpening(std::string& received) {
    size_t blanks = 0;
    while (blanks < received.size() && isBlank(received[blanks])) ++blanks;
    received.erase(0, blanks);
    if (tagAt(received, 0, "<cmd>")) return RemoteOpening::kCommands;
    return couldBecome(received, 0, "<cmd>") ? RemoteOpening::kUndecided : RemoteOpening::kForeign;
}

std::string describeRemoteOpening(const std::string& received) {
    for (const char* method : kHttpMethods)
        if (received.rfind(std::string(method) + ' ', 0) == 0) return "an HTTP request";
    std::string shown = "\"";
    for (size_t i = 0; i < received.size() && i < kOpeningShownBytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(received[i]);
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += char(c);
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c >= 0x20 && c < 0x7f) {
            shown += char(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 15];
        }
    }
    shown += received.size() > kOpeningShownBytes ? "\"..." : "\"";
    return shown;
}

namespace {

bool isListed(const Skin& skin, const SkinScript* script) {
    for (const auto& s : skin.scripts)
        if (s.get() == script) return true;
    return false;
}

std::string deckStatus(int index, CorvanePlayer& deck, std::string& reportedFile) {
    std::string out = "<SPEC><P>" + std::to_string(index) + "</P><D>";
    const float peak = std::max(deck.spectrumPeak, 0.00001f);
    for (int j = 0; j < kSpectrumBytes; ++j) {
        // 32 bands, then the 16 the skin shows; the last 16 bytes carry nothing.
        float v = 0;
        if (j < 32)
            v = deck.spectrumBands[size_t(j)];
        else if (j < 48)
            v = deck.spectrumSmallBands[size_t(j - 32)];
        const double scaled = std::clamp(double(v) * 255 / peak, 0.0, 255.0);
        out += static_cast<char>(static_cast<uint8_t>(std::isnan(scaled) ? 0 : scaled));
    }
    out += "</D>";
    const bool hasTrack = deck.trackLoaded && deck.getTag() != nullptr;
    if (hasTrack && deck.getTag()->path != reportedFile) {
        reportedFile = deck.getTag()->path;
        out += "<FILENAME>" + reportedFile + "</FILENAME><LENGTH>" +
               doubleToTextFixed(0, deck.getLengthMs()) + "</LENGTH>";
    }
    // The gain is a reading of the deck's, not ours to trust: a NaN or a huge one must not
    // reach the integer conversion.
    const double gain = std::clamp(deck.getOutputGain() * 255, 0.0, 1e9);
    out += "<V>" + std::to_string(static_cast<int64_t>(std::isnan(gain) ? 0 : gain)) + "</V>";
    const double vu =
        gSkinInterface ? gSkinInterface->getValuePercent(kValueVuPlayer, "", index) : 0;
    out += "<VU>" + doubleToTextFixed(0, vu * 255) + "</VU>";
    out += "<B>" + doubleToTextFixed(2, deck.getBpm(true, false)) + "</B>";
    out += "<BL>" + std::to_string(static_cast<int64_t>(deck.getBeatPosition() + 0.5)) + "</BL>";
    out += "<ST>N</ST>";
    out += "<POS>" + doubleToTextFixed(0, deck.getPositionMs()) + "</POS>";
    const bool playing = hasTrack && deck.getEngineValue(kPropPlaying, 0) >= 0.5;
    out += std::string("<PL>") + (playing ? "1" : "0") + "</PL></SPEC>";
    return out;
}

}  // namespace

void Corvane::dropRemoteClient() {
    NetworkConnection* connection = remoteConnection.get();
    if (!connection) return;
    remoteState.received.clear();
    remoteState.connected = false;
    const std::string port = std::to_string(connection->boundPort());
    connection->close();
    connection->listen(port, remoteInterface.find(':') != std::string::npos
                                 ? NetworkConnection::kTcp6
                                 : NetworkConnection::kTcp4);
}

void Corvane::remoteSession() {
    RemoteSessionState& st = remoteState;
    Skin* skin = gSkinInterface ? gSkinInterface->skin : nullptr;
    // Scripts made for commands go once no run of them waits (a skin switch took them
    // with it already).
    std::erase_if(st.scripts, [&](SkinScript* s) {
        if (!skin || !isListed(*skin, s)) return true;
        if (s->isWaitingInAnyContext()) return false;
        skin->dropScript(s);
        return true;
    });

    NetworkConnection* connection = remoteConnection.get();
    if (!connection || !connection->isConnected()) {
        // The connection failed or the client left: say why, once.
        if (st.connected && connection)
            log("Remote control: the client's connection ended (" + connection->errorText() + ")");
        st.connected = false;
        return;
    }
    // A new client: nothing of the last one's stream, its own opening to judge, and every
    // deck's track again.
    auto beginClient = [&] {
        st.connected = true;
        st.client = connection->acceptedClients();
        st.received.clear();
        st.opening = RemoteOpening::kUndecided;
        for (std::string& f : st.reportedFile) f.clear();
    };
    if (!st.connected || connection->acceptedClients() != st.client) beginClient();

    std::vector<std::string> commands;
    for (int i = 0; i < kReadsPerTick; ++i) {
        const std::string bytes = connection->receive();
        if (bytes.empty()) break;
        // A read that found the client gone listens again, and the next read may already
        // be the next client's: bytes are counted to the client accepted when they came.
        if (connection->acceptedClients() != st.client) beginClient();
        st.received += bytes;
        if (st.opening == RemoteOpening::kUndecided) st.opening = takeRemoteOpening(st.received);
        if (st.opening == RemoteOpening::kForeign) {
            // Nothing of it runs; what follows in this tick only names it better.
            if (st.received.size() > kOpeningShownBytes) break;
            continue;
        }
        if (st.opening != RemoteOpening::kCommands) continue;
        if (st.received.size() <= kMaxPendingElement) continue;
        for (std::string& c : takeRemoteCommands(st.received)) commands.push_back(std::move(c));
        if (st.received.size() > kMaxPendingElement) {
            log("Remote control: dropped the client (a command longer than " +
                std::to_string(kMaxPendingElement / 1024) + " KiB)");
            dropRemoteClient();
            return;
        }
    }
    if (st.opening == RemoteOpening::kForeign) {
        log("Remote control: dropped a client that did not begin with a command (it sent " +
            describeRemoteOpening(st.received) + ")");
        dropRemoteClient();
        return;
    }
    if (st.opening == RemoteOpening::kCommands)
        for (std::string& c : takeRemoteCommands(st.received)) commands.push_back(std::move(c));

    for (const std::string& command : commands) {
        if (!skin) break;
        const size_t before = skin->scripts.size();
        SkinScript* script = skin->getScript("script:" + command);
        if (!script) continue;
        const bool made = skin->scripts.size() > before;
        // The client's commands run as remote runs, also after a wait: the application
        // refuses those that touch files or start programs unless the user allowed them.
        if (made) script->remoteOrigin = true;
        {
            const RemoteRunScope remote(true);
            const ValueSourceScope source(gSkinInterface, "the remote session");
            script->execute(false, 0, true, 0, 0);
        }
        // The run may have switched the skin; the next tick forgets what went with it.
        skin = gSkinInterface ? gSkinInterface->skin : nullptr;
        if (made && skin && isListed(*skin, script)) {
            if (script->isWaitingInAnyContext())
                st.scripts.push_back(script);
            else
                skin->dropScript(script);
        }
        if (!connection->isConnected()) return;  // a command ended the session
    }

    std::string answer;
    const double now = clockMs();
    for (int i = 0; i < kDeckCount; ++i) {
        CorvanePlayer* deck = players[size_t(i)];
        if (!deck) continue;
        deck->computeSpectrum();
        if (deck->spectrumTime > 0 && now - deck->spectrumTime < kFreshSpectrumMs)
            answer += deckStatus(i, *deck, st.reportedFile[i]);
    }
    if (!answer.empty()) connection->send(answer);
}

}  // namespace corvane
