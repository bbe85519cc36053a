#pragma once
// The helper library never writes the log itself; the application installs a sink
// so the few places that must leave a line (a thread priority that could not be
// raised) can. Without a sink the line is dropped.
#include <string>

using LogSink = void (*)(const std::string& line);
void setLogSink(LogSink sink);
void logToSink(const std::string& line);
