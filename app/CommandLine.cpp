// The command line, for this start and for a later start's hand-over: switches, media
// files into the first free deck, playlists into the browser.
#include "app/Corvane.h"
#include "skin/interface/SkinInterface.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "library/TagCacheDirectory.h"

namespace corvane {

namespace {

// Turns a command line into actions on the running program: it opens the remote-control listener,
// loads media files into decks and puts playlists into the browser. parseCommandLine splits the
// text into tokens and handles them from left to right, so a switch has been acted on before the
// files after it are looked at. Where a function is set in commandLineHooks it is called in place
// of the players' own. loadToFreeDeck takes a single path and ranks the decks itself; both routes
// end in loadIntoDeck.
bool hasExtension(const std::string& path, std::initializer_list<const char*> extensions) {
    for (const char* e : extensions)
        if (endsWithNoCase(path, e)) return true;
    return false;
}

bool defaultIsPlaylist(const std::string& path) {
    return hasExtension(path, {".m3u", ".m3u8", ".spl"});
}

}  // namespace

bool Corvane::startRemoteListener() {
    // A connection from an earlier call is dropped by this assignment. Address, allowed peers and
    // refusal handler are set before listen, so they already hold for the first client.
    remoteConnection = std::make_unique<NetworkConnection>();
    remoteConnection->setBindAddress(remoteInterface);
    remoteConnection->setAllowedPeers(splitString(remoteAllowedClients, " "));
    remoteConnection->setRefusalHandler([this](const std::string& address, const std::string& why) {
        log("Remote control: refused a client from " + address + " (" + why + ")");
    });
    const int mode = remoteInterface.find(':') != std::string::npos ? NetworkConnection::kTcp6
                                                                    : NetworkConnection::kTcp4;
    const int result = remoteConnection->listen(remotePort, mode);
    if (result == 0) {
        log("Remote control: listening on " + remoteInterface + " port " + remotePort);
        return true;
    }
    std::string why = result == -3 ? "the port is in use, or ports below 1024 need privileges"
                                   : remoteConnection->errorText();
    log("Remote control: cannot listen on " + remoteInterface + " port " + remotePort + " (" +
        std::to_string(result) + ": " + why + ")");
    return false;
}

void Corvane::parseCommandLine(const std::string& commandLine) {
    if (commandLine.empty()) return;
    CommandLineHooks& h = commandLineHooks;
    auto missing = [this](const char* what) { log(std::string(what) + ": no library is open"); };
    // Asked afresh for each media file, so the choice of deck follows the deck's present state,
    // not a count of files handled here.
    auto hasTrack = [&](int deck) {
        if (h.deckHasTrack) return h.deckHasTrack(deck);
        return players[deck] && players[deck]->getTag() != nullptr;
    };
    auto load = [&](int deck, const std::string& path) { loadIntoDeck(deck, path); };

    for (const std::string& token : splitQuoted(commandLine, "\"", " ", true)) {
        if (token.empty()) continue;
        // A token with a leading dash never gets past this block, known switch or not. An unknown
        // switch is dropped without a log line.
        if (token[0] == '-') {
            if (equalsNoCase(token, "-lantrel")) {
                startRemoteListener();
            } else if (equalsNoCase(token, "-logall")) {
                appLog().setDetailed(true);
                if (h.setLibraryDetailedLog) h.setLibraryDetailedLog(true);
            } else if (equalsNoCase(token, "-stability")) {
                h.startStressTest ? h.startStressTest() : startStressTest();
            } else if (equalsNoCase(token, "-cleanup")) {
                h.cleanUpLibrary ? h.cleanUpLibrary() : missing("The library clean-up");
            } else if (equalsNoCase(token, "-vinylcontrol")) {
                // Decks 1 and 2 follow timecode kind 1 on inputs 0 and 1.
                for (int deck = 0; deck < 2; ++deck) {
                    if (h.setupVinylControl) {
                        h.setupVinylControl(deck, 1, deck);
                    } else if (players[deck]) {
                        players[deck]->timecodeKind = 1;
                        players[deck]->setupVinylControl(true, deck);
                    }
                }
            } else if (equalsNoCase(token, "-quit")) {
                // The main loop ends on the skin interface's flag.
                if (gSkinInterface) gSkinInterface->quitRequested = true;
            } else if (startsWithLiteralNoCase(token, "-script:") &&
                       hasExtension(token, {".cvscript", ".cvnscript"})) {
                // The prefix "-script:" is 8 characters long, so the rest of the token is the
                // path.
                const std::string path = token.substr(8);
                h.runScriptFile ? h.runScriptFile(path) : missing("Running a script file");
            }
            continue;
        }
        const bool media =
            h.isSupportedMediaFile ? h.isSupportedMediaFile(token) : ::isSupportedMediaFile(token);
        if (media && fileExists(token)) {
            if (!hasTrack(0))
                load(0, token);
            else if (!hasTrack(1))
                load(1, token);
            else if (h.addToPlaylist)
                h.addToPlaylist(token, 0);
            else
                missing("Adding to the browser's playlist");
            continue;
        }
        const bool playlist = h.isPlaylistPath ? h.isPlaylistPath(token) : defaultIsPlaylist(token);
        // Each playlist overwrites pane 0's current one, so the last of several wins. The pane is
        // copied, changed and set back to keep its other settings.
        if (playlist && fileExists(token)) {
            BrowserPaneSettings pane = paneSettings(0);
            pane.currentPlaylist = token;
            setPaneSettings(0, pane);
            if (h.refreshPlaylistPane) h.refreshPlaylistPane(0);
        }
        // Anything else, the program's own path among it, is not for us.
    }
}

// Picks the deck where a load disturbs least: 3 for an empty deck, 2 for a stopped one, 1 for one
// playing at volume 0, and 0 for one that can be heard. With deck 0 playing at volume 0.8 and deck
// 1 stopped with a track, the scores are 0 and 2, and deck 1 is loaded. In karaoke mode deck 0 is
// the sole candidate.
void Corvane::loadToFreeDeck(const std::string& path) {
    CommandLineHooks& h = commandLineHooks;
    const int candidates = h.karaokeMode && h.karaokeMode() ? 1 : 2;
    int best = -1, bestScore = 0;
    for (int deck = 0; deck < candidates; ++deck) {
        const bool hasTrack = h.deckHasTrack ? h.deckHasTrack(deck)
                                             : players[deck] && players[deck]->getTag() != nullptr;
        const bool playing = h.deckIsPlaying
                                 ? h.deckIsPlaying(deck)
                                 : players[deck] && players[deck]->getEngineValue(0, 0) > 0.5;
        const double volume = h.deckVolume    ? h.deckVolume(deck)
                              : players[deck] ? players[deck]->volume
                                              : 1.0;
        const int score = !hasTrack ? 3 : !playing ? 2 : volume == 0 ? 1 : 0;
        // The strict comparison gives a tie to the lower deck, and starting from 0 keeps an
        // audible deck from ever being chosen.
        if (score > bestScore) {
            best = deck;
            bestScore = score;
        }
    }
    if (best < 0) return;  // every candidate plays audibly
    loadIntoDeck(best, path);
}

void Corvane::loadIntoDeck(int deck, const std::string& path) {
    if (commandLineHooks.loadSong)
        commandLineHooks.loadSong(deck, path);
    else if (players[deck])
        players[deck]->loadSong(path, false, false, true);  // both flags off, in the background
}

}  // namespace corvane
