#pragma once
// The transfer callbacks of the download jobs (libcurl write and header callbacks; the
// user value is the BackgroundTask) and the header parsing they share.
#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace corvane {

struct BackgroundTask;
class CorvaneBackgroundWorker;

// Performs a prepared transfer (URL and protocol options set) into the task's file
// through the two callbacks below, which report through the worker; the reply's HTTP
// status goes to task.httpStatus.
CURLcode performDownload(CorvaneBackgroundWorker& worker, CURL* handle, BackgroundTask& task);

// Body bytes into the task's outputFile (made from its dst when none is open).
size_t downloadWriteCallback(char* data, size_t size, size_t count, void* task);
// One header line: the status line, the attachment's file name, the body's length.
size_t downloadHeaderCallback(char* data, size_t size, size_t count, void* task);
// Appends the bytes to responseText and accepts them all.
size_t collectResponseCallback(char* data, size_t size, size_t count, void* task);

enum class AttachmentName { kNone, kName, kUnusable };
// The file name a "Content-Disposition: attachment" header line offers (any letter
// case, quoted or not), cut to its base name. kUnusable: an attachment whose name is
// missing, empty, "." or "..", or holds a control character.
AttachmentName parseAttachmentFileName(const std::string& line, std::string& name);
// The value of a header line of that name (any letter case), trimmed; false when the
// line is another header.
bool headerValue(const std::string& line, const char* name, std::string& value);

}  // namespace corvane
