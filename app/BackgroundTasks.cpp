// The main object's side of the background task queue: making it with the saved task
// list, taking the list back at exit, the completion handler and the purchases database.
#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "browser/BrowserPanes.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "browser/PurchasesDatabase.h"
#include "browser/TaskCompletion.h"

namespace corvane {

namespace {
void taskDoneThunk(BackgroundTask* task, void* context) {
    static_cast<Corvane*>(context)->onTaskDone(task);
}
}  // namespace

void Corvane::startBackgroundWorker() {
    purchasesDatabase_ = std::make_unique<PurchasesDatabase>(userDataFolder_ + "/vidalto.db");
    backgroundWorker = std::make_shared<CorvaneBackgroundWorker>();
    CorvaneBackgroundWorker& w = *backgroundWorker;
    w.tagCache = library.get();
    w.secretStore = secretStore.get();
    w.log = [this](const std::string& line) { log(line); };
    w.currentCcv = [this] { return getPurchaseCcv(); };
    w.callbackContext = this;
    w.taskDoneCallback = &taskDoneThunk;
    // The first task read starts the thread.
    w.readTasks(stored.backgroundWorkerTasks);
}

void Corvane::stopBackgroundWorker() {
    if (!backgroundWorker) return;
    // The store may have been chosen again since the worker was made.
    backgroundWorker->secretStore = secretStore.get();
    stored.backgroundWorkerTasks = backgroundWorker->writeTasks();
}

bool Corvane::releaseBackgroundWorker() {
    purchasesDatabase_.reset();
    if (!backgroundWorker) return true;
    const bool ended = !backgroundWorker->isThreadRunning();
    // A job that outlived the stop keeps the worker through its thread's reference.
    backgroundWorker.reset();
    return ended;
}

void Corvane::onTaskDone(BackgroundTask* task) {
    // The timecode table index: read on the UI thread, which queues the tables it lacks.
    if (task->kind == kTaskGenericDownload && endsWith(task->src, actions::kVinylIndexPath) &&
        task->dst == userDataFolder_ + "/vinylcontrol/" + actions::kVinylIndexFile) {
        const std::string server =
            task->src.substr(0, task->src.size() - std::string(actions::kVinylIndexPath).size());
        const std::string index = task->failed.load() ? std::string() : readFileToString(task->dst);
        deleteFile(task->dst, false);
        queueAction([this, index, server] { actions::queueVinylPluginDownloads(*this, index, server); });
        return;
    }
    TaskCompletionServices s;
    s.library = library.get();
    s.worker = backgroundWorker.get();
    s.purchases = purchasesDatabase_.get();
    s.userDataFolder = userDataFolder_;
    s.log = [this](const std::string& line) { log(line); };
    s.waveformStripes = [this] { return waveformStripes; };
    s.postToUiThread = [this](std::function<void()> action) { queueAction(std::move(action)); };
    s.refreshPanesShowing = [this](TagCacheDirectory* folder) { refreshPanesShowing(folder); };
    completeBackgroundTask(s, *task);
}

void Corvane::refreshPanesShowing(TagCacheDirectory* folder) {
    if (!browserPanes) return;
    for (int pane = 0; pane < kPaneCount; ++pane) {
        BrowserPane& p = browserPanes->panes[pane];
        if (p.shownFolder.load() == folder) browserPanes->requestPaneRefresh(pane);
        if (p.shownPlaylist == folder) browserPanes->refreshPlaylistPane(pane);
    }
}

void Corvane::setPurchaseCcv(const std::string& ccv) {
    std::lock_guard<std::mutex> hold(purchaseCcvLock_);
    purchaseCcv_ = ccv;
}

std::string Corvane::getPurchaseCcv() {
    std::lock_guard<std::mutex> hold(purchaseCcvLock_);
    return purchaseCcv_;
}

void Corvane::openPurchasesDatabase() {
    if (purchasesDatabase_) purchasesDatabase_->open();
}

void Corvane::setPurchasedFile(const std::string& key, const std::string& filename) {
    if (purchasesDatabase_) purchasesDatabase_->setPurchasedFile(key, filename);
}

}  // namespace corvane
