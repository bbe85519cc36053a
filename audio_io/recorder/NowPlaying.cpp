#include "audio_io/recorder/NowPlaying.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "audio_io/devices/SoundDevices.h"
#include "audio_io/recorder/CueSheetWriter.h"
#include "audio_io/recorder/RecordControl.h"
#include "audio_io/recorder/Recorder.h"
#include "common/Clock.h"
#include "common/Encoding.h"
#include "common/Files.h"
#include "common/Format.h"
#include "common/LogHook.h"
#include "engine/CorvaneCore.h"
#include "tags/ID3v2Tag.h"

namespace {

constexpr double kCheckIntervalMs = 2000;
constexpr const char* kSheetTitle = "Recording of %Y-%m-%d %H:%M";

// The DJ the sheet names: the account's full name, else its login name. The superuser's
// account names no one, and neither does a missing entry: the sheet then names no one.
std::string djName() {
    const uid_t uid = getuid();
    const passwd* pw = getpwuid(uid);
    if (uid == 0 || !pw) return std::string();
    std::string fullName = pw->pw_gecos ? pw->pw_gecos : "";
    fullName = fullName.substr(0, fullName.find(','));
    if (!fullName.empty()) return fullName;
    return pw->pw_name ? pw->pw_name : "";
}

// The audience hears a deck that plays with its channel open and is not quieter than any
// other playing deck: two decks at one level in a blend are both heard.
bool isHeard(CorvaneCore& core, CorvanePlayer& deck) {
    if (!deck.isPlaying() || !deck.getTag() || !(deck.volume > 0)) return false;
    const double gain = deck.getOutputGain();
    if (!(gain > 0)) return false;
    for (CorvanePlayer* other : core.players)
        if (other && other != &deck && other->isPlaying() && other->getOutputGain() > gain)
            return false;
    return true;
}

bool isFileKind(int kind) {
    return kind == Recorder::kWav || kind == Recorder::kMp3 || kind == Recorder::kOgg ||
           kind == Recorder::kAiff || kind == Recorder::kFlac || kind == Recorder::kMp4;
}

}  // namespace

NowPlaying::NowPlaying(CorvaneCore& c, RecordControl& r)
    : core(c), recording(r), sheetPerformer(djName()), clockMs(&getTimeMs), wallSeconds([] {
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
    // More than two tracks heard together would push each other out of the two names
    // remembered: a track heard since the last check is not new either.
    std::vector<std::string> heardBefore;
    heardBefore.swap(recording.heardAtLastCheck);
    for (CorvanePlayer* deck : core.players) {
        if (!deck || !isHeard(core, *deck)) continue;
        const CID3v2Tag* tag = deck->getTag();
        const std::string file = tag->path;
        recording.heardAtLastCheck.push_back(file);
        if (file == recording.lastAnnounced[0] || file == recording.lastAnnounced[1] ||
            std::find(heardBefore.begin(), heardBefore.end(), file) != heardBefore.end())
            continue;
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
        const double elapsedSeconds = active->getStatus(4) / 1000.0;
        if (recording.cueTrackCount == 0) {
            // Named after the recording's start, as a person reads a date.
            const int64_t started = wallSeconds() - static_cast<int64_t>(elapsedSeconds);
            text = cueSheetHeader(sheetPerformer, formatLocalTime(kSheetTitle, &started),
                                  recordingPath, active->getKind());
        }
        ++recording.cueTrackCount;
        text += cueTrackEntry(recording.cueTrackCount, title, artist, elapsedSeconds);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}
