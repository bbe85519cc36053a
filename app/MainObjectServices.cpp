// What the main object gives the decks: tags, the library, questions to the user, the
// browser's lists and the played-tracks list.
#include <algorithm>

#include "app/Corvane.h"
#include "audio_io/timecode/MsPinkyDecoder.h"
#include "bindings/CorvaneSkinInterface.h"
#include "browser/PurchasesDatabase.h"
#include "common/Files.h"
#include "library/TagCacheDirectory.h"
#include "skin/interface/SkinInterface.h"
#include "tags/ID3v2Tag.h"
#include "video/Picture.h"
#include "video/VideoPlayer.h"

namespace corvane {

CID3v2Tag* Corvane::getTag(const std::string& path, bool allowMissing) {
    return tagLookup_.getTag(path, allowMissing);
}

TrackLibrary* Corvane::getLibrary() {
    return library.get();
}

double Corvane::getDeckOutputRate(int) {
    // Every deck plays on the main device until the devices give their own rates.
    return masterSampleRate;
}

void Corvane::askQuestion(const std::string& text, int player, std::function<void()> onYes) {
    log("Question to the user (deck " + std::to_string(player + 1) + "): " + text);
    // With the skin up the desktop asks; the answer comes back on the UI thread.
    if (gSkinInterface) {
        gSkinInterface->askYesNo(text, std::move(onYes));
        return;
    }
    std::lock_guard<std::mutex> hold(questionLock_);
    questions_.push_back({text, player, std::move(onYes)});
}

void Corvane::onLoadRefused(int deck, const std::string& reason) {
    log("Deck " + std::to_string(deck + 1) + ": " + reason);
    queueAction([deck, reason] {
        if (auto* ui = dynamic_cast<CorvaneSkinInterface*>(gSkinInterface))
            ui->noteOnDeck(deck, reason);
    });
}

void Corvane::onSampleRefused(int slot, const std::string& reason) {
    log("Sampler slot " + std::to_string(slot + 1) + ": " + reason);
    queueAction([reason] {
        if (auto* ui = dynamic_cast<CorvaneSkinInterface*>(gSkinInterface))
            ui->noteOnStatusLine(reason);
    });
}

size_t Corvane::getPendingQuestionCount() {
    std::lock_guard<std::mutex> hold(questionLock_);
    return questions_.size();
}

bool Corvane::answerQuestion(bool yes) {
    Question q;
    {
        std::lock_guard<std::mutex> hold(questionLock_);
        if (questions_.empty()) return false;
        q = std::move(questions_.front());
        questions_.erase(questions_.begin());
    }
    if (yes && q.onYes) q.onYes();
    return true;
}

MsPinky* Corvane::createSignalDecoder(double rate) {
    return new MsPinkyDecoder(rate);
}

std::string Corvane::getPurchasedFile(const std::string& key) {
    return purchasesDatabase_ ? purchasesDatabase_->getPurchasedFile(key) : std::string();
}

void Corvane::startDownload(const std::string& path) {
    // The load thread asks; the skin's purchase window is the UI thread's. The download
    // action names the item for the purchase window, where the DJ buys it.
    queueAction([this, path] {
        if (gSkinInterface)
            gSkinInterface->executeAction(gSkinInterface->valueIdFromName("downloadsong"), path,
                                          0);
        else
            log("Download of " + path + ": no skin shows the purchase window");
    });
}

std::string Corvane::deckValueText(const std::string& valueName, int deck) {
    if (!gSkinInterface) return {};
    return gSkinInterface->getValueText(gSkinInterface->valueIdFromName(valueName), {}, deck);
}

double Corvane::deckValuePercent(const std::string& valueName, int deck) {
    if (!gSkinInterface) return 0;
    return gSkinInterface->getValuePercent(gSkinInterface->valueIdFromName(valueName), {}, deck);
}

void Corvane::setDeckValuePercent(int32_t valueId, const std::string& specifier, int deck,
                                  double share) {
    if (gSkinInterface) gSkinInterface->setValuePercent(valueId, specifier, deck, share);
}

void Corvane::moveBrowserSelection(int rows) {
    BrowserListRows* list = getBrowserList(0, true);
    if (!list || rows == 0) return;
    if (rows > 0)
        list->selectNextRows(rows, false);
    else
        list->selectPreviousRows(-rows, false);
}

std::string Corvane::selectedBrowserFile() {
    BrowserListRows* list = getBrowserList(0, true);
    if (!list) return {};
    std::lock_guard<std::mutex> hold(list->lock);
    if (list->selected.empty()) return {};
    const int row = list->selected.front();
    if (row < 0 || size_t(row) >= list->rows.size()) return {};
    return rowFilePath(*list, *list->rows[size_t(row)]);
}

void Corvane::onDeckLoaded(int deck) {
    currentDeck = deck;
}

void Corvane::addPlayedTag(CID3v2Tag* tag) {
    tag->addRef();
    std::lock_guard<std::mutex> hold(playedLock_);
    playedTags_.push_back(tag);
}

void Corvane::onTagLeftDeck(CID3v2Tag* tag) {
    // The reference goes back whether the action runs or the queue is dropped at exit.
    tag->addRef();
    std::shared_ptr<CID3v2Tag> held(tag, [](CID3v2Tag* t) { t->release(); });
    queueAction([this, held] {
        for (CorvanePlayer* deck : players)
            if (deck && deck->getTag() == held.get()) return;
        if (tagEditorTag == held.get()) return;
        std::lock_guard<std::mutex> hold(rowPictureLock);
        held->dropCoverPictures();
    });
}

std::vector<std::string> Corvane::getPlayedPaths() {
    std::lock_guard<std::mutex> hold(playedLock_);
    std::vector<std::string> paths;
    for (CID3v2Tag* tag : playedTags_) paths.push_back(tag->path);
    return paths;
}

bool Corvane::isMarkedPlayed(const std::string& path) {
    std::lock_guard<std::mutex> hold(playedLock_);
    for (CID3v2Tag* tag : playedTags_)
        if (tag->path == path) return true;
    return false;
}

bool Corvane::toggleMarkedPlayed(const std::string& path) {
    std::vector<CID3v2Tag*> removed;
    {
        std::lock_guard<std::mutex> hold(playedLock_);
        auto kept = std::stable_partition(playedTags_.begin(), playedTags_.end(),
                                          [&](CID3v2Tag* tag) { return tag->path != path; });
        removed.assign(kept, playedTags_.end());
        playedTags_.erase(kept, playedTags_.end());
    }
    // The references go outside the lock: the last one frees the tag.
    for (CID3v2Tag* tag : removed) tag->release();
    if (!removed.empty()) return false;
    CID3v2Tag* tag = getTag(path, false);
    if (!tag) return false;
    addPlayedTag(tag);
    return true;
}

BrowserListRows* Corvane::getBrowserList(int pane, bool fileList) {
    if (pane < 0 || pane >= kBrowserPanes || !browserPanes) return nullptr;
    const BrowserPane& p = browserPanes->panes[size_t(pane)];
    return fileList ? p.fileList : p.playlistList;
}

void Corvane::highlightInBrowserLists(const std::string& path) {
    // The load thread asks; the lists a pane has bound are the UI thread's to read.
    queueAction([this, path] {
        for (int pane = 0; pane < kBrowserPanes; ++pane) {
            if (BrowserListRows* list = getBrowserList(pane, false))
                highlightFileRow(*list, path, false);
            // A file list that is still empty (filling) keeps its row.
            if (BrowserListRows* list = getBrowserList(pane, true))
                highlightFileRow(*list, path, true);
        }
    });
}

void Corvane::stampInBrowserLists(const std::string& path, const std::string& timePlayed,
                                  const std::string& changedWaitlist) {
    // Which folder a pane shows is the UI thread's: the stamp runs there.
    queueAction([this, path, timePlayed, changedWaitlist] {
        if (!browserPanes) return;
        BrowserPanes& panes = *browserPanes;
        auto showsWaitlist = [&](const TagCacheDirectory* folder) {
            return folder && !changedWaitlist.empty() && folder->getPath() == changedWaitlist;
        };
        for (int pane = 0; pane < kBrowserPanes; ++pane) {
            BrowserPane& p = panes.panes[size_t(pane)];
            // A list showing the wait list that just lost the file is filled again.
            if (showsWaitlist(p.shownPlaylist))
                panes.refreshPlaylistPane(pane);
            else if (BrowserListRows* list = getBrowserList(pane, false))
                stampPlayedRows(*list, path, timePlayed);
            if (showsWaitlist(p.shownFolder.load()))
                panes.requestPaneRefresh(pane);
            else if (BrowserListRows* list = getBrowserList(pane, true))
                stampPlayedRows(*list, path, timePlayed);
        }
    });
}

bool Corvane::drawKaraokeNextUp(Picture* target, float x, float y, float width, float height,
                                float opacity) {
    if (!karaokeMode || !target) return false;
    karaokeNextUp.drawKaraokeNextUp();
    Picture* picture = karaokeNextUp.getPicture();
    if (!picture) return false;
    picture->drawTransformed(target, x, y, width, height, 0, 0, float(picture->width),
                             float(picture->height), VideoPlayer::transparencyOf(opacity), 0);
    return true;
}

}  // namespace corvane
