#pragma once
// What follows a finished background task: bought videos are recorded and listed, a
// converted song is analysed, the browser panes showing a rebuilt folder are refreshed,
// and a download into the vinyl-control folder is unpacked.
//
// Threads: completeBackgroundTask runs on the background worker's thread. Everything it
// does to the browser panes is posted to the UI thread, which owns them.
#include <functional>
#include <string>

class TagCache;
class TagCacheDirectory;

namespace corvane {

struct BackgroundTask;
class CorvaneBackgroundWorker;
class PurchasesDatabase;

struct TaskCompletionServices {
    TagCache* library = nullptr;
    CorvaneBackgroundWorker* worker = nullptr;
    PurchasesDatabase* purchases = nullptr;
    std::string userDataFolder;  // no trailing '/'
    std::function<void(const std::string&)> log;
    // The waveform stripe count of new analyses.
    std::function<double()> waveformStripes;
    // Runs the action on the UI thread, in posting order.
    std::function<void(std::function<void()>)> postToUiThread;
    // UI thread: refresh the panes whose file list or playlist list shows the folder.
    std::function<void(TagCacheDirectory*)> refreshPanesShowing;
    // Everything unpacked from one downloaded archive together stays below this.
    int archiveSizeCap = 256 << 20;
};

void completeBackgroundTask(const TaskCompletionServices& services, BackgroundTask& task);

// Unpacks every entry of the archive into the folder, under base names only, while the
// unpacked total stays below sizeCap; the entries that would pass it are skipped. The
// number of entries written.
int unpackArchive(const std::string& zipPath, const std::string& folder, int sizeCap);

}  // namespace corvane
