// The real program with a MIDI controller on its private JACK server: a sequencer's
// note-on, mapped to "play" by the controller's definition, starts deck 1.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include "common/Files.h"
#include "platform/audio/JackDriver.h"
#include "tests/support/PeerProgram.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;

namespace {

// Whether a port of that full name is on the server now.
bool jackPortPresent(const std::string& server, const std::string& port) {
    jack_status_t status{};
    jack_client_t* client = platform_audio::openJackClient(
        "cvnlook", JackOptions(JackNoStartServer | JackServerName), &status, server);
    if (!client) return false;
    const bool present = jack_port_by_name(client, port.c_str()) != nullptr;
    jack_client_close(client);
    return present;
}

}  // namespace

// (Named into the MidiJack group, which runs alone: RtMidi's JACK clients fail to
// join a server when many others start beside them.)
TEST(MidiJack, SequencerNoteOnPlaysDeckOneInTheProgram) {
    if (runCommand("for t in sox jack_midiseq; do command -v $t; done | wc -l") != "2\n")
        GTEST_SKIP() << "sox and jack_midiseq are needed";
    // The sequencer has one port, its output "cvnseq:out": the controller opens as an
    // input alone.
    RemoteProgram::Options options;
    options.jackMidi = true;
    options.settings =
        "<HIDCONFIG4><DEVICENAME>cvnseq:out</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER>"
        "<PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>seq.xml</CONFIGNAME></HIDCONFIG4>";
    RemoteProgram program(options);
    ASSERT_TRUE(makeDirectories(program.userFolder() + "/devices"));
    ASSERT_TRUE(writeFileAtomic(program.userFolder() + "/devices/seq.xml",
                                "<DEVICE><NAME>Sequencer</NAME><TYPE>MIDI</TYPE>"
                                "<input><type>button</type><value>play</value><player>0</player>"
                                "<bytes_down>90 24 VV</bytes_down></input></DEVICE>"));
    CVN_START_OR_SKIP(program);

    const std::string track = program.folder().file("tone.wav");
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + track + "' synth 60 sine 440 vol 0.3 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(program.send("loadsong 0 \"" + track + "\""));
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).fileName == track; }, 60000))
        << program.log();
    ASSERT_FALSE(program.deck(0).playing);

    // Note 36 at the start of a four-second loop (the server runs at 44.1 kHz): each
    // note-on presses play, so the deck plays for the four seconds after the first
    // note that reaches it.
    testsupport::ScopedEnv server("JACK_DEFAULT_SERVER", program.jackServerName());
    testsupport::PeerProgram seq({"jack_midiseq", "cvnseq", "176400", "0", "36", "2000"},
                                 program.folder().file("seq.txt"));
    ASSERT_TRUE(seq.started());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return jackPortPresent(program.jackServerName(), "cvnseq:out"); }, 20000));
    // The controller was not there at start: a reconnect makes the devices again.
    ASSERT_TRUE(program.send("click option,MidiReconnect"));
    EXPECT_TRUE(program.waitFor([&] { return program.deck(0).playing; }, 30000))
        << program.log() << "ports and connections:\n"
        << runCommand("jack_lsp -c 2>&1");
    EXPECT_EQ(program.quit(), 0) << program.log();
}
