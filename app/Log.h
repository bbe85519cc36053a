#pragma once
// The application log and the crash marker, both in the user data folder.
//
// log_dx.txt gets a header line per run and then one line per log() call, written
// whole and flushed, from any thread. crashlog.txt exists only while the program
// runs: finding it at start means the previous run did not end cleanly, and the part
// of both logs that run wrote is copied into "crashlog_YY-MM-DD.txt".
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class AppLog {
public:
    explicit AppLog(std::string userDataFolder);
    ~AppLog();
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

    // Any thread but the audio thread. Appends text and "\r\n"; the first call of
    // the run opens the file and writes the header line. A log that cannot be opened
    // drops the line; the next call tries again.
    void log(const std::string& text);

    // UI thread, once, from the main object's constructor before the library opens:
    // copies the previous run's log tails when its marker is still there, then writes
    // this run's marker.
    void openLogs();

    // The last file step of a clean exit.
    void removeCrashMarker();

    // Callers write their optional timing lines only when this is on. It is on by
    // default and switched on by a crash of the previous run.
    bool detailed() const { return detailed_.load(std::memory_order_relaxed); }
    void setDetailed(bool on) { detailed_.store(on, std::memory_order_relaxed); }
    // True when openLogs found the previous run's marker.
    bool previousRunCrashed() const { return previousRunCrashed_; }

    const std::string& folder() const { return folder_; }
    std::string logPath() const;
    std::string markerPath() const;
    std::string databaseLogPath() const;

private:
    void openLocked();

    std::string folder_;
    std::mutex mutex_;
    FILE* file_ = nullptr;
    int64_t sizeAtStart_ = 0;
    std::atomic<bool> detailed_{true};
    bool previousRunCrashed_ = false;
};

// The main object's log as its first part: made (folder, marker, log) before anything else
// of the main object and gone after everything else, and the helper library's log lines
// (logToSink) reach it all that time, construction and teardown included.
class MainLog {
protected:
    explicit MainLog(const std::string& userDataFolder);
    ~MainLog();
    MainLog(const MainLog&) = delete;
    MainLog& operator=(const MainLog&) = delete;

    AppLog log_;
};
