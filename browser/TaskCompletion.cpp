/*
 * Runs the follow-up that belongs to a finished task's kind; other kinds need none.
 * completeBackgroundTask picks one helper, and each helper checks task.failed before acting on the
 * result. Services left unset are skipped, so a step may do only part of its work. unpackArchive
 * also stands alone for callers with their own size cap.
 */
#include "browser/TaskCompletion.h"

#include <algorithm>

#include "browser/BackgroundTask.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "browser/PurchasesDatabase.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "library/TagCache.h"
#include "platform/zip/Zip.h"

namespace corvane {

namespace {

// A failed purchase is only logged. Otherwise each id is stored under its part before the colon,
// so "123:7" becomes "vidalto:123", and all ids of the task point to the same task.dst.
void recordPurchase(const TaskCompletionServices& s, BackgroundTask& task) {
    if (task.failed.load()) {
        if (s.log) s.log(task.errorText + "\n");
        return;
    }
    if (s.purchases) {
        const std::string lowered = toLowerCase(task.src);
        size_t from = 0;
        for (;;) {
            size_t end = 0;
            const std::string id = findTagValueInLowered(task.src, lowered, "id", from, end);
            // An empty id ends the scan, even if more text follows.
            if (id.empty()) break;
            s.purchases->setPurchasedFile("vidalto:" + id.substr(0, id.find(':')), task.dst);
            from = end;
        }
    }
    if (s.library) s.library->getDirectory(getFolder(task.dst), true, false, true, 0);
}

// Queues the analysis only when the converted file really exists; without a stripe hook the count
// is 0.
void queueAnalysisOfConversion(const TaskCompletionServices& s, BackgroundTask& task) {
    if (task.failed.load() || !fileExists(task.dst) || !s.worker) return;
    const int stripes = s.waveformStripes ? static_cast<int>(s.waveformStripes()) : 0;
    s.worker->addTask(kTaskAnalyzeSong, task.dst, "",
                      "<nbstripes>" + std::to_string(stripes) + "</nbstripes>");
}

void refreshRebuiltFolder(const TaskCompletionServices& s, BackgroundTask& task) {
    if (task.failed.load() || !s.library) return;
    TagCacheDirectory* folders[2] = {
        s.library->getDirectory(task.src, false, true, false, 0),
        s.library->findCachedDirectory("recurse:" + task.src),
    };
    // Each posted action owns a copy of the refresh hook, so it does not depend on the services or
    // the task. It holds the folder as a plain pointer, which must still be valid when the action
    // runs.
    if (!s.refreshPanesShowing || !s.postToUiThread) return;
    // The panes belong to the UI thread, which may be filling them right now.
    for (TagCacheDirectory* folder : folders)
        if (folder) s.postToUiThread([refresh = s.refreshPanesShowing, folder] { refresh(folder); });
}

void unpackVinylDownload(const TaskCompletionServices& s, BackgroundTask& task) {
    if (task.failed.load()) return;
    const std::string folder = s.userDataFolder + "/vinylcontrol/";
    if (!startsWithNoCase(task.dst, folder)) return;
    // The archive is unpacked beside itself and then deleted, before the folder is listed.
    if (endsWith(task.dst, ".zip")) {
        unpackArchive(task.dst, getFolder(task.dst), s.archiveSizeCap);
        deleteFile(task.dst, false);
    }
    if (s.library) s.library->getDirectory(folder, true, false, true, 1);
}

}  // namespace

// With a cap of 100 and entries of 60, 50 and 30 bytes, the first leaves 40, the second is
// skipped, the third fits, and the result is 2.
int unpackArchive(const std::string& zipPath, const std::string& folder, int sizeCap) {
    int written = 0;
    int64_t left = sizeCap;
    for (const std::string& entry : listZipEntries(zipPath)) {
        const std::string name = zipEntryFileName(entry);
        if (name.empty() || left <= 0) continue;
        const std::string target = joinPath(folder, name);
        // The entry must be smaller than what is left of the cap.
        const int r = unzipEntries(zipPath, {entry}, folder, static_cast<int>(left));
        if (r != kZipOk && r != kZipWarning) continue;
        const int64_t size = getFileSize(target);
        if (size < 0) continue;
        // An empty file still costs 1, so the number of entries is bounded too.
        left -= std::max<int64_t>(size, 1);
        ++written;
    }
    return written;
}

void completeBackgroundTask(const TaskCompletionServices& services, BackgroundTask& task) {
    switch (task.kind) {
        case kTaskVidaltoDownload:
            recordPurchase(services, task);
            break;
        case kTaskConvertSong:
            queueAnalysisOfConversion(services, task);
            break;
        case kTaskBuildTagCache:
            refreshRebuiltFolder(services, task);
            break;
        case kTaskGenericDownload:
            unpackVinylDownload(services, task);
            break;
        default:
            break;
    }
}

}  // namespace corvane
