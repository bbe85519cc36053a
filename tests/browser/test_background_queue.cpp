// The background task queue: saved form, order, progress, cancelling, finding, the
// worker thread's life and the protected form of purchase tasks.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "browser/CorvaneBackgroundWorker.h"
#include "common/Threads.h"
#include "platform/secret/MemorySecretStore.h"
#include "tests/browser/WorkerDoubles.h"

using corvane::BackgroundTask;
using corvane::CorvaneBackgroundWorker;
using namespace workertest;

namespace {

// A worker whose tasks the test runs by hand, with a burner double for kind 4.
struct ManualWorker {
    CorvaneBackgroundWorker w;
    ScriptedBurner burner;
    std::vector<BackgroundTask*> completed;
    ManualWorker() {
        w.autoStart = false;
        w.createBurner = [this] {
            auto b = std::make_unique<ScriptedBurner>();
            b->duringBurn = burner.duringBurn;
            b->burnResult = burner.burnResult;
            return b;
        };
        w.callbackContext = this;
        w.taskDoneCallback = [](BackgroundTask* t, void* self) {
            static_cast<ManualWorker*>(self)->completed.push_back(t);
        };
    }
    void runAll() {
        while (w.runNextTask()) {
        }
    }
};

}  // namespace

TEST(BackgroundQueue, SavedFormIsExactAndReadsBackInOrder) {
    ManualWorker m;
    BackgroundTask* a = m.w.addTask(corvane::kTaskAnalyzeSong, "/music/a b.mp3", "",
                                    "<nbstripes>300</nbstripes>");
    EXPECT_EQ(a->toXml(),
              "<task><type>analyzesong</type><src>/music/a b.mp3</src><dst></dst>"
              "<settings><nbstripes>300</nbstripes></settings></task>");
    m.w.addTask(corvane::kTaskConvertSong, "/m/x.wav", "/m/x.flac", "");
    m.w.addTask(corvane::kTaskGenericDownload, "http://h/f", "/dl/", "");
    const std::string saved = m.w.writeTasks();
    EXPECT_EQ(saved, m.w.getTasks()[0]->toXml() + m.w.getTasks()[1]->toXml() +
                         m.w.getTasks()[2]->toXml());

    ManualWorker again;
    again.w.readTasks(saved);
    EXPECT_EQ(again.w.writeTasks(), saved);

    ManualWorker none;
    none.w.readTasks("");
    EXPECT_TRUE(none.w.getTasks().empty());
}

TEST(BackgroundQueue, TypeNamesMatchExactlyButElementNamesInAnyCase) {
    ManualWorker m;
    m.w.readTasks(
        "<TASK><TYPE>burncd</TYPE><SRC>/m/one.wav</SRC></TASK>"
        "<task><type>BurnCD</type><src>/m/two.wav</src></task>"
        "<task><type>nonsense</type></task>"
        "<Task><Type>buildtagcache</Type><Src>/m/</Src><Dst>d</Dst><Settings><x>1</x></Settings></Task>");
    const auto tasks = m.w.getTasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]->kind, corvane::kTaskBurnCd);
    EXPECT_EQ(tasks[0]->src, "/m/one.wav");
    EXPECT_EQ(tasks[0]->dst, "");
    EXPECT_EQ(tasks[0]->settings, "");
    EXPECT_EQ(tasks[1]->kind, corvane::kTaskBuildTagCache);
    EXPECT_EQ(tasks[1]->settings, "<x>1</x>");
}

TEST(BackgroundQueue, ProgressCountsFinishedAndRunningTasksThenResets) {
    ManualWorker m;
    EXPECT_DOUBLE_EQ(m.w.getProgress(), 1.0);  // nothing ever added
    for (int i = 0; i < 4; ++i) m.w.addTask(corvane::kTaskBurnCd, "/m/" + std::to_string(i), "", "");
    double duringSecond = -1;
    int burns = 0;
    m.burner.duringBurn = [&] {
        if (++burns != 2) return;
        m.w.getTasks()[1]->progress = 0.5;
        duringSecond = m.w.getProgress();
    };
    m.runAll();
    // 1 of 4 done plus half of the running second: (1 + 0.5) / 4.
    EXPECT_DOUBLE_EQ(duringSecond, 0.375);
    EXPECT_DOUBLE_EQ(m.w.getProgress(), 1.0);
    EXPECT_DOUBLE_EQ(m.w.getProgress(), 1.0);
    // The counters were reset: one new task is all there is to do.
    m.w.addTask(corvane::kTaskConvertPicture, "", "", "");
    EXPECT_DOUBLE_EQ(m.w.getProgress(), 0.0);
}

TEST(BackgroundQueue, CancelledTaskIsPassedOverAndStillCountsAsDone) {
    ManualWorker m;
    BackgroundTask* first = m.w.addTask(corvane::kTaskBurnCd, "/1", "", "");
    BackgroundTask* second = m.w.addTask(corvane::kTaskBurnCd, "/2", "", "");
    BackgroundTask* third = m.w.addTask(corvane::kTaskBurnCd, "/3", "", "");
    EXPECT_TRUE(m.w.cancel(second));
    EXPECT_FALSE(m.w.cancel(second));
    m.runAll();
    EXPECT_EQ(m.completed, (std::vector<BackgroundTask*>{first, third}));
    EXPECT_FALSE(second->running.load());
    EXPECT_DOUBLE_EQ(m.w.getProgress(), 1.0);
    EXPECT_EQ(m.w.writeTasks(), "");  // finished, failed and cancelled are all left out
    // Cancelled while nothing runs: still counted.
    BackgroundTask* late = m.w.addTask(corvane::kTaskBurnCd, "/4", "", "");
    late->done = true;  // the skin's way of cancelling
    EXPECT_DOUBLE_EQ(m.w.getProgress(), 1.0);
}

TEST(BackgroundQueue, StatusTextShowsTheRunningJobThenItsError) {
    ManualWorker m;
    std::string during;
    m.burner.duringBurn = [&] { during = m.w.getStatusText(); };
    m.burner.burnResult = -3;
    m.w.addTask(corvane::kTaskBurnCd, "/music/Set.wav", "", "");
    EXPECT_EQ(m.w.getStatusText(), "");
    m.runAll();
    EXPECT_EQ(during, "Burning cd from Set.wav");
    EXPECT_EQ(m.w.getStatusText(), "Error burning /music/Set.wav Error code: -3");
    m.w.addTask(corvane::kTaskConvertPicture, "", "", "");
    m.runAll();
    EXPECT_EQ(m.w.getStatusText(), "");  // failed with no text
}

TEST(BackgroundQueue, FindTaskWalksOneKindInOrder) {
    ManualWorker m;
    BackgroundTask* a1 = m.w.addTask(corvane::kTaskAnalyzeSong, "1", "", "");
    BackgroundTask* c1 = m.w.addTask(corvane::kTaskConvertSong, "2", "", "");
    BackgroundTask* a2 = m.w.addTask(corvane::kTaskAnalyzeSong, "3", "", "");
    a1->done = true;  // a finished task is still found
    EXPECT_EQ(m.w.findTask(corvane::kTaskAnalyzeSong, nullptr), a1);
    EXPECT_EQ(m.w.findTask(corvane::kTaskAnalyzeSong, a1), a2);
    EXPECT_EQ(m.w.findTask(corvane::kTaskAnalyzeSong, a2), nullptr);
    EXPECT_EQ(m.w.findTask(corvane::kTaskAnalyzeSong, c1), nullptr);  // another kind's task
    EXPECT_EQ(m.w.findTask(corvane::kTaskBurnCd, nullptr), nullptr);
    // A stale `after` from an earlier walk starts over from the top.
    EXPECT_EQ(m.w.findTask(corvane::kTaskConvertSong, nullptr), c1);
    EXPECT_EQ(m.w.findTask(corvane::kTaskAnalyzeSong, a1), a2);
}

TEST(BackgroundQueue, PurchaseTaskSettingsAreSavedProtectedAndWithoutTheCcv) {
    secret::MemorySecretStore store;
    const std::string details =
        "<PURCHASE_FIRSTNAME>Ann</PURCHASE_FIRSTNAME><PURCHASE_CREDITCARDNUMBER>4111222233334444"
        "</PURCHASE_CREDITCARDNUMBER>";
    std::string saved;
    {
        ManualWorker m;
        m.w.secretStore = &store;
        m.w.addTask(corvane::kTaskVidaltoDownload, "<id>7:a</id>", "/v/",
                    details + "<PURCHASE_CCV>987</PURCHASE_CCV>");
        saved = m.w.writeTasks();
    }
    EXPECT_EQ(saved.find("PURCHASE"), std::string::npos) << saved;
    // As element text: the saved key of the protected details is random and may hold the
    // same digits.
    EXPECT_EQ(saved.find(">4111"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(">987<"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<type>vidaltodownload</type>"), std::string::npos);

    ManualWorker again;
    again.w.secretStore = &store;
    again.w.readTasks(saved);
    ASSERT_EQ(again.w.getTasks().size(), 1u);
    EXPECT_EQ(again.w.getTasks()[0]->settings, details);

    // Without protected storage nothing of the buyer is saved; a plain settings text of
    // an older file is taken as it is.
    ManualWorker bare;
    bare.w.addTask(corvane::kTaskMedianetDownload, "<id>1</id>", "", details);
    EXPECT_EQ(bare.w.writeTasks(),
              "<task><type>medianetdownload</type><src><id>1</id></src><dst></dst><settings>"
              "</settings></task>");
    bare.w.readTasks("<task><type>medianetdownload</type><settings>" + details +
                     "</settings></task>");
    EXPECT_EQ(bare.w.getTasks().back()->settings, details);
}

// A resumed purchase keeps its protected entry until it ends: a crash before the next
// save finds the buyer's details again. Each save keeps them under the same entry; a
// finished or cancelled task's entry goes.
TEST(BackgroundQueue, APurchaseTasksProtectedEntryLastsUntilTheTaskEnds) {
    secret::MemorySecretStore store;
    const std::string details = "<PURCHASE_FIRSTNAME>Ann</PURCHASE_FIRSTNAME>";
    auto entryOf = [](const std::string& saved) {
        const std::string open = "<protectedsettings>";
        const size_t from = saved.find(open);
        if (from == std::string::npos) return std::string();
        const size_t start = from + open.size();
        return saved.substr(start, saved.find("</protectedsettings>") - start);
    };
    std::string saved;
    {
        ManualWorker m;
        m.w.secretStore = &store;
        m.w.addTask(corvane::kTaskVidaltoDownload, "<id>1</id>", "/v/", details);
        m.w.addTask(corvane::kTaskMedianetDownload, "<id>2</id>", "/v/", details);
        saved = m.w.writeTasks();
        // Saved again in the same run: the same entries.
        EXPECT_EQ(m.w.writeTasks(), saved);
    }
    const std::string first = entryOf(saved);
    const std::string second = entryOf(saved.substr(saved.find("</task>")));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_NE(first, second);

    // Read at a start, then the program dies before it saves: the next start still reads them.
    for (int start = 0; start < 2; ++start) {
        ManualWorker crashed;
        crashed.w.secretStore = &store;
        crashed.w.readTasks(saved);
        ASSERT_EQ(crashed.w.getTasks().size(), 2u);
        EXPECT_EQ(crashed.w.getTasks()[0]->settings, details);
        EXPECT_EQ(crashed.w.getTasks()[1]->settings, details);
    }

    ManualWorker m;
    m.w.secretStore = &store;
    m.w.currentCcv = [] { return std::string("123"); };
    m.w.purchaseJob = [](CorvaneBackgroundWorker&, BackgroundTask&) {};
    m.w.readTasks(saved);
    EXPECT_EQ(m.w.writeTasks(), saved);
    ASSERT_TRUE(m.w.runNextTask());  // the first purchase ends
    EXPECT_FALSE(store.load(first).has_value());
    EXPECT_EQ(store.load(second).value_or(""), details);
    ASSERT_TRUE(m.w.cancel(m.w.getTasks()[1]));
    EXPECT_FALSE(store.load(second).has_value());
    EXPECT_EQ(m.w.writeTasks(), "");
}

TEST(BackgroundWorkerThread, RunsTasksOnItsOwnThreadAndStartsAgainWhenNeeded) {
    auto w = std::make_shared<CorvaneBackgroundWorker>();
    std::mutex namesLock;
    std::vector<std::string> names;
    w->createBurner = [&] {
        auto b = std::make_unique<ScriptedBurner>();
        b->duringBurn = [&] {
            std::lock_guard<std::mutex> hold(namesLock);
            names.push_back(getCurrentThreadName());
        };
        return b;
    };
    // Tasks added from several threads, again and again, each time after the thread may
    // have decided to end: every one of them runs.
    constexpr int kRounds = 100;
    std::vector<BackgroundTask*> added;
    std::mutex addedLock;
    for (int round = 0; round < kRounds; ++round) {
        std::thread other([&] {
            BackgroundTask* t = w->addTask(corvane::kTaskBurnCd, "/o", "", "");
            std::lock_guard<std::mutex> hold(addedLock);
            added.push_back(t);
        });
        BackgroundTask* mine = w->addTask(corvane::kTaskBurnCd, "/m", "", "");
        other.join();
        ASSERT_TRUE(waitUntil([&] { return mine->done.load(); })) << "round " << round;
    }
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> hold(addedLock);
        for (BackgroundTask* t : added)
            if (!t->done.load()) return false;
        return true;
    }));
    EXPECT_TRUE(waitUntil([&] { return w->getProgress() == 1.0; }));
    std::lock_guard<std::mutex> hold(namesLock);
    ASSERT_EQ(names.size(), 2u * kRounds);
    // The kernel keeps 15 bytes of the name.
    for (const std::string& n : names) EXPECT_EQ(n, std::string(CorvaneBackgroundWorker::kThreadName).substr(0, 15));
}

TEST(BackgroundWorkerThread, StopThatTimesOutNeverFreesTheWorkerUnderItsThread) {
    Gate gate;
    std::atomic<int> callbacks{0};
    auto w = std::make_shared<CorvaneBackgroundWorker>();
    w->stopWaitMs = 50;
    w->createBurner = [&] {
        auto b = std::make_unique<ScriptedBurner>();
        b->duringBurn = [&] { gate.wait(); };
        return b;
    };
    w->taskDoneCallback = [](BackgroundTask*, void* n) { ++*static_cast<std::atomic<int>*>(n); };
    w->callbackContext = &callbacks;
    w->addTask(corvane::kTaskBurnCd, "/long.wav", "", "");
    w->addTask(corvane::kTaskBurnCd, "/next.wav", "", "");
    ASSERT_TRUE(waitUntil([&] { return gate.reached.load(); }));
    // The running job is saved too (it was not finished) and so is the one behind it.
    const std::string saved = w->writeTasks();
    EXPECT_NE(saved.find("/long.wav"), std::string::npos);
    EXPECT_NE(saved.find("/next.wav"), std::string::npos);
    EXPECT_TRUE(w->isThreadRunning());
    std::weak_ptr<CorvaneBackgroundWorker> watch = w;
    w.reset();  // the owner goes; the job still runs
    EXPECT_FALSE(watch.expired());
    gate.release();
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    EXPECT_EQ(callbacks.load(), 0);  // the owner is never called back
}

TEST(BackgroundQueue, ResumedPurchaseTakesThisRunsCcvOrFailsAsIncomplete) {
    ManualWorker m;
    std::vector<std::string> seen;
    m.w.purchaseJob = [&](CorvaneBackgroundWorker&, BackgroundTask& t) { seen.push_back(t.settings); };
    std::string ccv;
    m.w.currentCcv = [&] { return ccv; };
    const std::string details = "<PURCHASE_LASTNAME>Doe</PURCHASE_LASTNAME>";

    BackgroundTask* fresh = m.w.addTask(corvane::kTaskMedianetDownload, "<id>1</id>", "",
                                        details + "<PURCHASE_CCV>111</PURCHASE_CCV>");
    BackgroundTask* resumed = m.w.addTask(corvane::kTaskVidaltoDownload, "<id>2</id>", "", details);
    m.runAll();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], fresh->settings);
    EXPECT_TRUE(resumed->failed.load());
    EXPECT_EQ(resumed->errorText, "Failed download song <id>2</id> (Credit card details incomplete)");

    ccv = "222";
    m.w.addTask(corvane::kTaskVidaltoDownload, "<id>3</id>", "", details);
    m.runAll();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], details + "<PURCHASE_CCV>222</PURCHASE_CCV>");
}
