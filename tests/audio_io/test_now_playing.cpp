// The now-playing check: the messenger text byte for byte, which deck is announced and
// how often, the CUE sheet beside a WAV recording (read back by cueprint), and a
// broadcast that updates the stream title and writes no sheet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include "audio_io/recorder/CueSheetWriter.h"
#include "audio_io/recorder/NowPlaying.h"
#include "audio_io/recorder/RecordControl.h"
#include "audio_io/recorder/Recorder.h"
#include "engine/player/Player.h"
#include "tags/ID3v2Tag.h"
#include "test_open_devices_Support.h"
#include "test_recorder_support.h"
#include "tests/support/LoopbackPorts.h"

using namespace opentest;

namespace {

struct Rig {
    TestCore core;
    TestFactory factory;
    SoundDevices devices{core, &factory};
    RecordControl control{devices};
    NowPlaying nowPlaying{core, control};
    double now = 10000;
    std::vector<std::u16string> sent;
    recorder_test::TempFolder folder;

    Rig() {
        core.outputDeviceNames[0] = "WASAPI - A";
        core.outputChannels = {{{0, 1}, {-1, -1}, {-1, -1}, {-1, -1}}};
        core.recorderSampleRate = 48000;
        nowPlaying.clockMs = [this] { return now; };
        nowPlaying.wallSeconds = [] { return int64_t(1700000000); };
        nowPlaying.sheetPerformer = "DJ Test";
        nowPlaying.sendToMessengers = [this](const std::u16string& t) {
            sent.push_back(t);
            return 1;
        };
        devices.openAudioDevices();
    }
    ~Rig() { devices.closeAudioDevices(false); }

    // Deck d plays a track with these tag texts (a null title leaves the frame out).
    void play(int d, const std::string& path, const std::string& artist, const char* title,
              double volume = 1) {
        CorvanePlayer& deck = *core.players[d];
        auto* tag = new CID3v2Tag;
        tag->path = path;
        tag->setFrameText("TPE1", artist, 3, 0);
        if (title) tag->setFrameText("TIT2", title, 3, 0);
        tag->setFrameText("TALB", "Album", 3, 0);
        deck.setTag(tag);
        tag->release();
        if (!deck.getEngine()) deck.useEngine(kEngineWholeTrack);
        deck.setEngineValue(kPropPlaying, 1, 0);
        deck.volume = volume;
    }
    void stop(int d) { core.players[d]->setEngineValue(kPropPlaying, 0, 0); }
    // One check, 2 s after the last.
    void check() {
        now += 2000;
        nowPlaying.updateNowPlaying();
    }
};

std::string cuePrint(const std::string& cue, const std::string& format) {
    return recorder_test::runTool("cueprint -d '' -t " + recorder_test::quote(format) + " " +
                                  recorder_test::quote(cue))
        .output;
}

std::string wide(const char16_t* s, size_t n) {
    return std::string(reinterpret_cast<const char*>(s), n * 2);
}

}  // namespace

TEST(NowPlaying, MessengerTextIsExact) {
    const std::u16string shortText =
        NowPlaying::buildMessengerText("Art", "Alb", "Tit", "{0} - {1} (Powered by X)", true);
    const char16_t expected[] =
        u"\\0Music\\01\\0{0} - {1} (Powered by X)\\0Art\\0Tit\\0Alb\\0\0\\0";
    // The text ends with "\0" and one NUL.
    EXPECT_EQ(wide(shortText.data(), shortText.size()),
              wide(expected, sizeof expected / 2));  // the literal's own NUL is the last one

    const std::string longTitle(250, 't');
    const std::u16string longText =
        NowPlaying::buildMessengerText("Art", "Alb", longTitle, "F", false);
    const std::u16string nul(1, u'\0');
    std::u16string want = nul + u"Music" + nul + u"0" + nul + u"F" + nul + u"Art" + nul +
                          std::u16string(longTitle.begin(), longTitle.end()) +
                          std::u16string(6, u'\0');
    EXPECT_EQ(longText, want);  // over 255 bytes with an album: NUL separators, no album

    Rig rig;
    rig.nowPlaying.productName = "Corvane";
    rig.nowPlaying.sendMessengerNowPlaying("", "", "", "{0} - {1}", false);
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_NE(rig.sent[0].find(u"\\0{0} - {1} (Powered by Corvane)\\0"), std::u16string::npos);
    EXPECT_EQ(rig.sent[0].substr(0, 10), u"\\0Music\\00");
}

TEST(NowPlaying, AnnouncesOnceAndWritesTheCueSheet) {
    if (!recorder_test::toolExists("cueprint")) GTEST_SKIP() << "cueprint is not installed";
    Rig rig;
    const std::string recording = rig.folder.file("Friday set.wav");
    rig.control.startRecording(recording);
    ASSERT_TRUE(rig.control.isRecording());

    rig.play(0, "/music/a.mp3", "Artist \"A\"", "Title\x01 A");
    rig.play(1, "/music/b.mp3", "Artist B", nullptr, 0.5);
    rig.check();  // deck 0 is louder: A
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_NE(rig.sent[0].find(u"\\0Artist \"A\"\\0Title\x01 A\\0Album"), std::u16string::npos);
    rig.nowPlaying.updateNowPlaying();  // within 2 s: nothing
    EXPECT_EQ(rig.sent.size(), 1u);

    // Crossfaded back and forth between the two: each is announced once.
    rig.core.players[0]->volume = 0.2;
    rig.check();  // B
    rig.core.players[0]->volume = 1;
    rig.check();
    rig.core.players[0]->volume = 0.2;
    rig.check();
    EXPECT_EQ(rig.sent.size(), 2u);
    // A third track on deck 0 while deck 1 stops.
    rig.stop(1);
    rig.play(0, "/music/c.mp3", "Artist C", "Title C", 0.2);
    rig.check();
    EXPECT_EQ(rig.sent.size(), 3u);

    const std::string cue = rig.folder.file("Friday set.cue");
    EXPECT_EQ(cuePrint(cue, "%n|%t|%p\n"),
              "1|Title A|Artist 'A'\n2||Artist B\n3|Title C|Artist C\n");
    // The sheet is named after the recording's start in words a person reads; nothing
    // was recorded yet, so that is the moment of the first entry.
    const time_t started = 1700000000;
    struct tm local {};
    localtime_r(&started, &local);
    char title[64];
    std::strftime(title, sizeof title, "Recording of %Y-%m-%d %H:%M", &local);
    EXPECT_EQ(
        recorder_test::runTool("cueprint -t '' -d '%P|%T\n' " + recorder_test::quote(cue)).output,
        "DJ Test|" + std::string(title) + "\n");
    // Nothing reached the recording yet: every index is at 00:00:00.
    const std::string text = readFileToString(cue);
    EXPECT_NE(text.find("FILE \"Friday set.wav\" WAVE\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  TRACK 03 AUDIO\n    TITLE \"Title C\"\n    PERFORMER \"Artist C\"\n"
                        "    INDEX 01 00:00:00\n"),
              std::string::npos)
        << text;
}

// Every track the audience hears gets its entry: decks at one level in a blend are all
// heard, a deck drowned by a louder one or with its channel closed is not, and a track
// heard for a while is entered once, however many decks play beside it.
TEST(NowPlaying, EveryTrackHeardGetsAnEntry) {
    if (!recorder_test::toolExists("cueprint")) GTEST_SKIP() << "cueprint is not installed";
    Rig rig;
    rig.control.startRecording(rig.folder.file("set.wav"));
    ASSERT_TRUE(rig.control.isRecording());
    rig.play(0, "/music/a.mp3", "A", "Blend one");
    rig.play(2, "/music/b.mp3", "B", "Blend two");
    rig.play(3, "/music/c.mp3", "C", "Channel closed", 0);
    rig.play(1, "/music/d.mp3", "D", "Under the others", 0.5);
    rig.check();
    rig.check();
    rig.stop(0);
    rig.stop(2);
    rig.check();  // what was under the blend is heard alone
    rig.play(0, "/music/e.mp3", "E", "Three at once");
    rig.core.players[1]->volume = 1;
    rig.play(2, "/music/f.mp3", "F", "Three at once too");
    for (int i = 0; i < 3; ++i) rig.check();
    EXPECT_EQ(cuePrint(rig.folder.file("set.cue"), "%n|%t\n"),
              "1|Blend one\n2|Blend two\n3|Under the others\n4|Three at once\n"
              "5|Three at once too\n");
}

TEST(NowPlaying, CueSheetPiecesAndPaths) {
    EXPECT_EQ(cueTrackEntry(2, "T", "P", 75.9),
              "  TRACK 02 AUDIO\n    TITLE \"T\"\n    PERFORMER \"P\"\n    INDEX 01 01:15:00\n");
    EXPECT_EQ(cueTrackEntry(12, "", "", 6001.5).substr(0, 15), "  TRACK 12 AUDI");
    EXPECT_NE(cueTrackEntry(12, "", "", 6001.5).find("INDEX 01 100:01:00"), std::string::npos);
    EXPECT_NE(cueTrackEntry(1, "", "", 75.9).find("INDEX 01 00:00:00"), std::string::npos);
    struct Case {
        const char* recording;
        const char* sheet;
    } paths[] = {
        {"/r/set.wav", "/r/set.cue"},     {"/r/set.flac", "/r/set.cue"},
        {"/r/set.cue", "/r/set.cue.cue"},  // never the recording itself
        {"/r/rescue", "/r/rescue.cue"},   {"/r.d/set", "/r.d/set.cue"},
    };
    for (const auto& p : paths) EXPECT_EQ(cueSheetPathFor(p.recording), p.sheet) << p.recording;
    struct Kind {
        int kind;
        const char* type;
    } kinds[] = {{Recorder::kWav, "WAVE"},  {Recorder::kMp3, "MP3"},  {Recorder::kAiff, "AIFF"},
                 {Recorder::kFlac, "WAVE"}, {Recorder::kOgg, "WAVE"}, {Recorder::kMp4, "WAVE"}};
    for (const auto& k : kinds) EXPECT_STREQ(cueFileType(k.kind), k.type) << k.kind;
    EXPECT_EQ(cueSafeText("a\"b\tc\x7f\n"), "a'bc");
}

namespace {

// An Icecast server stand-in on a free loopback port: takes the source login and any
// number of title updates (each answered 200 and recorded).
class IcecastPeer {
public:
    IcecastPeer() {
        listen_ = testsupport::bindLoopback(SOCK_STREAM, port_);
        listen(listen_, 8);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = accept(listen_, nullptr, nullptr);
                if (fd < 0) return;
                std::lock_guard<std::mutex> hold(mutex_);
                workers_.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    ~IcecastPeer() {
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        acceptor_.join();
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto& w : workers_) w.join();
    }
    int port() const { return port_; }
    std::string requests() {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }

private:
    void serve(int fd) {
        std::string got;
        char buffer[4096];
        bool answered = false;
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (answered) continue;  // the stream itself
            got.append(buffer, size_t(n));
            if (got.find("\r\n\r\n") == std::string::npos) continue;
            answered = true;
            const char reply[] = "HTTP/1.0 200 OK\r\n\r\n";
            send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                requests_ += got.substr(0, got.find("\r\n")) + "\n";
            }
            if (got.rfind("GET", 0) == 0) break;
        }
        close(fd);
    }

    int listen_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::string requests_;
};

}  // namespace

TEST(NowPlaying, ABroadcastUpdatesTheTitleAndWritesNoSheet) {
    IcecastPeer peer;
    Rig rig;
    rig.core.shoutcastType = 1;
    rig.core.shoutcastServerPort = std::to_string(peer.port());
    rig.control.startRecording(rig.folder.file("shoutcast"));
    ASSERT_TRUE(rig.control.isRecording());
    EXPECT_EQ(rig.control.recordingStatusText(), "Broadcasting 00:00");
    rig.play(0, "/music/a.mp3", "Artist A", nullptr);
    rig.check();
    EXPECT_EQ(rig.sent.size(), 1u);
    // The title without a TIT2 frame ends with " - ".
    ASSERT_TRUE(recorder_test::waitFor([&] {
        return peer.requests().find("song=Artist%20A%20-%20") != std::string::npos;
    })) << peer.requests();
    rig.control.stopRecording();
    // No sheet anywhere: not in the test's folder, not in the working folder.
    DIR* dir = opendir(rig.folder.path().c_str());
    ASSERT_NE(dir, nullptr);
    int entries = 0;
    while (dirent* e = readdir(dir)) entries += e->d_name[0] != '.';
    closedir(dir);
    EXPECT_EQ(entries, 0);
    EXPECT_FALSE(fileExists("shoutcast.cue"));
}
