#include "common/LogHook.h"

#include <atomic>

namespace {
// Installed once by the application at start-up, read from any thread.
std::atomic<LogSink> gSink{nullptr};
}  // namespace

void setLogSink(LogSink sink) {
    gSink.store(sink, std::memory_order_release);
}

void logToSink(const std::string& line) {
    if (LogSink sink = gSink.load(std::memory_order_acquire)) sink(line);
}
