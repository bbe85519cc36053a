#pragma once
// Starting and stopping the recording or broadcast of the mix for the record and
// broadcast buttons, and its state as text for the skin. The file name decides the kind
// (by its ending), a name prefix the channel count ("4ch_", "6ch_") or a broadcast
// ("shoutcast", with the streaming settings); the Recorder is attached to the device
// whose mixer step feeds it: the main output for the mix, or the input device of the
// external mixer's input 4.
//
// Threads: UI thread only. A device's audio thread reads the Recorder from the device's
// slot under the device lock; stopping clears the slots under the lock before the
// Recorder is deleted.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class Recorder;
class SoundDevices;

class RecordControl {
public:
    // The choice a name makes, before anything is opened.
    struct Plan {
        int kind = 2;  // Recorder::Kind
        float quality = 160;
        int channels = 2;
        bool broadcast = false;
        std::string target;  // the file name, or the streaming settings text
    };

    explicit RecordControl(SoundDevices& devices);
    ~RecordControl();
    RecordControl(const RecordControl&) = delete;
    RecordControl& operator=(const RecordControl&) = delete;

    // Names of three characters or fewer are ignored.
    void startRecording(const std::string& name);
    void stopRecording();
    bool isRecording() const;
    Recorder* getActiveRecorder() const;
    // "Idle", "Broadcasting m:ss", "Waiting for sound...", "Recording m:ss.s"; after a
    // failed start "Recording failed: " and the reason, until the next start.
    std::string recordingStatusText() const;

    Plan planFor(const std::string& name) const;

    // The file the mix is being written into, empty when none (a broadcast writes none).
    // Any thread: a deck's load asks it, and must never play the master into itself.
    std::string fileBeingRecorded() const;
    // Whether path names the file being recorded: the same name, or another name of the
    // same file (a link, "./" or "//" in it).
    bool isBeingRecorded(const std::string& path) const;

    SoundDevices& devices;
    // Now-playing bookkeeping, reset by every start.
    int cueTrackCount = 0;
    std::string lastAnnounced[2];
    std::vector<std::string> heardAtLastCheck;
    // The streaming password lives in protected storage, not in the settings file.
    std::function<std::string()> streamPassword;
    // Opens a skin window by name ("_options"); nothing when not set.
    std::function<void(const std::string&)> openSkinWindow;
    std::string productName = "Corvane";
    std::string lastFailure;

private:
    void setFileBeingRecorded(const std::string& path);
    mutable std::mutex fileLock_;
    std::string fileBeingRecorded_;
};
