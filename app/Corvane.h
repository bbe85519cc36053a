#pragma once
// The main application object: identity, folders, the log and crash marker, the
// settings, the decks and sound devices, the library and browser, controllers, the
// remote session and the tick that the main loop runs, with the skin-interface values
// the loop reads.
#include "app/ConfigRecord.h"
#include "app/FrameClock.h"
#include "app/Log.h"
#include "app/RemoteSession.h"
#include "audio_io/devices/SoundDevices.h"
#include "audio_io/recorder/NowPlaying.h"
#include "audio_io/recorder/RecordControl.h"
#include "common/NetworkConnection.h"
#include "common/Threads.h"
#include "controllers/HIDDevice.h"
#include "engine/CorvaneCore.h"
#include "library/OnlineServices.h"
#include "library/TagCache.h"
#include "browser/Automix.h"
#include "browser/BrowserPanes.h"
#include "browser/InfoPanels.h"
#include "browser/KaraokeNextUp.h"
#include "browser/PlaylistEditing.h"
#include "browser/PlaylistColumns.h"
#include "engine/track/TagLookup.h"
#include "platform/secret/SecretStore.h"
#include "platform/window/WindowSystem.h"
#include "video/PictureSlideShow.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gfx {
class Device;
}
namespace capture {
class Backend;
}
class VideoCapture;
class CID3v2Tag;
class SkinListBox;
class SkinObject;
class SkinScript;

namespace corvane {

class BrowserPanes;
class BrowserListHookup;
class CorvaneBackgroundWorker;
class PurchasesDatabase;
struct BackgroundTask;

class Corvane : private MainLog, public CorvaneCore {
public:
    static constexpr const char* kProductName = "Corvane";
    static constexpr const char* kDefaultSkinName = "velmar";
    static constexpr const char* kFallbackSkinName = "tvq2-1280";
    // Every engine component starts at this rate; the devices re-rate them when they open.
    static constexpr double kEngineSampleRate = 48000.0;

    // Makes the user data folder when missing, opens the logs and writes this run's
    // crash marker.
    Corvane(std::string userDataFolder, std::string programFolder);
    // Removes the crash marker: the run ended cleanly.
    ~Corvane() override;
    Corvane(const Corvane&) = delete;
    Corvane& operator=(const Corvane&) = delete;

    // Video files play through the FFmpeg engine, drawing on the program's device.
    Player* createEngine(int kind) override;
    std::unique_ptr<DeckVideoRenderer> createVideoRenderer(CorvanePlayer& deck) override;
    void setDrawingDevice(gfx::Device* device) { drawingDevice = device; }
    // The decks' video engines let go of their textures (the device goes or is reset).
    void releaseVideoTextures();

    void log(const std::string& text) override { log_.log(text); }
    bool detailedLog() const override { return log_.detailed(); }
    AppLog& appLog() { return log_; }

    const std::string& userDataFolder() const { return userDataFolder_; }
    const std::string& programFolder() const { return programFolder_; }
    std::string iconFile() const { return programFolder_ + "/Corvane.ico"; }

    std::string skinName = kDefaultSkinName;
    std::string fallbackSkinName = kFallbackSkinName;

    // The skin interface's receive-command-line operation: a second start handed its
    // command line over.
    void receiveCommandLine(const std::string& text);

    // --- main object: folder tree, the decks' services, tag lookup, stress test -------------
    // Folders made by the constructor (no trailing '/').
    std::string playlistsFolder;  // lists, "waitlist.m3u", "logs" (the history)
    std::string pictureCacheFolder;
    std::string cddbCacheFolder;  // with a trailing '/'
    std::string historyListPath;  // today's history list, "logs/YY-MM-DD.m3u"
    std::string waitlistPath() const { return playlistsFolder + "/waitlist.m3u"; }
    // The folder object of today's history list, made when the library opens (owned by
    // the library); null before.
    TagCacheDirectory* historyList = nullptr;
    // At exit: every changed ".m3u" list the library holds is written back (a list still
    // loading is kept as its file is, with a warning line).
    void saveModifiedPlaylists();
    // At exit: daily history lists older than 40 days move into "logs/YYYY/MM".
    void archiveHistory();

    // The music library ("tagcache.db" in the user data folder): stored tags, waveforms,
    // the play log, folders; destroyed last.
    std::unique_ptr<TagCache> library;
    // The browser's panes and playlist editing, made with the library and gone before it.
    // The panes' locations are the stored settings' until the skin binds the panes.
    std::unique_ptr<BrowserPanes> browserPanes;
    std::unique_ptr<PlaylistEditing> playlistEditing;
    // The browser lists' columns and row formats ("playlistcolumns.xml").
    PlaylistColumnSet playlistColumns;
    // The skin's current deck, set by each load on its loading thread (two decks can load
    // at once).
    std::atomic<int> currentDeck{0};

    // The tag of a file for this run (the decks, the sampler and the browser share it);
    // null when the file does not exist and allowMissing is off. Any thread.
    CID3v2Tag* getTag(const std::string& path, bool allowMissing) override;
    size_t getLoadedTagCount() { return tagLookup_.getLoadedCount(); }
    // Tags played since the program started (the browser colours their rows).
    std::vector<std::string> getPlayedPaths();
    bool isMarkedPlayed(const std::string& path);
    // The DJ's mark: takes every entry of the file out of the played tracks, or adds the
    // file's track when it had none. Answers whether the file is marked now.
    bool toggleMarkedPlayed(const std::string& path);

    // Questions to the user wait here until the skin (or a test) answers them; the answer
    // runs on the answering (UI) thread. No script text is built from a question's data.
    struct Question {
        std::string text;
        int player = 0;
        std::function<void()> onYes;
    };
    size_t getPendingQuestionCount();
    // Answers the oldest question; false when none waits.
    bool answerQuestion(bool yes);

    // The stress test ("-stability"): a thread that loads, plays and seeks at random. Its
    // deck actions run on the UI thread: the thread queues them and runQueuedActions runs
    // them (the main loop calls it each pass). Stopped and joined before the decks go.
    void startStressTest();
    void stopStressTest();
    void runQueuedActions();
    // Waits until an action is queued (or the time is up); true when one waits.
    bool waitForQueuedAction(int timeoutMs);
    // The random source of the stress test (non-negative numbers, as rand gives).
    std::function<int()> stressRandom;
    // The library value the stress test searched last (empty before, and after a search
    // that found none).
    std::string lastStressSearch();

    // DeckOwner services.
    TrackLibrary* getLibrary() override;
    double getDeckOutputRate(int deck) override;
    void askQuestion(const std::string& text, int player, std::function<void()> onYes) override;
    bool isBeingRecorded(const std::string& path) override {
        return recordControl.isBeingRecorded(path);
    }
    // Logged at once; the deck's notice line shows it on the UI thread, a sampler slot's
    // the status line (the sampler has no notice line of its own).
    void onLoadRefused(int deck, const std::string& reason) override;
    void onSampleRefused(int slot, const std::string& reason) override;
    std::string getPurchasedFile(const std::string& path) override;
    void startDownload(const std::string& path) override;
    // The decks' view of the skin's values and of pane 0's file list (record browsing).
    std::string deckValueText(const std::string& valueName, int deck) override;
    double deckValuePercent(const std::string& valueName, int deck) override;
    void setDeckValuePercent(int32_t valueId, const std::string& specifier, int deck,
                             double share) override;
    void moveBrowserSelection(int rows) override;
    std::string selectedBrowserFile() override;
    void onDeckLoaded(int deck) override;
    std::string getHistoryListPath() override { return historyListPath; }
    std::string getPlaylistsFolder() override { return playlistsFolder; }
    void addPlayedTag(CID3v2Tag* tag) override;
    // A track that left a deck gives back its decoded cover, on the UI thread that draws
    // covers, unless a deck or the tag editor shows it again by then.
    void onTagLeftDeck(CID3v2Tag* tag) override;
    // A pane's playlist list (fileList false) or file list as bound to the skin's list
    // object; null before the skin binds it.
    BrowserListRows* getBrowserList(int pane, bool fileList);
    void highlightInBrowserLists(const std::string& path) override;
    void stampInBrowserLists(const std::string& path, const std::string& timePlayed,
                             const std::string& changedWaitlist) override;
    int getAutomixHint() override { return automix.getAutomixHint(); }
    // With karaoke mode on: the next-up picture (redrawn when due) scaled into the rectangle.
    bool drawKaraokeNextUp(Picture* target, float x, float y, float width, float height,
                           float opacity) override;
    // The marking thread tells it; automix's position moves on the UI thread.
    void onWaitlistEntryRemoved() override {
        queueAction([this] { automix.onWaitlistEntryRemoved(waitlistPath()); });
    }

    // --- the main loop's work and the devices --------------------------------------------
    // One pass of the periodic work (crossfader glides, queued actions, the skin's
    // scripts, decks, sampler, automix, controllers, the remote session, the devices'
    // watchdogs); the main loop calls it every frame.
    void tick();
    void openAudioDevices();
    void closeAudioDevices(bool keepRecording);
    // Rebuilds the live controllers from the records (see configured controllers).
    void createDevices();

    // --- settings --------------------------------------------------------------------------
    // The settings file (config.xml in the user data folder): read once by the
    // constructor, written once by the destructor. UI thread.
    void loadConfig();
    void saveConfig();
    std::string configPath() const { return userDataFolder_ + "/config.xml"; }
    // The save dialog's filter for a recording, the last format first.
    std::string getRecordFileFilter() const;
    // Where the save dialog of a recording opens: the last recording's folder while it
    // exists, else the user's music folder, else the home folder (never the process's
    // working folder).
    std::string recordFolder() const;

    bool firstRun = false;  // there was no settings file
    double skinZoom = -1;   // "SKINRESIZE": -1 automatic, -2 fit the width
    bool showTooltips = true;
    double playlistFontSizeInc = 0;
    int plFileDoubleClickAction = 0;  // 0 load, 1 add to playlist, 2 nothing, 3 preview
    bool columnMode = true;
    bool sidePictureMode = false;
    bool folderOpenCloseMode = false;
    bool readLengthWhileBrowsing = true;
    bool searchWhileTyping = true;
    bool writeTags = true;
    bool overwriteReadOnlyFiles = false;
    // Automix and its settings (the names the settings file uses).
    Automix automix{*this};
    int& automixMode = automix.mode;  // 0 basic, 1 one deck, 2 beat matching, 3 fully automatic
    bool& automixRepeat = automix.repeat;
    double& automixStartPosition = automix.startPosition;
    bool& karaokeMode = automix.karaokeMode;  // the skin's "karaokemode"
    // The browser lists' information panels and the karaoke next-up picture the decks'
    // video shows while they stand still.
    InfoPanels infoPanels;
    KaraokeNextUp karaokeNextUp{automix};
    std::string copiedSongs;  // demo songs already moved, each followed by a blank
    std::string purchaseOutputFolder;
    std::string slideShowFolder;
    double slideShowTime = 3000;  // ms per picture
    // The picture slide show of the video output: made by the first start and kept; it
    // goes with the drawing device (its pictures' textures) and before the library (its
    // folder object).
    std::unique_ptr<PictureSlideShow> slideShow;
    // The slide-show action's part: the slide show (made when missing) shows the library's
    // folder object of slideShowFolder (none when empty), slideShowTime per picture.
    PictureSlideShow* startSlideShow();
    std::string webcamSource;
    std::string videoTextFont =
        "<font><name>videotextoverlay</name><face>Arial</face><size>65</size></font>";
    std::string videoTextLast;  // the video text of the previous run
    std::string videoText;      // the video text shown now
    bool videoTrackOverlay = false;
    std::string videoTrackFont =
        "<font><name>videotrackfont</name><face>Calibri</face><size>42</size></font>";
    std::string recPrevFormat;
    std::string recPrevFolder;
    std::string vstFolder;
    // The remote-control listener ("-lantrel"). It binds this interface only and takes
    // clients from these addresses only (blank-separated; "*" takes anyone), because its
    // clients run script commands.
    std::string remotePort = "81";
    std::string remoteInterface = "127.0.0.1";
    std::string remoteAllowedClients = "127.0.0.1 ::1";
    // Whether the remote client's commands may write, move or delete files or start
    // programs (copying, renaming, saving presets and playlists, opening web pages and
    // folders, loading plug-ins...). Off: any local program of the user could otherwise
    // use the session to change any of the user's files.
    bool remoteAllowFileCommands = false;
    std::unique_ptr<NetworkConnection> remoteConnection;
    // The remote session (app/RemoteSession.cpp): once a tick, runs the client's
    // complete <cmd> elements as one-shot scripts in context 0 and sends the status of
    // every deck whose spectrum is current. UI thread.
    void remoteSession();
    // Closes the client's connection and listens again on the same port.
    void dropRemoteClient();
    struct RemoteSessionState {
        bool connected = false;
        uint64_t client = 0;  // the listener's count of accepted clients at this one
        RemoteOpening opening = RemoteOpening::kUndecided;
        std::string received;  // what came after the last complete element
        std::string reportedFile[4];
        std::vector<SkinScript*> scripts;  // made for commands, kept while they wait
    } remoteState;
    // Settings read before the part that uses them exists (panes, favourites, skin
    // variables, controllers, background tasks...): that part takes them when it is made,
    // and the next save writes them even when it never was (tests without a library).
    StoredSettings stored;

    // Credentials: held here for this run and in protected storage between runs.
    PurchaseDetails purchaseDetails{};
    std::string shoutcastPassword;
    // Null until loadConfig chooses the store; tests set one before.
    std::unique_ptr<secret::SecretStore> secretStore;
    // Keeps the credentials above in protected storage (after they changed).
    void storeCredentials();
    // Reverses the scramble of an older file's "PURCHASE_ENC"; the music store provides
    // it. Without it the scrambled text itself goes to protected storage.
    std::function<std::string(const std::string&)> unscramblePurchaseText;
    // The record of a configured controller (device name and number match exactly), made
    // when missing.
    DeviceConfig& setDeviceConfig(const std::string& deviceName, const std::string& deviceNumber,
                                  const std::string& configName);

    // Command line: switches, media files and playlists; a second start's hand-over too.
    void parseCommandLine(const std::string& commandLine);
    void loadToFreeDeck(const std::string& path);
    // The deck's own load (both option flags off, in the background), or the hook.
    void loadIntoDeck(int deck, const std::string& path);
    // What the command line reaches in the library and the browser (or what tests
    // stand in for): openLibrary sets each hook a test has not. A hook still unset (no
    // library open) logs that the part is not there.
    struct CommandLineHooks {
        std::function<bool(const std::string&)> isSupportedMediaFile;
        std::function<bool(const std::string&)> isPlaylistPath;
        std::function<bool(int deck)> deckHasTrack;  // deck 0..3
        std::function<bool(int deck)> deckIsPlaying;
        std::function<double(int deck)> deckVolume;
        std::function<void(int deck, const std::string& path)> loadSong;
        std::function<void(const std::string& path, int pane)> addToPlaylist;
        std::function<void(int pane)> refreshPlaylistPane;
        std::function<void(const std::string& path)> runScriptFile;
        std::function<void()> startStressTest;
        std::function<void()> cleanUpLibrary;
        std::function<void(int deck, int kind, int input)> setupVinylControl;
        std::function<void(bool on)> setLibraryDetailedLog;
        std::function<bool()> karaokeMode;
    } commandLineHooks;
    // "-lantrel": the remote listener on remotePort; false (after logging) when it could
    // not listen.
    bool startRemoteListener();

    // Skin hook-up: after the start-up skin loaded (state, variables, tooltips, genre
    // colours, fitting, start-up scripts), fitting after every skin switch, and the
    // video output window when the skin has none.
    void onSkinLoaded();
    // waitForPictures false: the zoom's pictures are made while the interface goes on
    // drawing the old zoom (a window manager's resize), and taken in by a later frame.
    void fitSkinToScreen(bool waitForPictures = true);
    void createVideoOutputWindow(bool hide);
    // What the hook-up reaches of the skin and the screen; unset hooks are skipped.
    struct SkinHooks {
        std::function<void(const std::string&)> loadState;
        // The skin's layout as the SKINTABORDER text of the settings file.
        std::function<std::string()> saveState;
        std::function<void(const std::string&)> loadVariables;
        // The skin's persistent variables as the VARIABLES text of the settings file.
        std::function<std::string()> saveVariables;
        // Once per frame: the skin resumes waiting scripts and polls its triggers.
        std::function<void()> tick;
        std::function<bool()> hasGenreColors;
        std::function<void(const std::string& path)> loadGenreColors;
        // Width, height and the "main" window's height (0 without one), skin pixels.
        std::function<void(int& width, int& height, int& mainHeight)> getSkinSize;
        std::function<std::vector<win::MonitorInfo>()> getMonitors;
        std::function<float()> getDpi;
        std::function<void(double zoom)> setZoom;
        std::function<void(double zoom)> beginZoom;  // returns at once
        std::function<void(float x, float y)> setScreenOrigin;
        std::function<void(float& x, float& y)> getScreenOrigin;
        // The skin's own "_videooutput" window: placed on the monitor (position relative
        // to the origin, size); hide: start hidden; addShowButton: add the button text
        // to its first tab unless it already has a "ShowWindow" object. False: no window.
        std::function<bool(int x, int y, int width, int height, bool hide,
                           const std::string& addShowButton)>
            placeVideoOutputWindow;
        // Builds a window from skin text: width, height, second monitor (start hidden).
        std::function<void(const std::string& text, int width, int height, bool secondMonitor)>
            addWindow;
    } skinHooks;
    bool skinReady = false;  // set by the first fitting; lists bind only after it
    double appliedSkinZoom = 1;
    // The skin zoom for the SKINRESIZE setting, a skin of skinWidth x skinHeight (and
    // mainWindowHeight, 0 without a "main" window), the monitors and the display DPI.
    // Sets *originX/*originY to the work area's corner when it uses the monitor.
    static double computeSkinZoom(double setting, int skinWidth, int skinHeight,
                                  int mainWindowHeight, const std::vector<win::MonitorInfo>& monitors,
                                  float dpi, float* originX, float* originY);
    // The skin text of the "_videooutput" window for a target monitor rectangle, relative
    // to the skin's screen origin. secondMonitor: a fixed-size aspect button; otherwise a
    // full-size one plus the show-window button.
    static std::string videoOutputWindowText(const win::Rect& monitor, float originX,
                                             float originY, bool secondMonitor);
    // The monitor the video output goes to: the second one, unless it sits at the
    // desktop origin (then the first). False with one monitor (rect: the first).
    static bool chooseVideoMonitor(const std::vector<win::MonitorInfo>& monitors, win::Rect& rect);
    // The show-window button added to a skin's own single-monitor video window.
    static std::string videoOutputShowWindowButton(const win::Rect& monitor);
    // Genre colours when the skin has none: the user's file, else the program's; empty
    // when neither exists.
    std::string findGenreColorsFile() const;
    // Start-up scripts that exist, in the order they run.
    std::vector<std::string> findStartupScripts() const;

    // --- tick --------------------------------------------------------------------------------
    // UI thread, once per main-loop iteration (tick() above): crossfader glides and auto-cut,
    // the automatic video crossfader, the deck updates, the keylock splice caps, the
    // sampler, the frame-rate governor and the sound devices' turn. Time comes from
    // clockMs (setControlClock).
    double lastTickTime = 0;  // ms
    // Set when a crossfade starts with automix off: when the glide ends, the playing
    // decks it faded out are stopped.
    bool& stopAfterFade = automix.stopAfterFade;
    // The frame-rate target for an audio load (the devices' summed processor load).
    static float governFrameRate(float targetFps, double audioLoad);

    // --- devices -------------------------------------------------------------------------------
    // The sound devices, recording and broadcasting, and the now-playing check. UI thread.
    // openAudioDevices and closeAudioDevices (declared above) rebuild and drop the devices.
    SoundDevices soundDevices{*this};
    RecordControl recordControl{soundDevices};
    NowPlaying nowPlaying{*this, recordControl};
    void openRecordInput() override { soundDevices.openRecordInput(); }
    void lockAudioDevices() override { soundDevices.lockAudioDevices(); }
    void unlockAudioDevices() override { soundDevices.unlockAudioDevices(); }
    // The signal decoder (the timecode signal library) for a deck of timecode kind 3.
    MsPinky* createSignalDecoder(double rate) override;
    // The table-driven timecode decoder at the device rate (the deck owns it) and the
    // process-wide tables of its record kinds.
    FinalScratch* createTableDecoder(double rate) override;
    bool loadTimecodeTable(int kind, const std::string& path) override;
    double getAudioLoad() const { return soundDevices.getAudioLoad(); }
    // The tick's device work: each device's watchdog, then the now-playing check.
    void pollSoundDevices();
    // The browser's lists that show the recording's folder are read again: its row says it
    // is being recorded while it is, and shows its real length once it stops.
    void startRecording(const std::string& nameUtf8);
    void stopRecording();
    bool isRecording() const { return recordControl.isRecording(); }
    Recorder* getActiveRecorder() const { return recordControl.getActiveRecorder(); }
    std::string recordingStatusText() const { return recordControl.recordingStatusText(); }
    // Where the device side shows a message (text, caption) and opens a skin window; both
    // log when unset.
    std::function<void(const std::string&, const std::string&)> showDeviceMessage;
    std::function<void(const std::string&)> openSkinWindow;

    // --- skin values ------------------------------------------------------------------------
    // State the skin's values read and set whose owners keep it here.
    double waveformZoomSquared = 40;      // the local waveform's zoom, squared
    double bothWaveformsZoomSquared = 40;  // the two-deck waveform's zoom, squared
    double masterVideoFader = 0;
    double hyperdrive = 0;
    bool crossfadersLock = false;
    bool& automixShuffle = automix.shuffle;  // the skin's automix shuffle switch
    // The tag open in the tag editor (not owned); null when none is open.
    CID3v2Tag* tagEditorTag = nullptr;
    // The smart-list editor: its condition lines, the current line and the three parts of
    // the line being composed.
    std::vector<std::string> smartListLines;
    size_t smartListLine = 0;
    std::array<std::string, 3> smartListParts;
    // The card verification code of a purchase: held for this run only, never stored.
    std::string purchaseCardCode;
    // The browser's list binding of a list object for a pane; unset or null: no list.
    std::function<SkinListBox*(SkinObject* object, int pane)> bindListObject;

    // --- browser lists on the skin -------------------------------------------------------------
    // The skin's list objects bound to the panes' lists, made with the panes.
    std::unique_ptr<BrowserListHookup> browserLists;
    void hookUpBrowserLists();
    // The panes' settings (location, playlist, sort key, column widths), the folder history
    // and the favourites. The settings are read before the library opens: until the panes
    // exist they wait in `stored`; from then on the panes and their lists hold them.
    BrowserPaneSettings paneSettings(int pane);
    void setPaneSettings(int pane, const BrowserPaneSettings& settings);
    std::vector<std::string> folderHistory();
    void setFolderHistory(const std::vector<std::string>& folders);
    std::vector<std::string> favoriteFolders();
    void setFavoriteFolders(const std::vector<std::string>& folders);

    // --- controller learning ----------------------------------------------------------------
    // While armed, the next press on a skin button, slider or knob binds learnObject (the
    // mapping element being edited) to that object's value.
    bool learnArmed = false;

    // Any thread: the action runs on the UI thread at the next tick, in posting order.
    // Dialog answers and controller input reach the skin interface this way.
    void queueAction(std::function<void()> action);

    // --- background tasks and purchases -------------------------------------------------------
    // The task queue, made after the settings and the library with the saved task list;
    // its thread keeps it alive past the owner when a job outlives the stop at exit.
    std::shared_ptr<CorvaneBackgroundWorker> backgroundWorker;
    // The waveform stripe count of analyses the program queues.
    double waveformStripes = 300;
    // The card's CCV: entered for this run, never saved anywhere (any thread).
    void setPurchaseCcv(const std::string& ccv);
    std::string getPurchaseCcv();
    // Worker thread: the follow-up of a finished task.
    void onTaskDone(BackgroundTask* task);
    // "vidalto.db" in the user data folder, opened once on first use (any thread).
    void openPurchasesDatabase();
    void setPurchasedFile(const std::string& key, const std::string& filename);

    // --- online sources ------------------------------------------------------------------------
    // Addresses, keys and fixed values of the music store, the video service and CDDB, read
    // from the settings file (written back after its last key) and handed to the browser's
    // fillers and the purchase jobs whenever the settings are read.
    OnlineServiceSettings onlineServices = defaultOnlineServiceSettings();

    // --- deck-side actions: the automix folder and the master video source -------------------
    std::string automixFolder;
    int videoSourceMode = 0;  // 0 the decks, 1 slide show, 2 camera, 3 visuals
    // Where camera names come from; null: the machine's V4L2 devices.
    capture::Backend* captureBackend = nullptr;
    // The camera the video source shows, made on first use.
    std::shared_ptr<VideoCapture> camera;
    // --- smart-list editor: the ".spl" file being edited (empty: none) ---------------------
    std::string smartListPath;
    // The music-video service's preview page; the video id follows it.
    std::string videoPreviewAddress = "https://www.vidalto.com/preview/";

    // --- configured controllers -------------------------------------------------------------
    // The records ("HIDCONFIG4"), in the order read or added; the live devices made from them.
    std::vector<DeviceConfig>& deviceConfigs = stored.deviceConfigs;
    std::vector<std::unique_ptr<HIDDevice>> liveDevices;
    HIDDevice* keyboardDevice = nullptr;  // the live keyboard controller, receives keys
    HIDDevice* learnDevice = nullptr;  // the mapping editor's device
    // The mapping editor's element; the device's definition owns it.
    HIDObject* learnObject = nullptr;
    SkinListBox* controllerList = nullptr;  // "mididevices"; null while no skin shows it
    SkinListBox* mappingList = nullptr;     // "hidobjects"
    // The element each mapping row refers to (null for tab rows), by row index.
    std::vector<HIDObject*> mappingRowElements;
    // True when the live device (exact name and number) or else a record was found; a
    // record numbered "0" also matches an empty number.
    bool findDevice(const std::string& deviceName, const std::string& deviceNumber,
                    DeviceConfig** record, HIDDevice** live);
    // The definition file a record names: the name itself, else in the user's devices
    // folder, else in the program's; empty when none exists.
    std::string findDefinitionFile(const std::string& configName) const;
    void destroyDevices();
    void refreshDeviceList();
    void fillMappingList();

    // --- store purchase buttons: the item being prepared and its store -----------------------
    std::string purchaseItem;   // "<ID>" + the store's id + "</ID>"
    std::string purchaseStore;  // "MediaNet" or "Vidalto"
    // Where the timecode table index and files come from (ends in "/"); no default host.
    std::string vinylPluginServer;

    // --- file actions: a file moved or renamed on disk keeps this run's tag ------------------
    // Every tag held since start whose path is oldPath takes newPath (UI thread).
    int renameLoadedTags(const std::string& oldPath, const std::string& newPath) {
        return tagLookup_.renamePath(oldPath, newPath);
    }

    // --- the video mix's output -----------------------------------------------------------------
    // The render target the video mix draws into, as a picture without pixels. The slide
    // show keeps it between frames (its loader makes textures on the picture's device), so
    // it lives as long as the slide show; made at the first draw.
    std::unique_ptr<Picture> videoOutputSurface;

    // --- the UI thread's wake ----------------------------------------------------------------
    // Posted with every queued action and every dialog answer: the main loop's frame wait
    // ends and the work runs at once. Shared with dialog threads that may outlive this object.
    std::shared_ptr<FrameWake> uiWake = std::make_shared<FrameWake>();

    // --- side pictures of the browser lists ---------------------------------------------------
    // The picture shown beside a list row of the tag, no larger than size x size: the tag's
    // cover (its stored tag read again when incomplete), else the picture of the file's
    // folder when the library holds that folder already; null when there is none. Runs on
    // the lists' icon loaders; one at a time, since tags' picture caches and the library
    // are shared.
    Picture* getRowPicture(CID3v2Tag* tag, int size);
    std::mutex rowPictureLock;

private:
    gfx::Device* drawingDevice = nullptr;  // not owned: the application's
    void startBackgroundWorker();
    // Takes the unfinished tasks for the settings file and ends the worker's thread.
    void stopBackgroundWorker();
    // Drops the worker and the purchases database; false when a job still runs (the
    // library must then outlive this object).
    bool releaseBackgroundWorker();
    // UI thread: refreshes the panes that show the folder.
    void refreshPanesShowing(TagCacheDirectory* folder);
    std::unique_ptr<PurchasesDatabase> purchasesDatabase_;
    std::mutex purchaseCcvLock_;
    std::string purchaseCcv_;
    void makeFolderTree();
    void applyFirstRunSettings();
    void openLibrary();
    void moveDemoSongs();
    static void stressTestThread(void* param);
    void stressTestPass();

    TagLookup tagLookup_{nullptr, [this](const std::string& line) { log(line); }};
    std::mutex playedLock_;
    std::vector<CID3v2Tag*> playedTags_;  // one reference each
    std::mutex questionLock_;
    std::vector<Question> questions_;
    std::mutex actionLock_;
    std::vector<std::function<void()>> actions_;
    std::condition_variable actionQueued_;
    ThreadHandle stressThread_;
    std::atomic<bool> stressStop_{false};
    std::mutex stressWaitLock_;
    std::condition_variable stressWake_;
    std::string stressSearch_;  // under stressWaitLock_
    std::mutex coverArtLock_;  // held by the browser's cover-picture lookup

    std::string userDataFolder_;
    std::string programFolder_;
};

// The one main object; null before start-up makes it and after shutdown deletes it.
extern Corvane* gCorvane;

}  // namespace corvane
