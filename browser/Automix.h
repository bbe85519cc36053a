#pragma once
// Automix: plays a browser list unattended on decks 1 and 2. It loads the next entry into
// the idle deck, starts it when the playing track nears its audible end, moves the
// crossfader over to it (optionally matching tempo and beats), then loads the following
// entry into the deck that went quiet. A one-deck mode plays the list on deck 1 alone.
//
// Threads: UI thread only (the tick's step, the skin's actions, the karaoke next-up
// picture), except getAutomixHint, which the decks' "MarkAsPlayed" worker reads. Every
// load automix makes runs at once on the calling thread, so a deck is never started
// before its track is there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

class CID3v2Tag;
class CorvaneCore;
class CorvanePlayer;
class TagCache;
class TagCacheDirectory;
struct PlaylistEntryInfo;

namespace corvane {

enum AutomixMode : int {
    kAutomixBasic = 0,
    kAutomixOneDeck = 1,
    kAutomixBeatMatching = 2,
    kAutomixFullyAutomatic = 3,
};

// CorvanePlayer::automixState.
enum AutomixDeckState : int {
    kAutomixIdle = 0,
    kAutomixOnAir = 1,
    kAutomixNext = 2,
    kAutomixFadingIn = 3,
    kAutomixWaitingForTrack = 4,
};

// One glide step of a fader towards its target; the last step lands on it exactly.
double glideTowards(double position, double target, double step);
// A glide over the full travel never takes less than this (seconds).
constexpr double kShortestGlideSeconds = 0.1;

class Automix {
public:
    explicit Automix(CorvaneCore& core);
    Automix(const Automix&) = delete;
    Automix& operator=(const Automix&) = delete;

    // --- settings ("AUTOMIXMODE", "AUTOMIXREPEAT", "AUTOMIXSTARTPOSITION"); the fade time
    // "CROSSFADERSPEED" and "AUTOMATCHBPM" are the core's crossfaderSpeed and autoMatchBpm.
    int mode = kAutomixBasic;
    bool repeat = true;
    double startPosition = 0;  // crossfader position at which the incoming deck starts

    // --- state of this run (not saved) ---------------------------------------------------
    bool shuffle = false;
    bool karaokeMode = false;
    std::string listPath;  // the list chosen for automix; empty: the panes' lists
    // The remembered list position; with shuffle a position in `order`. Atomic because the
    // decks' marking thread reads it for its wait-list hint.
    std::atomic<int> index{-1};
    std::vector<int> order;  // the shuffle order: a permutation of 0..count-1
    // The fade time a shortened fade replaced, restored when that fade ends; -1 none.
    double savedCrossfaderSpeed = -1;
    // When the running glide ends, the playing decks of the side faded out are stopped
    // (an immediate mix without automix).
    bool stopAfterFade = false;

    // Where the list comes from: the library, and what the browser panes show (the
    // playlist list's path when playlist is set, else the file list's location).
    TagCache* library = nullptr;
    std::function<std::string(int pane, bool playlist)> paneLocation;

    bool isOn() const { return on_.load(); }
    // Switching on sets every deck's automix state to 0; the first step chooses the deck
    // on air. Switching off leaves the decks as they are.
    void setOn(bool on);

    // One step; the tick calls it while automix is on.
    void automixStep();
    void automixSingleDeckStep();
    // The fade to the other side at once (sync: tempo and beats of the deck started).
    void mixNow(bool sync);
    // The list automix plays from, filled on this thread when it is not yet; null none.
    TagCacheDirectory* getAutomixSource();
    // The path of that list without asking the library for it.
    std::string getAutomixSourcePath() const;
    // The file after (step 1) or before (step -1) `current` in the list, or the first
    // (or the one at *position) when current is empty; empty when there is none.
    // remember: the result becomes automix's position. noWrap: nothing after the last
    // entry instead of the first. position: in and out, a position as `index` holds it.
    std::string nextAutomixTrack(const std::string& current, bool remember, CID3v2Tag** tag,
                                 PlaylistEntryInfo** info, int step, bool noWrap, int* position);
    // A new shuffle order of count entries.
    void shuffleOrder(int count);
    // The generator the shuffle draws from (a fixed seed gives a fixed order).
    void seedShuffle(uint32_t seed) { random_.seed(seed); }

    // The tick's crossfader glide: the position moves towards the target by dtMs over the
    // fade time (0.1 s at least). When a glide arrives, stopAfterFade is honoured and a
    // shortened fade time is restored.
    void glideCrossfader(double dtMs);

    // The decks' wait list: where its entry is looked for first (-1: no hint), and the
    // position moving back when the wait list automix plays lost an entry.
    int getAutomixHint() const;
    void onWaitlistEntryRemoved(const std::string& waitlistPath);

private:
    bool isBeatMatching() const {
        return mode == kAutomixBeatMatching || mode == kAutomixFullyAutomatic;
    }
    static bool hasTrack(CorvanePlayer& deck);
    static std::string trackPath(CorvanePlayer& deck);
    // Loads synchronously; force for a deck that held a track. An empty path loads nothing.
    static void load(CorvanePlayer& deck, const std::string& path);
    static void start(CorvanePlayer& deck);
    static void stop(CorvanePlayer& deck);
    // The tempo only (align off) or tempo and beats of deck to leader.
    static void sync(CorvanePlayer& deck, CorvanePlayer& leader, bool alignBeats);
    static double bpmDifference(CorvanePlayer& a, CorvanePlayer& b, bool pitched);
    // Where the on-air track's sound ends (ms): its audible end once known, else its length.
    static double audibleEnd(CorvanePlayer& deck);
    // A tempo sync at load when the tracks are near enough.
    void syncAfterLoad(CorvanePlayer& loaded, CorvanePlayer& leader);
    // The sync at the start of the incoming deck.
    void syncAtStart(CorvanePlayer& incoming, CorvanePlayer& leader);
    void otherDeckStep(CorvanePlayer& current, CorvanePlayer& other, double otherSide);

    CorvaneCore& core_;
    std::atomic<bool> on_{false};  // read by the marking thread's hint
    std::mt19937 random_{1};
};

}  // namespace corvane
