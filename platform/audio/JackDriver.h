#pragma once
// JACK as the low-latency driver: each running JACK server of this user is one
// installed driver, named after the server ("default" for the default one). A loaded
// driver is one JACK client; each used channel is one port of it ("out_1", "in_1"...),
// connected in order to the server's physical ports when it starts. The server's
// period is the only buffer size and its rate the only rate; samples are 32-bit floats.
//
// JACK's process callback stands for the buffer switch: it copies the input ports into
// the half being processed, calls the host's buffer switch for that half, copies the
// half's outputs to the output ports and flips to the other half. The server has no
// settings dialog: controlPanel logs that and answers NotPresent.
#include <jack/jack.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AsioDriver.h"

namespace platform_audio {

class JackOpenTurn;

// Where JACK keeps its server sockets (its build's temporary folder).
constexpr const char* kJackSocketFolder = "/dev/shm";

// The server runs the process cycles of a graph's clients one after another and hands
// each port buffer (in its shared memory) from the client that writes it to the ones
// that read it through its own semaphores, which ThreadSanitizer cannot see. A process
// callback marks each port buffer it uses, so that two clients in one process (a test's
// peer and us) are not reported for the server's hand-over of those bytes; a race on any
// other memory still is. Nothing outside a ThreadSanitizer build.
void markPortBuffer(const void* buffer, size_t bytes);

// A call into a server that does not return (the server stopped, or it waits on a dead
// client) is left after a bound, on a thread of its own, so the caller (the UI thread)
// goes on; the client stays behind with that server, and no new call goes to the server
// until the one left has come back. The lines that explain it (a client left behind)
// wait here until the host takes them for its log, one line each, joined by newlines.
std::string takeJackNotices();

// libjack's own error and info messages since the last call (it prints them on the
// terminal otherwise), distinct, joined by "; " ("" when none), and forgets them. The
// first call makes libjack hand them here; call it before the first call into libjack.
// The caller that saw a client fail puts them into its one log line. Any thread.
std::string takeJackLibraryMessages();

// jack_client_open in turn with every other open of this user's processes (JackOpenTurn
// says why, and how an open stuck on a silent server is passed).
jack_client_t* openJackClient(const std::string& name, jack_options_t options,
                              jack_status_t* status, const std::string& server);
// The turn alone, for an open that runs under a bound of its own: the wait for the turn is
// the other opens' time, not the server's, so it goes before the bound; the open releases
// the turn when jack_client_open returns (or, left behind, when it is dropped).
std::shared_ptr<JackOpenTurn> waitForJackOpenTurn();

// Names of this user's running JACK servers, sorted; socketFolder for tests.
std::vector<std::string> listJackServers(const std::string& socketFolder = kJackSocketFolder);

class JackDriverList : public AsioDriverList {
public:
    // clientName: how our client appears in the server's port names. threadInit runs
    // once on the server's process thread of every driver loaded from this list.
    explicit JackDriverList(std::string clientName, void (*threadInit)() = nullptr);
    void refresh() override;
    int count() override;
    std::string name(int index) override;
    std::unique_ptr<AsioDriver> load(int index) override;

private:
    std::string clientName_;
    void (*threadInit_)();
    std::vector<std::string> servers_;
};

}  // namespace platform_audio
