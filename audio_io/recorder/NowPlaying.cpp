#include "audio_io/recorder/NowPlaying.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "audio_io/devices/SoundDevices.h"
#include "audio_io/recorder/CueSheetWriter.h"
#include "audio_io/recorder/RecordControl.h"
#include "audio_io/recorder/Recorder.h"
#include "common/Clock.h"
#include "common/Encoding.h"
#include "common/Files.h"
#include "common/LogHook.h"
#include "engine/CorvaneCore.h"
#include "tags/ID3v2Tag.h"

namespace {

constexpr double kCheckIntervalMs = 2000;

std::string loginName() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
    return "Corvane";
}

bool isFileKind(int kind) {
    return kind == Recorder::kWav || kind == Recorder::kMp3 || kind == Recorder::kOgg ||
           kind == Recorder::kAiff || kind == Recorder::kFlac || kind == Recorder::kMp4;
}

}  // namespace

NowPlaying::NowPlaying(CorvaneCore& c, RecordControl& r)
    : core(c), recording(r), sheetPerformer(loginName()), clockMs(&getTimeMs), wallSeconds([] {
          return static_cast<int64_t>(std::time(nullptr));
      }) {}

std::u16string NowPlaying::buildMessengerText(const std::string& artist, const std::string& album,
                                              const std::string& title, const std::string& format,
                                              bool playing) {
    // "\0" is the two characters backslash and zero; the NULs are real.
    const std::string flag = playing ? "1" : "0";
    const std::string nul(1, '\0');
    std::string text = "\\0Music\\0" + flag + "\\0" + format + "\\0" + artist + "\\0" + title +
                       "\\0" + album + "\\0" + nul + "\\0" + nul;
    if (text.size() > 255 && !album.empty()) {
        text = nul + "Music" + nul + flag + nul + format + nul + artist + nul + title +
               std::string(6, '\0');
    }
    return utf8ToWide(text);
}

void NowPlaying::sendMessengerNowPlaying(const std::string& artist, const std::string& album,
                                         const std::string& title, const std::string& format,
                                         bool playing) {
    const std::u16string text = buildMessengerText(
        artist, album, title, format + " (Powered by " + productName + ")", playing);
    if (sendToMessengers) sendToMessengers(text);
}

void NowPlaying::updateNowPlaying() {
    const double now = clockMs();
    if (now - lastCheck < kCheckIntervalMs) return;
    lastCheck = now;
    for (int i = 0; i < CorvaneCore::kDeckCount; ++i) {
        CorvanePlayer* deck = core.players[static_cast<size_t>(i)];
        CorvanePlayer* other = core.players[i == 0 ? 1 : 0];
        if (!deck || !deck->isPlaying() || !deck->getTag()) continue;
        if (other && deck->getOutputGain() <= other->getOutputGain() && other->isPlaying())
            continue;
        if (!(deck->volume > 0)) continue;
        const CID3v2Tag* tag = deck->getTag();
        const std::string file = tag->path;
        if (file == recording.lastAnnounced[0] || file == recording.lastAnnounced[1]) continue;
        recording.lastAnnounced[0] = recording.lastAnnounced[1];
        recording.lastAnnounced[1] = file;
        const std::string artist = tag->getFrameText("TPE1");
        const std::string title = tag->getFrameText("TIT2");
        if (core.msnStatusUpdates)
            sendMessengerNowPlaying(artist, tag->getFrameText("TALB"), title, "{0} - {1}", true);
        if (!recording.isRecording()) continue;
        if (Recorder* r = recording.devices.recorder) r->setStreamTitle(artist + " - " + title);
        // Only an open file recording gets a sheet: a broadcast's name holds no file,
        // and a failed Recorder has nothing to describe.
        Recorder* active = recording.getActiveRecorder();
        if (!active || active->failed || !isFileKind(active->getKind())) continue;
        const std::string recordingPath = active->getFileName();
        if (recordingPath.size() < 4) continue;
        const std::string cuePath = cueSheetPathFor(recordingPath);
        FILE* f = openFileUtf8(cuePath, recording.cueTrackCount == 0 ? "wb" : "ab");
        if (!f) {
            logToSink("CUE sheet " + cuePath + " could not be opened");
            continue;
        }
        std::string text;
        if (recording.cueTrackCount == 0)
            text = cueSheetHeader(sheetPerformer, wallSeconds(), recordingPath, active->getKind());
        ++recording.cueTrackCount;
        text +=
            cueTrackEntry(recording.cueTrackCount, title, artist, active->getStatus(4) / 1000.0);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}
