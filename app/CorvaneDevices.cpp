// The main object's sound devices: hooking the device side to the application (messages,
// the streaming password, clocks, the mixer step) and the tick's device work.
#include "app/Corvane.h"
#include "audio_io/devices/CorvaneAudioDevice.h"
#include "audio_io/mixer/DeviceMixer.h"
#include "browser/BrowserPanes.h"
#include "common/Strings.h"
#include "library/TagCacheDirectory.h"

namespace corvane {

namespace {

void connectDeviceSide(Corvane& c) {
    c.soundDevices.applicationName = Corvane::kProductName;
    c.soundDevices.clock = [&c] { return c.clockMs(); };
    c.soundDevices.showMessage = [&c](const std::string& text, const std::string& caption) {
        c.log(caption + ": " + text);
        if (c.showDeviceMessage) c.showDeviceMessage(text, caption);
    };
    c.recordControl.productName = Corvane::kProductName;
    c.recordControl.streamPassword = [&c] { return c.shoutcastPassword; };
    c.recordControl.openSkinWindow = [&c](const std::string& window) {
        if (c.openSkinWindow) {
            c.openSkinWindow(window);
        } else {
            c.log("Skin window \"" + window + "\" cannot be opened: no skin windows here");
        }
    };
    c.nowPlaying.productName = Corvane::kProductName;
    c.nowPlaying.clockMs = [&c] { return c.clockMs(); };
    c.nowPlaying.wallSeconds = [&c] { return c.wallSeconds(); };
}

}  // namespace

void Corvane::openAudioDevices() {
    connectDeviceSide(*this);
    // Until a device reports its rate, the engine's own rate stands for it.
    if (!soundDevices.rateReported) {
        soundDevices.outputRate = masterSampleRate;
        for (double& r : soundDevices.deckRates) r = masterSampleRate;
    }
    // Every device runs the engine's mixer step over this object's decks.
    installDeviceMixer(this);
    soundDevices.openAudioDevices();
    for (CorvaneAudioDevice* d : soundDevices.audioDevices) {
        // A device that failed has left its line already.
        if (!d->openFailed && d->isOpen()) {
            log("Sound device \"" + d->getName() + "\" open at " +
                std::to_string(static_cast<int>(d->sampleRate.load())) + " Hz, " +
                std::to_string(d->getBlockSize()) + " frames");
        }
    }
}

void Corvane::closeAudioDevices(bool keepRecording) {
    soundDevices.closeAudioDevices(keepRecording);
    if (keepRecording) return;
    // Shutdown: the step lets go of the decks before they are deleted, and the
    // messenger's now-playing status is cleared.
    installDeviceMixer(nullptr);
    if (msnStatusUpdates) nowPlaying.sendMessengerNowPlaying("", "", "", "{0} - {1}", false);
}

namespace {

// Reads again from disk the folder of every file list that shows `file` (its own folder, or
// a recursive view above it), and fills the list again.
void rereadListsShowing(Corvane& c, const std::string& file) {
    if (file.empty() || !c.browserPanes) return;
    BrowserPanes& panes = *c.browserPanes;
    for (int pane = 0; pane < int(panes.panes.size()); ++pane) {
        TagCacheDirectory* folder = panes.panes[size_t(pane)].shownFolder.load();
        if (!folder) continue;
        std::string shown = folder->getPath();
        const bool recursive = startsWithLiteralNoCase(shown, "recurse:");
        if (recursive) shown = shown.substr(8);
        if (shown.empty()) continue;
        if (shown.back() != '/') shown += '/';
        const std::string holder = getFolder(file);
        if (recursive ? !startsWith(holder, shown) : holder != shown) continue;
        panes.rereadFromDisk(folder->getPath());
        panes.requestPaneRefresh(pane);
    }
}

}  // namespace

void Corvane::startRecording(const std::string& nameUtf8) {
    const std::string before = recordControl.fileBeingRecorded();
    recordControl.startRecording(nameUtf8);
    const std::string now = recordControl.fileBeingRecorded();
    if (before == now) return;
    rereadListsShowing(*this, before);
    rereadListsShowing(*this, now);
}

void Corvane::stopRecording() {
    const std::string before = recordControl.fileBeingRecorded();
    recordControl.stopRecording();
    rereadListsShowing(*this, before);
}

void Corvane::pollSoundDevices() {
    for (CorvaneAudioDevice* d : soundDevices.audioDevices) d->checkWatchdog();
    nowPlaying.updateNowPlaying();
}

}  // namespace corvane
