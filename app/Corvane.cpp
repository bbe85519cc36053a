#include "app/Corvane.h"
#include "app/BrowserListHookup.h"
#include "controllers/DeviceDescriptions.h"

#include <dirent.h>

#include <algorithm>

#include "audio_io/devices/DeviceNames.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "browser/PurchasesDatabase.h"
#include "common/Files.h"
#include "common/Format.h"
#include "common/Strings.h"
#include "common/System.h"
#include "tags/ID3v2Tag.h"
#include "video/CoverPictures.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/VideoFrames.h"
#include "video/CDGPlayer.h"
#include "video/CorvaneVideoRenderer.h"
#include "video/VideoPlayerAVCodec.h"
#include "utils/modules/AudioDecoder/CdDiscInfo.h"

namespace corvane {

Corvane* gCorvane = nullptr;

Corvane::Corvane(std::string userDataFolder, std::string programFolder)
    : MainLog(userDataFolder),
      userDataFolder_(std::move(userDataFolder)),
      programFolder_(std::move(programFolder)) {
    masterSampleRate = kEngineSampleRate;
    setMixerSampleRate(kEngineSampleRate);
    createDecks();
    setEqType(1);
    // Deck 1 on the left of both crossfaders, deck 2 on the right; video first.
    players[0]->setVideoCrossfaderAssign(1);
    players[1]->setVideoCrossfaderAssign(2);
    players[0]->setCrossfaderAssign(1);
    players[1]->setCrossfaderAssign(2);

    makeFolderTree();
    loadGenreNames(programFolder_ + "/support/ID3genre.txt");
    setCoverPictureLoader(&pictureCoverLoader());

    cddbCacheFolder = userDataFolder_ + "/cddb/";
    setCddbCacheFolder(cddbCacheFolder);

    historyListPath = playlistsFolder + "/logs/" + formatLocalTime("%y-%m-%d") + ".m3u";
    for (const std::string& list : {historyListPath, waitlistPath()})
        if (!fileExists(list)) writeFileAtomic(list, "");

    const std::string musicFolder = getMusicFolder();
    for (BrowserPaneSettings& pane : stored.panes) {
        pane.currentFolder = musicFolder + "/";
        if (pane.currentPlaylist.empty()) pane.currentPlaylist = waitlistPath();
        pane.sortOrder = "TPE1";
    }

    loadConfig();
    if (firstRun) applyFirstRunSettings();
    openLibrary();
    if (tempoControlEnableOnStartup)
        for (CorvanePlayer* deck : players) deck->keylockOn = true;
    // The crossfader starts at side 1's end; with an external mixer it is not ours to move.
    if (!useExternalMixer) {
        setCrossfader(true, 0.0);
        setCrossfader(false, 0.0);
    }
    masterSpectrum = MasterSpectrum();

    if (purchaseOutputFolder.empty()) purchaseOutputFolder = musicFolder + "/Purchased Songs";
    startBackgroundWorker();
    if (loadSampleSetOnStartup && !sampleSetName.empty()) loadSampleSet(sampleSetName);
    moveDemoSongs();
}

void Corvane::releaseVideoTextures() {
    // The slide show's pictures hold textures of the device; a later start makes it again.
    slideShow.reset();
    for (CorvanePlayer* deck : players)
        if (deck) {
            // The renderer's shaders and render texture belong to the device that goes.
            if (deck->videoRenderer) deck->videoRenderer->releaseDeviceObjects();
            for (int kind : {kEngineVideo, kEngineCdg})
                if (auto* video = dynamic_cast<VideoFrames*>(deck->getEngineOfKind(kind)))
                    video->releaseTextures();
        }
}

std::unique_ptr<DeckVideoRenderer> Corvane::createVideoRenderer(CorvanePlayer& deck) {
    return std::make_unique<CorvaneVideoRenderer>(&deck, nullptr, programFolder_);
}

Player* Corvane::createEngine(int kind) {
    if (kind == kEngineVideo) return new VideoPlayerAVCodec(drawingDevice);
    if (kind == kEngineCdg) return new CDGPlayer();
    return CorvaneCore::createEngine(kind);
}

Corvane::~Corvane() {
    stopStressTest();
    stopBackgroundWorker();
    saveConfig();
    saveModifiedPlaylists();
    archiveHistory();
    destroyDevices();
    finishDeviceDescriptionScan();
    closeAudioDevices(false);
    destroyDecks();
    masterEffects.reset();
    cueLimiter.reset();
    tagLookup_.writeModifiedTags(writeTags, overwriteReadOnlyFiles);
    sampler.reset();
    {
        std::lock_guard<std::mutex> hold(playedLock_);
        for (CID3v2Tag* tag : playedTags_) tag->release();
        playedTags_.clear();
    }
    tagLookup_.setLibrary(nullptr);
    automix.library = nullptr;
    infoPanels.library = nullptr;
    playlistEditing.reset();
    // The update pass fills rows the list binding owns: it ends before they go.
    if (browserPanes) browserPanes->stopUpdates();
    browserLists.reset();
    browserPanes.reset();
    remoteConnection.reset();
    slideShow.reset();  // its loader reads a folder object of the library
    // A background job that would not end still uses the library: both are left to
    // the process's exit.
    const bool jobStillRuns = !releaseBackgroundWorker();
    // Last: its worker may still be filling folders the rest handed it. A library thread
    // that will not end keeps the whole cache: it is left to the process's exit.
    if (jobStillRuns || (library && !library->close())) (void)library.release();
    library.reset();
    // The log itself stays open until the last member is gone.
    log_.removeCrashMarker();
}

void Corvane::makeFolderTree() {
    for (const char* name : {"skins", "devices", "vinylcontrol", "piccache"}) {
        const std::string folder = userDataFolder_ + "/" + name;
        if (!isDirectory(folder)) makeDirectory(folder);
    }
    pictureCacheFolder = userDataFolder_ + "/piccache";
    playlistsFolder = userDataFolder_ + "/playlists";
    if (!isDirectory(playlistsFolder)) makeDirectory(playlistsFolder);
    if (!isDirectory(playlistsFolder + "/logs")) makeDirectory(playlistsFolder + "/logs");
    vinylControlFolder = userDataFolder_ + "/vinylcontrol";
    inputTagFolder = programFolder_;
    sampleSetsParentFolder = userDataFolder_;
    CorvaneCore::userDataFolder = userDataFolder_;
}

void Corvane::openLibrary() {
    // Made after the settings are read, so that a worker the open sequence starts
    // (resumed scans) already runs at the configured priority.
    library = std::make_unique<TagCache>(userDataFolder_ + "/tagcache.db");
    library->readLengthWhileBrowsing = readLengthWhileBrowsing;
    library->workerPriority = stored.tagCacheThreadPriority;
    tagLookup_.setLibrary(library.get());
    historyList = library->getDirectory(historyListPath, false, false, false, 0);
    automix.library = library.get();
    if (!automix.paneLocation) {
        automix.paneLocation = [this](int pane, bool playlist) -> std::string {
            if (!browserPanes) {
                const BrowserPaneSettings& p = stored.panes[size_t(pane)];
                return playlist ? p.currentPlaylist : p.currentFolder;
            }
            return playlist ? browserPanes->panes[size_t(pane)].currentPlaylist
                            : browserPanes->location(pane);
        };
    }
    browserPanes = std::make_unique<BrowserPanes>(*library);
    browserPanes->playlistsFolder = playlistsFolder + "/";
    browserPanes->playedPaths = [this] { return getPlayedPaths(); };
    browserPanes->recordingPath = [this] { return recordControl.fileBeingRecorded(); };
    playlistEditing = std::make_unique<PlaylistEditing>(*browserPanes, *library);
    hookUpBrowserLists();
    playlistEditing->karaokeMode = [this] { return automix.karaokeMode; };
    playlistEditing->clockMs = [this] { return clockMs(); };
    infoPanels.library = library.get();
    infoPanels.wallSeconds = [this] { return wallSeconds(); };
    karaokeNextUp.clockMs = [this] { return clockMs(); };
    karaokeNextUp.deckOneTrack = [this] {
        CID3v2Tag* tag = players[0] ? players[0]->getTag() : nullptr;
        return tag ? tag->path : std::string();
    };
    CommandLineHooks& h = commandLineHooks;
    if (!h.karaokeMode) h.karaokeMode = [this] { return karaokeMode; };
    if (!h.addToPlaylist) {
        // Media files of the command line that no deck took join the pane's playlist.
        h.addToPlaylist = [this](const std::string& path, int pane) {
            if (pane < 0 || pane >= kPaneCount) return;
            playlistEditing->addToPlaylist(path, pane, -1);
        };
    }
    if (!h.refreshPlaylistPane)
        h.refreshPlaylistPane = [this](int pane) {
            if (browserPanes) browserPanes->refreshPlaylistPane(pane);
        };
    if (!h.cleanUpLibrary) h.cleanUpLibrary = [this] { library->cleanup(); };
    if (!h.setLibraryDetailedLog)
        h.setLibraryDetailedLog = [this](bool on) { library->logAll = on; };
}

void Corvane::applyFirstRunSettings() {
    // The default devices of this machine, in our back ends' names.
    if (outputDeviceNames[0].empty()) {
        std::string why;
        const std::string jack = answeringJackDeviceName(kProductName, &why);
        if (!jack.empty()) {
            log("First start: a JACK server is running; playing through " + jack);
        } else if (!why.empty()) {
            log("First start: the JACK server did not take a client (" + why + ")");
        }
        outputDeviceNames[0] = jack.empty() ? defaultOutputDeviceName() : jack;
        outputDeviceNames[1] = outputDeviceNames[0];
    }
    if (inputDeviceNames[0].empty()) inputDeviceNames[0] = defaultInputDeviceName();
    setDeviceConfig("Keyboard", "0", "keyboard_default.xml");
}

void Corvane::moveDemoSongs() {
    const std::string demoFolder = programFolder_ + "/support/music";
    if (!isDirectory(demoFolder)) return;
    std::vector<std::string> names;
    if (DIR* dir = opendir(demoFolder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && !isDirectory(demoFolder + "/" + name))
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; });
    const std::string musicFolder = getMusicFolder();
    for (const std::string& name : names) {
        if (copiedSongs.find(name) != std::string::npos) continue;
        copiedSongs += name + " ";
        // A failed move is not retried: the name is recorded anyway.
        renameFile(demoFolder + "/" + name, musicFolder + "/" + name);
    }
}

void Corvane::receiveCommandLine(const std::string& text) {
    if (detailedLog()) log("Command line received: " + text);
    parseCommandLine(text);
}

}  // namespace corvane
