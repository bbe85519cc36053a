// Marking a deck's track as played: history, play log, wait list and the browser rows.
#include <string>

#include "common/Clock.h"
#include "common/Format.h"
#include "common/Strings.h"
#include "common/Threads.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/track/TrackLibrary.h"
#include "tags/ID3v2Tag.h"

// Records a track as played in the history list, the play log and the browser rows, and takes it
// off the wait list if the settings ask for that. startMarkAsPlayed runs this on a detached
// thread, which passes no tag and a start time of 0, so both come from the deck. markThreads
// counts these threads under pendingLock, and threadEnded reports each one that ends.
void CorvanePlayer::markAsPlayed(CID3v2Tag* tag, CorvanePlayer* deck, int64_t startTime) {
    DeckOwner* owner = deck->owner;
    if (!tag) tag = deck->getTag();
    if (!tag) {
        deck->markedAsPlayed = true;
        return;
    }
    if (startTime == 0) startTime = deck->playStartTime;
    deck->markedAsPlayed = true;
    const double t = getTimeMs();
    owner->log("Marking as played: " + tag->path + "...");

    TrackLibrary* library = owner->getLibrary();
    const std::string history = owner->getHistoryListPath();
    if (library && !history.empty()) library->appendPlaylistEntry(history, tag->path, startTime);
    if (library) library->logPlay(tag->path, startTime);
    owner->addPlayedTag(tag);

    std::string waitlist;
    bool waitlistChanged = false;
    const std::string folder = owner->getPlaylistsFolder();
    if (owner->getDeckSettings().deleteFromWaitlistOnLoad && library && !folder.empty()) {
        waitlist = folder + "/waitlist.m3u";
        // The row update below gets the wait list path only if an entry was really removed.
        if (library->removePlaylistEntry(waitlist, tag->path, owner->getAutomixHint())) {
            waitlistChanged = true;
            owner->onWaitlistEntryRemoved();
        }
    }

    const std::string timePlayed = formatLocalTime("%H:%M", &startTime);
    owner->stampInBrowserLists(tag->path, timePlayed, waitlistChanged ? waitlist : std::string());
    owner->log("Mark as played took " + doubleToTextFixed(2, getTimeMs() - t) + " ms");
}

bool CorvanePlayer::startMarkAsPlayed() {
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        // Counted before the start, because the thread may finish and count down before
        // startThread returns.
        ++markThreads;
    }
    ThreadHandle thread = startThread(&markAsPlayedThread, this, 0, "MarkAsPlayed");
    if (thread.valid) {
        detachThread(thread);
        return true;
    }
    std::lock_guard<std::mutex> hold(pendingLock);
    // No thread will count down after a failed start, so it is done here.
    --markThreads;
    threadEnded.notify_all();
    return false;
}

void CorvanePlayer::markAsPlayedThread(void* param) {
    auto* deck = static_cast<CorvanePlayer*>(param);
    markAsPlayed(nullptr, deck, 0);
    // Locked only after the slow work; the deck is not touched once the lock is released.
    std::lock_guard<std::mutex> hold(deck->pendingLock);
    --deck->markThreads;
    deck->threadEnded.notify_all();
}
