/*
 * Reads the descriptors of a folder's definition files on a background thread and hands the list
 * over through two atomic flags. A start passes the folder and lister to the thread, which waits
 * for a complete listing, parses the files, stores the list and then sets the done flag. The mutex
 * serialises starting, joining and forgetting; readers of the list do not take it and depend on
 * the done flag alone.
 */
#include "controllers/DeviceDescriptions.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/Files.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "common/Threads.h"

namespace corvane {

namespace {

constexpr int kListingPollMs = 50;

std::atomic<bool> gRunning{false};
std::atomic<bool> gDone{false};
// Written by the scan before gDone. Never destroyed: a program leaving through exit() from
// deep in its message pump does not join the scan, which may still be writing it.
std::vector<DeviceDescription>& gDescriptions = *new std::vector<DeviceDescription>;
std::mutex gThreadLock;                         // guards gThread and the start
ThreadHandle gThread;

// Carries both start arguments through the thread's single pointer. The folder is a copy, so the
// caller's string need not outlive the call; scanThread frees the job.
struct ScanJob {
    std::string folder;
    DefinitionLister listFiles;
};

void scanThread(void* param) {
    std::unique_ptr<ScanJob> job(static_cast<ScanJob*>(param));
    std::vector<std::string> files;
    while (!job->listFiles(job->folder, files)) {
        // Names from an incomplete listing are dropped so that the next try starts empty. The
        // tries have no limit, so a join lasts until the lister returns true.
        files.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(kListingPollMs));
    }
    gDescriptions = readDeviceDescriptions(job->folder, files);
    gDone.store(true, std::memory_order_release);
    gRunning.store(false, std::memory_order_release);
}

}  // namespace

std::vector<DeviceDescription> readDeviceDescriptions(const std::string& folder,
                                                      const std::vector<std::string>& files) {
    std::vector<DeviceDescription> list;
    // One entry per name, in the order given. Tags are looked up inside the descriptor block only,
    // so a model tag elsewhere in the file is not picked up.
    for (const std::string& file : files) {
        const std::string text = readFileToString(folder + "/" + file);
        const std::string lowered = toLowerCase(text);
        const std::string descriptor = getTagValue(text, lowered, "descriptor", "");
        const std::string low = toLowerCase(descriptor);
        auto get = [&](const char* tag) { return getTagValue(descriptor, low, tag, ""); };
        list.push_back({file, get("manufacturer"), get("model"), get("input_endpoint_name"),
                        get("output_endpoint_name")});
    }
    return list;
}

std::vector<std::string> listDefinitionFolder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && !isDirectory(folder + "/" + name))
                names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order. This one goes by byte value, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

void startDeviceDescriptionScan(const std::string& folder, DefinitionLister listFiles) {
    std::lock_guard<std::mutex> hold(gThreadLock);
    if (gDone.load(std::memory_order_acquire) || gRunning.load(std::memory_order_acquire))
        return;
    // Set before the thread exists: set afterwards, it could overwrite the clearing done by a
    // quick scan and stay true for good.
    gRunning.store(true, std::memory_order_release);
    gThread = startThread(&scanThread, new ScanJob{folder, listFiles}, 0, "LoadDeviceDescriptions");
    if (!gThread.valid) gRunning.store(false, std::memory_order_release);
}

bool deviceDescriptionsDone() { return gDone.load(std::memory_order_acquire); }
bool deviceDescriptionScanRunning() { return gRunning.load(std::memory_order_acquire); }

const std::vector<DeviceDescription>& deviceDescriptions() { return gDescriptions; }

void finishDeviceDescriptionScan() {
    // The lock is held during the join. scanThread never takes it itself, and a lister must not
    // call start, finish or forget, or both sides could wait forever.
    std::lock_guard<std::mutex> hold(gThreadLock);
    if (gThread.valid) joinThread(gThread);
}

void forgetDeviceDescriptions() {
    std::lock_guard<std::mutex> hold(gThreadLock);
    if (gThread.valid) joinThread(gThread);
    // Cleared only after the join, as the scan writes the list without the lock. References to its
    // entries end here.
    gDescriptions.clear();
    gDone.store(false, std::memory_order_release);
}

}  // namespace corvane
