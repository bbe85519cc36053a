/*
 * Appends lines to a log file and uses a marker file to notice that the previous run ended without
 * removing it. The marker holds the log's size from the start of its run, so openLogs can copy
 * just what that run added before it writes a new marker. MainLog ties this to its own lifetime
 * and passes the helper library's lines on through an atomic pointer.
 */
#include "app/Log.h"

#include "common/Files.h"
#include "common/Format.h"
#include "common/Lock.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "common/System.h"
#include "common/TagText.h"

#include <atomic>
#include <utility>

namespace {

const char kLogName[] = "log_dx.txt";
const char kMarkerName[] = "crashlog.txt";
const char kDatabaseLogName[] = "dblogfile.txt";

// The bytes of a file from offset on; a missing file, or one not longer than the
// offset, gives nothing.
std::string tailOf(const std::string& path, int64_t offset) {
    // A negative offset counts as 0, since the cast would turn it into a huge one.
    return readFileToString(path, offset < 0 ? 0 : static_cast<uint64_t>(offset));
}

}  // namespace

AppLog::AppLog(std::string userDataFolder) : folder_(std::move(userDataFolder)) {}

AppLog::~AppLog() {
    if (file_) fclose(file_);
}

std::string AppLog::logPath() const { return joinPath(folder_, kLogName); }
std::string AppLog::markerPath() const { return joinPath(folder_, kMarkerName); }
std::string AppLog::databaseLogPath() const { return joinPath(folder_, kDatabaseLogName); }

// The caller holds mutex_. The size is stored before the header is written, so the header counts
// as part of this run.
void AppLog::openLocked() {
    int64_t size = 0;
    file_ = openFileUtf8(logPath(), "ab", &size);
    if (!file_) return;
    sizeAtStart_ = size;

    int64_t built = 0, modified = 0;
    getFileInfo(getProgramPath(), &modified, &built, nullptr);
    const char* kFormat = "%Y-%m-%d %H:%M";
    std::string header = "--- Log Start " + formatLocalTime(kFormat) +
                         " - Build C: " + formatLocalTime(kFormat, &built) +
                         " - Build M: " + formatLocalTime(kFormat, &modified) + " ---\r\n";
    fwrite(header.data(), 1, header.size(), file_);
}

void AppLog::log(const std::string& text) {
    assertNotAudioThread("writing the log");
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) openLocked();
    if (!file_) return;
    fwrite(text.data(), 1, text.size(), file_);
    fwrite("\r\n", 1, 2, file_);
    fflush(file_);
}

// Holds mutex_ throughout, so nothing in here may call log(), which would lock it again.
void AppLog::openLogs() {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string marker = markerPath();
    if (fileExists(marker)) {
        previousRunCrashed_ = true;
        std::string text = readFileToString(marker, 0);
        std::string lowered = toLowerCase(text);
        int64_t logSize = parseInt64(getTagValue(text, lowered, "logsize", "0"));
        int64_t dbSize = parseInt64(getTagValue(text, lowered, "logdbsize", "0"));

        std::string crashName = "crashlog_" + formatLocalTime("%y-%m-%d") + ".txt";
        if (FILE* crash = openFileUtf8(joinPath(folder_, crashName), "ab")) {
            // With a logsize of 5000 and a log of 5800 bytes, the last 800 are copied. Appending
            // keeps an earlier crash of the same day.
            std::string out = tailOf(logPath(), logSize) + "\n\n" +
                              tailOf(databaseLogPath(), dbSize) + "\n\n";
            fwrite(out.data(), 1, out.size(), crash);
            fclose(crash);
        }
        detailed_.store(true, std::memory_order_relaxed);
    }

    // Opening with "wb" empties the old marker, so its offsets must have been read by now.
    if (FILE* f = openFileUtf8(marker, "wb")) {
        // The log is opened by the first log() call, so normally its size is still unknown here
        // and comes from disk. Once it is open, the size openLocked stored stands, because the
        // file already holds this run's lines.
        if (sizeAtStart_ == 0 && !file_) {
            int64_t size = getFileSize(logPath());
            if (size > 0) sizeAtStart_ = size;
        }
        // The database log is rewritten from empty in every run, so its whole
        // content belongs to this run: its offset is always 0.
        std::string text =
            "<logsize>" + int64ToText(sizeAtStart_) + "</logsize><logdbsize>0</logdbsize>";
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}

void AppLog::removeCrashMarker() { deleteFile(markerPath(), false); }

namespace {

// The log the helper library's lines go to; null while no main object exists.
std::atomic<AppLog*> gMainLog{nullptr};

void logToMainLog(const std::string& line) {
    if (AppLog* log = gMainLog.load(std::memory_order_acquire)) log->log(line);
}

}  // namespace

MainLog::MainLog(const std::string& userDataFolder) : log_(userDataFolder) {
    if (!isDirectory(userDataFolder)) makeDirectories(userDataFolder);
    log_.openLogs();
    // Stored before the sink is set, so the first line passed on already finds the log.
    gMainLog.store(&log_, std::memory_order_release);
    setLogSink(&logToMainLog);
}

MainLog::~MainLog() {
    AppLog* self = &log_;
    // Unhooks the sink only while this log is still the registered one; a failed exchange
    // overwrites self, hence the local copy.
    if (gMainLog.compare_exchange_strong(self, nullptr)) setLogSink(nullptr);
}
