#pragma once
// The background task queue: long jobs (conversions, analyses, library refills, CD
// burning, purchases and downloads) run one after the other on one thread,
// "cvn Background  Worker", which exists only while there is work. Unfinished jobs are
// saved as <task> elements at exit and queued again at the next start.
//
// Threads: addTask, findTask, cancel, getProgress and getStatusText from any thread
// (the UI thread, the worker thread itself, the completion callback). `lock` guards the
// task list, the counters, lastFoundIndex, the status and error texts and whether the
// thread is alive; the thread decides to end under it, so a task added at that moment
// starts a new thread. Executors and the completion callback run without it.
//
// Lifetime: when the worker is owned by a std::shared_ptr, its thread holds a reference
// too, so a stop that timed out (a job that will not end) never frees the worker under
// its thread: the owner drops its reference and the worker goes when the job ends. Such
// a stop also unhooks the completion callback, so the owner is never called back.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/BackgroundTask.h"
#include "common/Lock.h"
#include "common/Threads.h"
#include "audio_io/burner/DiscBurner.h"

class FModAnalyser;
class TagCache;
namespace secret {
class SecretStore;
}

namespace corvane {

// The CD burner as the burn job uses it: open one file as an audio track, burn it.
// openTrack: 0 on success, else an error code. burn: 0 on success, -1 without an open
// track, -2 when the burning service is missing, -3 when the recorder cannot be opened.
class CdBurnService {
public:
    virtual ~CdBurnService() = default;
    virtual int openTrack(const std::string& path) = 0;
    virtual int burn() = 0;
};

// The audio-CD burner behind the service; null: libburn scanning for drives.
std::unique_ptr<CdBurnService> makeAudioCdBurner(std::unique_ptr<burn::DiscBurner> disc = nullptr);

using TaskDoneCallback = void (*)(BackgroundTask* task, void* context);

// A text for a status, error or log line with the card's forms (as sent, as typed and
// as digits) replaced by "ccnum" and the CCV as sent ("&ccv=" + CCV, or an element's
// value) by "ccv".
std::string maskCardDetails(const std::string& text, const std::string& cardText,
                            const std::string& rawCard, const std::string& ccv);

class CorvaneBackgroundWorker : public std::enable_shared_from_this<CorvaneBackgroundWorker> {
public:
    static constexpr const char* kThreadName = "cvn Background  Worker";
    // Elements of the protected form of a purchase task's settings and of its CCV,
    // which is never saved.
    static constexpr const char* kProtectedElement = "protectedsettings";
    static constexpr const char* kCcvElement = "PURCHASE_CCV";

    CorvaneBackgroundWorker();
    virtual ~CorvaneBackgroundWorker();
    CorvaneBackgroundWorker(const CorvaneBackgroundWorker&) = delete;
    CorvaneBackgroundWorker& operator=(const CorvaneBackgroundWorker&) = delete;

    // --- the queue -----------------------------------------------------------------------------
    BackgroundTask* addTask(BackgroundTaskKind kind, const std::string& src, const std::string& dst,
                            const std::string& settings);
    // False when the thread exists already.
    bool start();
    // Asks the thread to end after its current job and waits up to stopWaitMs. False
    // when no thread ran. After a time-out the completion callback is unhooked and
    // isThreadRunning() stays true until the job ends.
    bool stop();
    bool isThreadRunning();
    // Takes the first queued task and runs it on the calling thread; false when none.
    bool runNextTask();
    double getProgress();
    std::string getStatusText();
    // The first task of the kind (after == null) or the next one behind after.
    BackgroundTask* findTask(BackgroundTaskKind kind, BackgroundTask* after);
    // Marks a queued task done so that it never runs; false when it runs or is done.
    bool cancel(BackgroundTask* task);
    // Stops the thread, then the saved form of every task not done, in list order.
    std::string writeTasks();
    void readTasks(const std::string& text);
    void addTaskFromXml(const std::string& text);
    // A snapshot of the list (tests, the skin's task counts).
    std::vector<BackgroundTask*> getTasks();

    // Under `lock`: the texts other threads read.
    void setStatusText(BackgroundTask& task, const std::string& text);
    void setErrorText(BackgroundTask& task, const std::string& text);
    // errorText set and failed.
    void fail(BackgroundTask& task, const std::string& text);
    std::string getErrorText(BackgroundTask& task);
    // A download names its file: dst becomes that path (saving reads dst under `lock`).
    void setDestination(BackgroundTask& task, const std::string& path);
    std::string getTaskStatusText(BackgroundTask& task);

    // --- set up before the first task --------------------------------------------------------
    TagCache* tagCache = nullptr;
    void* callbackContext = nullptr;
    std::atomic<TaskDoneCallback> taskDoneCallback{nullptr};
    // Where a purchase task's settings are kept between runs; without a store they are
    // not saved at all (never in the clear). Atomic: the owner may choose it again while
    // a running task's end forgets its entry on the worker thread.
    std::atomic<secret::SecretStore*> secretStore{nullptr};
    // The analysis job's analyser; the real one unless a test gives its own.
    std::function<std::unique_ptr<FModAnalyser>()> createAnalyser;
    // The burn job's burner; none means the burning service is missing.
    std::function<std::unique_ptr<CdBurnService>()> createBurner;
    // Replaces the purchase jobs (music store, video service) when set.
    std::function<void(CorvaneBackgroundWorker&, BackgroundTask&)> purchaseJob;
    // The CCV entered in this run: a purchase task read back from the settings file has
    // none of its own (it is never saved) and takes this one; without it the purchase
    // fails as incomplete card details.
    std::function<std::string()> currentCcv;
    double stopWaitMs = 100000;
    // Off: addTask starts no thread, the owner runs tasks with runNextTask (tests).
    std::atomic<bool> autoStart{true};
    double analysisPollMs = 20;
    // Program log (the analysis job's detailed lines go to the library's log instead).
    std::function<void(const std::string&)> log;

    // --- jobs (run by runNextTask on the worker thread) -------------------------------------
    void convertSong(BackgroundTask& task);
    void analyzeSong(BackgroundTask& task);
    void queueFolderAnalysis(BackgroundTask& task, const std::string& path);
    void buildTagCache(BackgroundTask& task);
    void burnCd(BackgroundTask& task);
    void downloadFile(BackgroundTask& task);
    // Purchases (the defaults when purchaseJob is unset): a cart of music-store tracks,
    // and one video of the video service downloaded into the purchase folder (dst).
    void purchaseFromMusicStore(BackgroundTask& task);
    void purchaseFromVideoService(BackgroundTask& task);

private:
    static void threadProc(void* param);
    // Step 1 of runNextTask; with endThread, finding nothing also ends the thread's life
    // under the same hold of `lock`.
    BackgroundTask* takeNextTask(bool endThread);
    void runTask(BackgroundTask& task);
    void runPurchase(BackgroundTask& task);
    // `lock` held: counts cancelled tasks not counted yet.
    void countCancelledTasks();
    // The protected form of a purchase task's settings, kept under name (a new name when
    // it is empty; name then tells it).
    std::string savedSettings(const BackgroundTask& task, std::string& name);
    // The settings behind a protected form, and the entry they were read from.
    std::string restoredSettings(const std::string& settings, std::string& name);
    BackgroundTask* queueTask(BackgroundTaskKind kind, const std::string& src,
                              const std::string& dst, const std::string& settings,
                              const std::string& secretName);
    // Forgets an ended task's protected settings (outside `lock`: the keyring may be slow).
    void forgetSecret(const std::string& name);

    std::vector<BackgroundTask*> tasks;
    CriticalSection lock;
    int doneCount = 0;
    int addedCount = 0;
    BackgroundTask* currentTask = nullptr;
    int lastFoundIndex = 0;

    // Under `lock`: the thread lives (from start until it decides to end).
    bool threadAlive = false;
    ThreadHandle workerThread;
    std::atomic<bool> stopRequested{false};
    std::mutex exitLock;
    std::condition_variable exited;
    bool threadExited = true;  // under exitLock
};

}  // namespace corvane
