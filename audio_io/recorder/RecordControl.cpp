/*
 * Starts and stops recordings and broadcasts and answers questions about the current one. A file
 * name is turned into a Plan, the Plan into a Recorder, and that Recorder is kept in the shared
 * SoundDevices and handed to the main audio device, or a record input is opened for an external
 * mixer. stopRecording takes it back from the devices before deleting it. The path being recorded
 * has its own mutex, separate from the device locks.
 */
#include "audio_io/recorder/RecordControl.h"

#include <sys/stat.h>

#include "audio_io/devices/SoundDevices.h"
#include "audio_io/recorder/Recorder.h"
#include "common/Format.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "engine/CorvaneCore.h"

namespace {

// Four characters are compared, so the longer extensions stand without their dot: "set.flac" ends
// in "flac" and "set.wave" in "wave".
struct Ending {
    const char* lastFour;  // the name's last four characters, lower case
    int kind;
};
// MP3, MP4 and Ogg take their quality from the settings; the others record losslessly.
constexpr Ending kEndings[] = {
    {".mp3", Recorder::kMp3},  {".mp4", Recorder::kMp4},  {".m4a", Recorder::kMp4},
    {".ogg", Recorder::kOgg},  {".wav", Recorder::kWav},  {"wave", Recorder::kWav},
    {".aif", Recorder::kAiff}, {"aiff", Recorder::kAiff}, {"flac", Recorder::kFlac},
};

std::string orDefault(const std::string& value, const std::string& fallback) {
    return value.empty() ? fallback : value;
}

}  // namespace

RecordControl::RecordControl(SoundDevices& d) : devices(d) {
    devices.recording = this;
}

RecordControl::~RecordControl() {
    // Clears the link only while it still points here, so a RecordControl registered later keeps
    // its own.
    if (devices.recording == this) devices.recording = nullptr;
}

// The ending picks kind and quality, then a prefix of the bare file name may adjust them:
// "4ch_set.wav" is a WAV with 4 channels. A name that matches nothing keeps the defaults of Plan.
RecordControl::Plan RecordControl::planFor(const std::string& name) const {
    const CorvaneCore& core = devices.core;
    Plan p;
    p.target = name;
    const std::string lastFour =
        toLowerCase(name.size() >= 4 ? name.substr(name.size() - 4) : name);
    for (const Ending& e : kEndings) {
        if (lastFour != e.lastFour) continue;
        p.kind = e.kind;
        if (e.kind == Recorder::kMp3) {
            p.quality = static_cast<float>(core.recorderMp3Bitrate);
        } else if (e.kind == Recorder::kMp4) {
            p.quality = static_cast<float>(core.recorderMp4Bitrate);
        } else if (e.kind == Recorder::kOgg) {
            // The setting is in tenths of the encoder's scale: 6 becomes 0.6.
            p.quality = core.recorderOggQuality / 10.0f;
        } else {
            p.quality = 1;
        }
        break;
    }
    const std::string file = getFileName(name);
    if (startsWithLiteralNoCase(file, "4ch_")) {
        p.channels = 4;
    } else if (startsWithLiteralNoCase(file, "6ch_")) {
        p.channels = 6;
    } else if (startsWithLiteralNoCase(file, "shoutcast")) {
        // Replaces whatever the ending chose, so "shoutcast.mp3" is a stream at the broadcast
        // bitrate. The target is then connection text instead of a path, which is why
        // startRecording sets no file being recorded for it.
        p.broadcast = true;
        p.kind = Recorder::kStream;
        p.quality = static_cast<float>(core.shoutcastBitrate);
        p.target = "<URL>" + orDefault(core.shoutcastServer, "127.0.0.1") + "</URL><PORT>" +
                   core.shoutcastServerPort + "</PORT><PASSWORD>" +
                   (streamPassword ? streamPassword() : std::string()) + "</PASSWORD><SERVERNAME>" +
                   orDefault(core.shoutcastDescription, productName + " broadcast") +
                   "</SERVERNAME><MOUNT>" + core.shoutcastMount + "</MOUNT><TYPE>" +
                   std::to_string(core.shoutcastType) + "</TYPE>" + ".shoutcast";
    }
    return p;
}

void RecordControl::startRecording(const std::string& name) {
    // Names of three characters or fewer are ignored without a message, and a running recording
    // goes on.
    if (name.size() <= 3) return;
    if (devices.recorder) stopRecording();
    CorvaneCore& core = devices.core;
    const Plan p = planFor(name);
    devices.pickUpReopenedDevices();
    const int inputRate = static_cast<int>(devices.outputRate);
    auto* r =
        new Recorder(p.kind, p.quality, inputRate, p.target, p.channels, core.recorderSampleRate);
    // Starts the now-playing check afresh: a count of 0 makes it create a new CUE sheet instead of
    // appending, and with the remembered names gone, a track that is already playing is announced
    // again and gets its entry.
    lastFailure.clear();
    cueTrackCount = 0;
    lastAnnounced[0].clear();
    lastAnnounced[1].clear();
    heardAtLastCheck.clear();
    if (r->failed) {
        // A Recorder that could not open writes nothing: the user must see that at once
        // rather than a recording that never starts.
        lastFailure = r->getStatusText();
        if (lastFailure.empty()) lastFailure = "the recording could not be opened";
        delete r;
        logToSink("Recording not started: " + lastFailure);
        if (devices.showMessage) devices.showMessage(lastFailure, "Recording not started");
        return;
    }
    devices.recorder = r;
    devices.recorderInputRate = inputRate;
    if (!p.broadcast) setFileBeingRecorded(r->getFileName());
    if (!p.broadcast) r->setWaitForSound(1.0);

    if (core.useExternalMixer) {
        // Indices count from 0, so 3 is the input the message calls channel 4.
        devices.recordInputIndex = 3;
        if (core.inputChannels[3][0] < 0) {
            const std::string text =
                "To record from an external mixer, connect the mixer to an available input, "
                "and configure this input as input channel 4";
            if (devices.showMessage) {
                devices.showMessage(text, "No recording input selected");
            } else {
                logToSink(text);
            }
            if (openSkinWindow) openSkinWindow("_options");
            // No device has been given r yet, so it can be deleted directly; the fields set above
            // are then put back to their idle values.
            delete r;
            devices.recorder = nullptr;
            devices.recordInputIndex = -1;
            setFileBeingRecorded({});
            return;
        }
        devices.openRecordInput();
    } else {
        devices.recordInputIndex = -1;
        if (CorvaneAudioDevice* d = devices.mainDevice()) {
            // The Recorder is handed over last, fully set up, and under the device's lock, the
            // same lock stopRecording takes to remove it.
            d->lock();
            d->recorder = r;
            d->unlock();
        }
    }
}

// Each device's pointer is cleared under its lock before the Recorder is deleted, so code holding
// that lock sees either a live Recorder or null. The delete itself comes after unlock, so the lock
// is not held while the Recorder is torn down.
void RecordControl::stopRecording() {
    bool heldByDevice = false;
    for (CorvaneAudioDevice* d : devices.audioDevices) {
        d->lock();
        Recorder* taken = d->recorder;
        d->recorder = nullptr;
        if (d->recordInput >= 0 && taken) d->recordInput = -1;
        d->unlock();
        if (!taken) continue;
        // Several devices may hold the same Recorder, which must be deleted once. devices.recorder
        // may dangle from here on, but it is only compared until it is reset below.
        if (taken == devices.recorder) {
            if (heldByDevice) continue;  // already deleted through another device
            heldByDevice = true;
        }
        delete taken;
    }
    // Reached with a Recorder that no device held, or with null when nothing was recording, where
    // delete does nothing.
    if (!heldByDevice) delete devices.recorder;
    devices.recorder = nullptr;
    devices.recordInputIndex = -1;
    setFileBeingRecorded({});
}

void RecordControl::setFileBeingRecorded(const std::string& path) {
    std::lock_guard<std::mutex> hold(fileLock_);
    fileBeingRecorded_ = path;
}

// Returns a copy, so the caller can use the path after the lock is released.
std::string RecordControl::fileBeingRecorded() const {
    std::lock_guard<std::mutex> hold(fileLock_);
    return fileBeingRecorded_;
}

// When the spellings differ, device and inode numbers decide, so a relative path or a link to the
// recording is recognised too. If either file cannot be examined, the answer is no.
bool RecordControl::isBeingRecorded(const std::string& path) const {
    const std::string recording = fileBeingRecorded();
    if (recording.empty() || path.empty()) return false;
    if (path == recording) return true;
    struct stat a = {};
    struct stat b = {};
    return stat(path.c_str(), &a) == 0 && stat(recording.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The main device's own pointer decides whenever there is such a device; devices.recorder counts
// only without one and with an external mixer in use.
bool RecordControl::isRecording() const {
    if (CorvaneAudioDevice* d = devices.mainDevice()) return d->recorder != nullptr;
    return devices.core.useExternalMixer && devices.recorder != nullptr;
}

// Follows the same rule as isRecording, so it returns null exactly when that returns false; keep
// the two in step.
Recorder* RecordControl::getActiveRecorder() const {
    if (CorvaneAudioDevice* d = devices.mainDevice()) return d->recorder;
    return devices.core.useExternalMixer ? devices.recorder : nullptr;
}

std::string RecordControl::recordingStatusText() const {
    Recorder* r = getActiveRecorder();
    // A failed start stays visible here until the next start that gets as far as creating a
    // Recorder.
    if (!r) return lastFailure.empty() ? "Idle" : "Recording failed: " + lastFailure;
    const double seconds = r->getStatus(4) / 1000.0;
    // Broadcasts are answered before the waiting test, as startRecording sets the wait for sound
    // only on file recordings.
    if (r->getKind() == Recorder::kStream) return "Broadcasting " + formatDuration(0, seconds);
    if (r->getStatus(8) > 0.5) return "Waiting for sound...";
    return "Recording " + formatDuration(1, seconds);
}
