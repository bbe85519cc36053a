/*
 * Runs queued jobs one after another on a background thread that ends when nothing is waiting.
 * queueTask appends a task and, with autoStart on, starts the thread if none is alive;
 * takeNextTask claims the first open task and runTask carries it out and settles its state. The
 * queue, its counters and the tasks' texts are guarded by lock, while the thread's end is
 * announced separately through exitLock, so that stop() can wait without blocking the worker.
 * Ended tasks stay in the list until the destructor, which keeps the pointers handed out usable.
 * writeTasks and readTasks carry open tasks across runs, with purchase details held in the secret
 * store.
 */
#include "browser/CorvaneBackgroundWorker.h"

#include <chrono>
#include <deque>
#include <random>

#include "common/Strings.h"
#include "common/TagText.h"
#include "platform/secret/SecretStore.h"

namespace corvane {

namespace {

constexpr int kBelowNormal = -1;

// Handed to the new thread, which deletes it. keepAlive holds a shared-owned worker until its
// thread has ended; any other worker must be kept alive by its owner.
struct ThreadStart {
    CorvaneBackgroundWorker* worker;
    std::shared_ptr<CorvaneBackgroundWorker> keepAlive;  // null when not shared-owned
};

using Job = void (CorvaneBackgroundWorker::*)(BackgroundTask&);
// The executor of each kind; null: handled in runTask (purchases) or none (pictures).
const Job kJobs[kBackgroundTaskKindCount] = {
    nullptr,
    nullptr,
    &CorvaneBackgroundWorker::convertSong,
    &CorvaneBackgroundWorker::analyzeSong,
    &CorvaneBackgroundWorker::burnCd,
    nullptr,
    &CorvaneBackgroundWorker::buildTagCache,
    &CorvaneBackgroundWorker::downloadFile,
};

// The counter keeps names apart within one run even if the random number repeats; the random
// number keeps different runs apart.
std::string newSecretName() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return "Corvane purchase task " + std::to_string(random()) + "-" +
           std::to_string(counter.fetch_add(1));
}

}  // namespace

CorvaneBackgroundWorker::CorvaneBackgroundWorker()
    : createBurner([] { return makeAudioCdBurner(); }) {}

CorvaneBackgroundWorker::~CorvaneBackgroundWorker() {
    // stop() waits no longer than stopWaitMs. If a job outlasts that, the join below waits for its
    // end, because it still uses this object and its tasks.
    stop();
    if (workerThread.valid) {
        // The last reference went with the thread's own end: it cannot join itself.
        if (pthread_equal(workerThread.id, pthread_self()))
            detachThread(workerThread);
        else
            joinThread(workerThread);
    }
    // Passing through the lock once waits for a thread that is still inside it before the tasks
    // are deleted.
    lock.enter();
    lock.leave();
    for (BackgroundTask* task : tasks) {
        if (task->outputFile) fclose(task->outputFile);
        delete task;
    }
}

BackgroundTask* CorvaneBackgroundWorker::addTask(BackgroundTaskKind kind, const std::string& src,
                                                 const std::string& dst,
                                                 const std::string& settings) {
    return queueTask(kind, src, dst, settings, "");
}

// The worker owns the task; the caller gets a pointer it must not delete.
BackgroundTask* CorvaneBackgroundWorker::queueTask(BackgroundTaskKind kind, const std::string& src,
                                                   const std::string& dst,
                                                   const std::string& settings,
                                                   const std::string& secretName) {
    auto* task = new BackgroundTask;
    task->kind = kind;
    task->src = src;
    task->dst = dst;
    task->settings = settings;
    task->secretName = secretName;
    bool needThread = false;
    {
        ScopedLock guard(lock);
        tasks.push_back(task);
        ++addedCount;
        // Read in the same locked section as the append. An ending thread clears threadAlive in
        // the section where it finds no task, so either it still sees this one or a new thread is
        // started here. No task is left waiting in between.
        needThread = !threadAlive && autoStart.load();
    }
    if (needThread) start();
    return task;
}

// Answers false when a thread is already alive or none could be created. Since threadAlive is
// checked again under the lock, two callers at once start only one thread.
bool CorvaneBackgroundWorker::start() {
    ScopedLock guard(lock);
    if (threadAlive) return false;
    // A thread that decided to end does nothing more that needs the worker's lock.
    if (workerThread.valid && !pthread_equal(workerThread.id, pthread_self()))
        joinThread(workerThread);
    else if (workerThread.valid)
        detachThread(workerThread);
    stopRequested = false;
    {
        // Reset before the new thread exists, otherwise stop() could take the previous thread's
        // end for this one's.
        std::lock_guard<std::mutex> hold(exitLock);
        threadExited = false;
    }
    threadAlive = true;
    auto* param = new ThreadStart{this, weak_from_this().lock()};
    workerThread = startThread(&CorvaneBackgroundWorker::threadProc, param, kBelowNormal, kThreadName);
    if (!workerThread.valid) {
        // No thread took over the parameter, so it is deleted here. threadExited is set back as
        // well, or a later wait would be for a thread that never ran.
        delete param;
        threadAlive = false;
        std::lock_guard<std::mutex> hold(exitLock);
        threadExited = true;
        return false;
    }
    return true;
}

void CorvaneBackgroundWorker::threadProc(void* param) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
    CorvaneBackgroundWorker* w = start->worker;
    for (;;) {
        // A stop takes effect here only between jobs. Tasks not begun stay open, and a later
        // start() goes on with them.
        if (w->stopRequested.load()) {
            ScopedLock guard(w->lock);
            w->threadAlive = false;
            break;
        }
        BackgroundTask* task = w->takeNextTask(true);
        if (!task) break;
        w->runTask(*task);
    }
    {
        // Set under exitLock so that stop() cannot miss the notification between testing the flag
        // and going to sleep.
        std::lock_guard<std::mutex> hold(w->exitLock);
        w->threadExited = true;
    }
    w->exited.notify_all();
    // Dropping the last reference here destroys an abandoned worker.
}

// Answers false without a thread or when called on the worker thread, which cannot wait for
// itself. True means the thread was asked to end, not that it has: the wait may have timed out.
bool CorvaneBackgroundWorker::stop() {
    {
        ScopedLock guard(lock);
        if (!workerThread.valid) return false;
        if (pthread_equal(workerThread.id, pthread_self())) return false;
    }
    stopRequested = true;
    // The worker's lock is not held during the wait, because the thread needs it to finish its
    // task and to end.
    std::unique_lock<std::mutex> hold(exitLock);
    const bool ended = exited.wait_for(hold, std::chrono::duration<double, std::milli>(stopWaitMs),
                                       [this] { return threadExited; });
    hold.unlock();
    ScopedLock guard(lock);
    if (ended) {
        if (workerThread.valid) joinThread(workerThread);
    } else {
        // The job goes on after the owner has gone: it must not call the owner back.
        taskDoneCallback = nullptr;
    }
    return true;
}

// Goes by threadExited rather than threadAlive, so it stays true until the thread has left its
// loop.
bool CorvaneBackgroundWorker::isThreadRunning() {
    std::lock_guard<std::mutex> hold(exitLock);
    return !threadExited;
}

// Call under the lock. runTask sets counted together with done, so a task that is done but not
// counted was cancelled before it ran.
void CorvaneBackgroundWorker::countCancelledTasks() {
    for (BackgroundTask* task : tasks)
        if (task->done.load() && !task->running.load() && !task->counted) {
            task->counted = true;
            ++doneCount;
        }
}

BackgroundTask* CorvaneBackgroundWorker::takeNextTask(bool endThread) {
    ScopedLock guard(lock);
    // A cancelled task counts as done once the runner passes over it, so the queue's
    // progress still reaches 1.0.
    countCancelledTasks();
    for (BackgroundTask* task : tasks) {
        if (task->running.load() || task->done.load()) continue;
        // Claimed under the lock: from here cancel() refuses the task and another runner passes
        // over it.
        task->running = true;
        task->progress = 0;
        currentTask = task;
        return task;
    }
    // runNextTask passes false, since its caller is not the worker thread and must not mark a live
    // one as ended.
    if (endThread) threadAlive = false;
    return nullptr;
}

// Runs one task on the calling thread, without the worker's own. False when none is waiting.
bool CorvaneBackgroundWorker::runNextTask() {
    BackgroundTask* task = takeNextTask(false);
    if (!task) return false;
    runTask(*task);
    return true;
}

void CorvaneBackgroundWorker::runTask(BackgroundTask& task) {
    const Job job = kJobs[task.kind];
    if (job) {
        (this->*job)(task);
    } else if (isPurchaseTaskKind(task.kind)) {
        runPurchase(task);
    } else {
        task.failed = true;  // pictures are not converted here: no message
    }
    // An interrupted task is neither done nor counted. It is open again, so takeNextTask finds it
    // on the next walk and writeTasks saves it.
    if (task.interrupted) {
        task.interrupted = false;
        task.progress = 0;
        task.running = false;
        return;
    }
    std::string secret;
    {
        // done and counted change together, so the counting walk never counts a
        // finished task twice.
        ScopedLock guard(lock);
        task.progress = 1.0;
        task.running = false;
        task.done = true;
        task.counted = true;
        secret.swap(task.secretName);
    }
    // The name was taken out under the lock, but the store is asked outside it, so a slow answer
    // does not hold up the queue.
    forgetSecret(secret);
    // Loaded once into a local, as stop() may clear the callback between the test and the call.
    if (TaskDoneCallback callback = taskDoneCallback.load()) callback(&task, callbackContext);
    // Counted only after the callback. If the callback queues a follow-up task, addedCount rises
    // first and getProgress does not take the batch for finished: one task with one follow-up then
    // stands at 1 / 2.
    ScopedLock guard(lock);
    ++doneCount;
}

void CorvaneBackgroundWorker::runPurchase(BackgroundTask& task) {
    std::string lowered = toLowerCase(task.settings);
    // Saved settings carry no CCV, so a task restored from them has to ask for the current one.
    // Without it the task fails before any purchase is tried.
    if (getTagValue(task.settings, lowered, "purchase_ccv", "").empty()) {
        const std::string ccv = currentCcv ? currentCcv() : std::string();
        if (ccv.empty()) {
            fail(task, "Failed download song " + task.src + " (Credit card details incomplete)");
            return;
        }
        // Changed under the lock because writeTasks may be copying the settings.
        ScopedLock guard(lock);
        task.settings += std::string("<") + kCcvElement + ">" + ccv + "</" + kCcvElement + ">";
    }
    if (purchaseJob)
        purchaseJob(*this, task);
    else if (task.kind == kTaskVidaltoDownload)
        purchaseFromVideoService(task);
    else
        purchaseFromMusicStore(task);
}

// With 4 tasks added, 1 done and the current one half through, this gives 0.25 + 0.5 / 4 = 0.375.
double CorvaneBackgroundWorker::getProgress() {
    ScopedLock guard(lock);
    countCancelledTasks();
    if (addedCount <= 0) return 1.0;
    double x = static_cast<double>(doneCount) / addedCount;
    const bool running = currentTask && currentTask->running.load();
    if (running) x += currentTask->progress.load() / addedCount;
    // Asking for progress also closes a finished batch: this call still answers 1.0, and the next
    // batch counts from zero.
    if (!running && addedCount == doneCount) addedCount = doneCount = 0;
    return x;
}

// currentTask stays set after its end, so the error of a failed task shows until the next one is
// taken.
std::string CorvaneBackgroundWorker::getStatusText() {
    ScopedLock guard(lock);
    if (!currentTask) return {};
    if (currentTask->running.load()) return currentTask->statusText;
    if (currentTask->failed.load()) return currentTask->errorText;
    return {};
}

// Walks the tasks of one kind: pass null for the first, then the task returned last. `after` must
// be of the same kind, since others are skipped before the comparison and the walk would end with
// null.
BackgroundTask* CorvaneBackgroundWorker::findTask(BackgroundTaskKind kind, BackgroundTask* after) {
    ScopedLock guard(lock);
    const int count = static_cast<int>(tasks.size());
    int i = 0;
    // Resuming at the remembered index spares a search from the front at each step. It is used
    // only if that slot still holds `after`.
    if (lastFoundIndex >= 0 && lastFoundIndex < count && tasks[lastFoundIndex] == after)
        i = lastFoundIndex;
    bool pending = after != nullptr;
    for (; i < count; ++i) {
        BackgroundTask* task = tasks[i];
        if (task->kind != kind) continue;
        if (pending) {
            if (task == after) pending = false;
            continue;
        }
        lastFoundIndex = i;
        return task;
    }
    return nullptr;
}

bool CorvaneBackgroundWorker::cancel(BackgroundTask* task) {
    std::string secret;
    {
        ScopedLock guard(lock);
        if (!task || task->running.load() || task->done.load()) return false;
        // Only marked as done: the task stays in the list, and countCancelledTasks adds it to the
        // count later.
        task->done = true;
        secret.swap(task->secretName);
    }
    forgetSecret(secret);
    return true;
}

void CorvaneBackgroundWorker::forgetSecret(const std::string& name) {
    secret::SecretStore* store = secretStore.load();
    if (!name.empty() && store) store->remove(name);
}

std::vector<BackgroundTask*> CorvaneBackgroundWorker::getTasks() {
    ScopedLock guard(lock);
    return tasks;
}

// Stops the thread first and does not start it again. Tasks that are done are left out; one still
// running is saved as open.
std::string CorvaneBackgroundWorker::writeTasks() {
    stop();
    // Copies, since a job that outlived the stop may still rename its download.
    std::deque<BackgroundTask> open;
    std::vector<BackgroundTask*> originals;
    {
        ScopedLock guard(lock);
        for (BackgroundTask* task : tasks) {
            if (task->done.load()) continue;
            BackgroundTask& copy = open.emplace_back();
            copy.kind = task->kind;
            copy.src = task->src;
            copy.dst = task->dst;
            copy.settings = task->settings;
            copy.secretName = task->secretName;
            originals.push_back(task);
        }
    }
    // Outside the lock: keeping a purchase task's settings may ask the keyring.
    std::string text;
    for (size_t k = 0; k < open.size(); ++k) {
        BackgroundTask& task = open[k];
        std::string name = task.secretName;
        text += task.toXml(savedSettings(task, name));
        if (name == task.secretName) continue;
        // Kept under a new entry: the task remembers it, and forgets it when it ends.
        bool ended;
        {
            // The task may have ended while the store was asked, and it then forgot only the name
            // it knew. The check and the assignment share one locked section, so the new entry
            // either reaches the task or is removed below.
            ScopedLock guard(lock);
            ended = originals[k]->done.load();
            if (!ended) originals[k]->secretName = name;
        }
        if (ended) forgetSecret(name);
    }
    return text;
}

// name goes in as the task's present entry and comes out as the one used. Without a store, or when
// storing fails, the result is empty: the details are lost rather than written as plain text.
std::string CorvaneBackgroundWorker::savedSettings(const BackgroundTask& task, std::string& name) {
    if (!isPurchaseTaskKind(task.kind)) return task.settings;
    // The card's CCV is never kept; the buyer's other details go to protected storage
    // and the saved text only names their entry.
    std::string plain = task.settings;
    // Each pass removes one element, so repeated ones go too. An unchanged length means none is
    // left.
    for (;;) {
        const size_t before = plain.size();
        findTagValue(kCcvElement, plain, true);
        if (plain.size() == before) break;
    }
    // An element left open hides the value up to the end: none of it is kept.
    const size_t open = toLowerCase(plain).find("<purchase_ccv");
    if (open != std::string::npos) plain.erase(open);
    secret::SecretStore* store = secretStore.load();
    if (!store || plain.empty()) return {};
    // The same entry at every save: the settings file of an earlier save, still on disk
    // after a crash, names it too.
    if (name.empty()) name = newSecretName();
    if (!store->store(name, plain)) return {};
    return std::string("<") + kProtectedElement + ">" + name + "</" + kProtectedElement + ">";
}

std::string CorvaneBackgroundWorker::restoredSettings(const std::string& settings,
                                                      std::string& name) {
    name.clear();
    const std::string lowered = toLowerCase(settings);
    const std::string open = std::string("<") + kProtectedElement + ">";
    // Settings that name no protected entry are returned as they are.
    if (lowered.find(open) == std::string::npos) return settings;
    const std::string entry = getTagValue(settings, lowered, kProtectedElement, "");
    secret::SecretStore* store = secretStore.load();
    if (!store || entry.empty()) return {};
    // name is set only when the entry could be loaded. Otherwise the task comes back with empty
    // settings and no entry to forget.
    std::optional<std::string> value = store->load(entry);
    // Kept until the task ends: a crash before the next save must not lose the details.
    if (value) name = entry;
    return value ? *value : std::string();
}

void CorvaneBackgroundWorker::readTasks(const std::string& text) {
    const std::string lowered = toLowerCase(text);
    size_t from = 0;
    for (;;) {
        size_t end = 0;
        const std::string element = findTagValueInLowered(text, lowered, "task", from, end);
        if (element.empty()) break;
        addTaskFromXml(element);
        from = end;
    }
}

// A task whose type name is unknown is dropped. The others go through queueTask directly, because
// addTask cannot pass on the secret's name, and may start the thread at once.
void CorvaneBackgroundWorker::addTaskFromXml(const std::string& text) {
    const std::string lowered = toLowerCase(text);
    const int kind = backgroundTaskKindFromName(getTagValue(text, lowered, "type", ""));
    if (kind < 0) return;
    std::string settings = getTagValue(text, lowered, "settings", "");
    std::string secretName;
    if (isPurchaseTaskKind(kind)) settings = restoredSettings(settings, secretName);
    queueTask(static_cast<BackgroundTaskKind>(kind), getTagValue(text, lowered, "src", ""),
              getTagValue(text, lowered, "dst", ""), settings, secretName);
}

// The texts are plain strings read by other threads, so they are written and copied out only under
// the lock.
void CorvaneBackgroundWorker::setStatusText(BackgroundTask& task, const std::string& text) {
    ScopedLock guard(lock);
    task.statusText = text;
}

void CorvaneBackgroundWorker::setErrorText(BackgroundTask& task, const std::string& text) {
    ScopedLock guard(lock);
    task.errorText = text;
}

// Text and flag change together, so a reader holding the lock that sees failed also finds its
// message.
void CorvaneBackgroundWorker::fail(BackgroundTask& task, const std::string& text) {
    ScopedLock guard(lock);
    task.errorText = text;
    task.failed = true;
}

std::string CorvaneBackgroundWorker::getErrorText(BackgroundTask& task) {
    ScopedLock guard(lock);
    return task.errorText;
}

// writeTasks copies the path under the same lock, so it gets the old or the new one whole.
void CorvaneBackgroundWorker::setDestination(BackgroundTask& task, const std::string& path) {
    ScopedLock guard(lock);
    task.dst = path;
}

std::string CorvaneBackgroundWorker::getTaskStatusText(BackgroundTask& task) {
    ScopedLock guard(lock);
    return task.statusText;
}

}  // namespace corvane
