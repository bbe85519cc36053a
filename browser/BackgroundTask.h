#pragma once
// One job of the background task queue and its saved form.
//
// Threads: the worker thread writes a running task; the UI thread reads progress and
// the flags without the worker's lock (each is one atomic value) and the status and
// error texts only under that lock (CorvaneBackgroundWorker::setStatusText and friends).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace corvane {

enum BackgroundTaskKind : int32_t {
    kTaskVidaltoDownload = 0,
    kTaskMedianetDownload = 1,
    kTaskConvertSong = 2,
    kTaskAnalyzeSong = 3,
    kTaskBurnCd = 4,
    kTaskConvertPicture = 5,
    kTaskBuildTagCache = 6,
    kTaskGenericDownload = 7,
};
constexpr int kBackgroundTaskKindCount = 8;

// The name a kind is saved under; empty for a value outside the table.
const char* backgroundTaskKindName(int kind);
// The kind of a saved name (exact, case-sensitive, in the reader's order); -1 for none.
int backgroundTaskKindFromName(const std::string& name);
// Purchase tasks carry the buyer's details in their settings.
inline bool isPurchaseTaskKind(int kind) {
    return kind == kTaskVidaltoDownload || kind == kTaskMedianetDownload;
}

struct BackgroundTask {
    BackgroundTaskKind kind = kTaskConvertPicture;
    std::string src;
    std::string dst;
    std::string settings;
    std::atomic<double> progress{0};
    std::atomic<bool> done{false};
    std::atomic<bool> running{false};
    std::atomic<bool> failed{false};
    std::string errorText;   // under the worker's lock
    std::string statusText;  // under the worker's lock
    std::atomic<uint32_t> bytesReceived{0};
    std::atomic<uint32_t> bytesExpected{0};
    FILE* outputFile = nullptr;  // the worker thread's only
    std::string responseText;    // the worker thread's only
    // A download's header named a file that exists (or no usable name): the transfer
    // was abandoned on purpose and keeps that message.
    bool abandoned = false;
    // A download's reply was an HTTP error: the body is not saved.
    long httpStatus = 0;
    // Under the worker's lock: the task is in doneCount (finished, or cancelled and
    // passed over).
    bool counted = false;
    // Under the worker's lock: the protected-storage entry holding this purchase task's
    // settings (read at start or written at the last save); it goes when the task ends,
    // so a crash before then never loses the buyer's details.
    std::string secretName;
    // The worker thread's only: a stop request ended the job part way; the runner puts
    // the task back in the queue, so it is saved and runs again at the next start.
    bool interrupted = false;

    // "<task><type>" name "</type><src>" ... "</settings></task>", nothing escaped.
    // settingsText replaces the settings (the protected form of purchase tasks).
    std::string toXml() const;
    std::string toXml(const std::string& settingsText) const;
};

}  // namespace corvane
