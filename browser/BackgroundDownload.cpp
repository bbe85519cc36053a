// The download job and its transfer callbacks.
#include "browser/BackgroundDownload.h"

#include <curl/curl.h>

#include <memory>

#include "browser/CorvaneBackgroundWorker.h"
#include "common/Files.h"
#include "common/Http.h"
#include "common/Strings.h"

namespace corvane {

namespace {

// Runs a download job as one blocking libcurl transfer on the calling thread. downloadFile
// prepares the handle, performDownload attaches the task to the header and body callbacks, and the
// callbacks fill that task: status, file name and expected length from the headers, then the bytes
// into the output file. The shared BackgroundTask carries all the state, so its status is reset
// before the transfer and its file closed after it. A callback ends the transfer by returning 0
// instead of the byte count, and abandoned tells downloadFile that the reason was already
// reported.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// Status 0 means no status line was seen. It passes here so that a transfer which never got a
// reply is reported by its curl code and not as "HTTP 0".
bool isSuccessStatus(long status) {
    return status == 0 || (status >= 200 && status < 300);
}

// The worker a callback reports through: the download job sets it for its transfer.
thread_local CorvaneBackgroundWorker* tTransferWorker = nullptr;

void reportStatus(BackgroundTask& task, const std::string& text) {
    // The pointer is set only while performDownload runs; a callback invoked outside it writes the
    // task's fields directly.
    if (tTransferWorker)
        tTransferWorker->setStatusText(task, text);
    else
        task.statusText = text;
}

void reportFailure(BackgroundTask& task, const std::string& text) {
    if (tTransferWorker)
        tTransferWorker->fail(task, text);
    else {
        task.errorText = text;
        task.failed = true;
    }
}

std::string stripLineEnd(const char* data, size_t n) {
    // The header bytes come with a length and need not end in a null, so the string is built from
    // n.
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\0'))
        line.pop_back();
    return line;
}

// A parameter value: quoted (with backslash escapes) or up to the next ';'.
std::string parameterValue(const std::string& text, size_t at) {
    std::string value;
    if (at < text.size() && text[at] == '"') {
        for (size_t i = at + 1; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                // The character after a backslash is taken as it is, so "a\"b" yields a"b with the
                // inner quote kept. A missing closing quote takes the rest of the text.
                value += text[++i];
            } else if (text[i] == '"') {
                break;
            } else {
                value += text[i];
            }
        }
        return value;
    }
    const size_t end = text.find(';', at);
    return trimSpaces(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

}  // namespace

bool headerValue(const std::string& line, const char* name, std::string& value) {
    // Only the first colon separates name and value, so a value may hold colons itself. On a false
    // return value is left untouched.
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !equalsNoCase(trimSpaces(line.substr(0, colon)), name))
        return false;
    value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == '\0'))
        value.pop_back();
    value = trimSpaces(value);
    return true;
}

AttachmentName parseAttachmentFileName(const std::string& line, std::string& name) {
    std::string value;
    if (!headerValue(line, "Content-Disposition", value)) return AttachmentName::kNone;
    const size_t semicolon = value.find(';');
    if (!equalsNoCase(trimSpaces(value.substr(0, semicolon)), "attachment"))
        return AttachmentName::kNone;
    // Walk the parameters, skipping quoted text, for "filename" ("filename*" and
    // other names are passed over).
    std::string raw;
    bool found = false;
    // Each round starts on the ';' before a parameter. Without one, i is npos, the loop is skipped
    // and a bare "attachment" ends as kUnusable.
    size_t i = semicolon;
    while (!found && i != std::string::npos && i < value.size()) {
        size_t p = i + 1;
        while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
        const size_t eq = value.find('=', p);
        if (eq == std::string::npos) break;
        const std::string key = trimSpaces(value.substr(p, eq - p));
        size_t v = eq + 1;
        while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
        if (equalsNoCase(key, "filename")) {
            raw = parameterValue(value, v);
            found = true;
            break;
        }
        // Next parameter: after the value (a quoted value may hold ';').
        if (v < value.size() && value[v] == '"') {
            // Skips the quoted text, two characters for each backslash pair. A trailing backslash
            // can push q one past the end; find then returns npos and the walk stops.
            size_t q = v + 1;
            while (q < value.size() && value[q] != '"') q += value[q] == '\\' ? 2 : 1;
            i = value.find(';', q);
        } else {
            i = value.find(';', v);
        }
    }
    if (!found) return AttachmentName::kUnusable;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and get refused as control
    // characters.
    for (unsigned char c : raw)
        if (c < 0x20 || c == 0x7f) return AttachmentName::kUnusable;
    // Only the base name: a server never chooses the folder.
    const size_t slash = raw.find_last_of("/\\");
    // Trimmed after the cut, so "music/ .." becomes ".." and is caught by the next check.
    name = trimSpaces(slash == std::string::npos ? raw : raw.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") return AttachmentName::kUnusable;
    return AttachmentName::kName;
}

size_t downloadHeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto& task = *static_cast<BackgroundTask*>(user);
    const size_t n = size * count;
    const std::string line = stripLineEnd(data, n);
    if (startsWithLiteral(line, "HTTP/")) {
        // A new reply begins (interim replies come first): its status decides.
        const size_t blank = line.find(' ');
        // For "HTTP/1.1 200 OK" the blank is at 8 and the three characters from 9 give 200.
        task.httpStatus = blank == std::string::npos ? 0 : parseInt(line.substr(blank + 1, 3));
        return n;
    }
    std::string name;
    const AttachmentName kind = parseAttachmentFileName(line, name);
    // An error page is never saved, whatever name it offers.
    if (kind != AttachmentName::kNone && isSuccessStatus(task.httpStatus)) {
        if (kind == AttachmentName::kUnusable) {
            reportFailure(task, "Error: The server offered no usable file name");
            // Returning 0 makes curl fail with a write error; the flag keeps downloadFile from
            // replacing this message with that code.
            task.abandoned = true;
            return 0;
        }
        // dst is taken as the folder here and becomes the full path, with a slash added only if it
        // lacks one.
        const std::string path = endsWith(task.dst, "/") ? task.dst + name : task.dst + "/" + name;
        if (tTransferWorker)
            tTransferWorker->setDestination(task, path);
        else
            task.dst = path;
        // Checked before the open, because mode "wb" would empty an existing file.
        if (fileExists(path)) {
            const std::string text = "Error: File already exists (" + getFileName(path) + ")";
            reportStatus(task, text);
            reportFailure(task, text);
            task.abandoned = true;
            return 0;
        }
        // A later attachment header in the same transfer replaces the file, so the earlier handle
        // is closed first.
        if (task.outputFile) fclose(task.outputFile);
        task.outputFile = openFileUtf8(path, "wb");
        reportStatus(task, "Downloading " + getFileName(path));
        return n;
    }
    std::string value;
    // The first non-zero length is kept; a negative one counts as 0, which means unknown to the
    // progress calculation.
    if (task.bytesExpected.load() == 0 && headerValue(line, "Content-Length", value))
        task.bytesExpected = static_cast<uint32_t>(std::max<int64_t>(0, parseInt64(value)));
    return n;
}

size_t downloadWriteCallback(char* data, size_t size, size_t count, void* user) {
    auto& task = *static_cast<BackgroundTask*>(user);
    const size_t n = size * count;
    // The body of an error reply is the server's page, not the file.
    if (!isSuccessStatus(task.httpStatus)) return 0;
    // Opened on the first body bytes when no attachment header named a file, so a refused error
    // reply creates nothing at dst.
    if (!task.outputFile && !task.dst.empty()) task.outputFile = openFileUtf8(task.dst, "wb");
    if (!task.outputFile) return 0;
    if (fwrite(data, size, count, task.outputFile) < count)
        reportFailure(task, "Error writing output file " + task.dst);
    task.bytesReceived += static_cast<uint32_t>(n);
    const uint32_t expected = task.bytesExpected.load();
    // Progress moves only while the length is known and not exceeded, so it stays within 0..1: 500
    // of 2000 bytes gives 0.25.
    if (expected >= task.bytesReceived.load() && expected > 0)
        task.progress = static_cast<double>(task.bytesReceived.load()) / expected;
    return n;
}

size_t collectResponseCallback(char* data, size_t size, size_t count, void* user) {
    auto& task = *static_cast<BackgroundTask*>(user);
    task.responseText.append(data, size * count);
    return size * count;
}

CURLcode performDownload(CorvaneBackgroundWorker& worker, CURL* h, BackgroundTask& task) {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, downloadWriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &task);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, downloadHeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &task);
    // curl_easy_perform calls the callbacks on this same thread, so a thread-local pointer reaches
    // them, and transfers on other threads keep their own. It is cleared afterwards so no later
    // callback uses a stale worker.
    tTransferWorker = &worker;
    const CURLcode code = curl_easy_perform(h);
    tTransferWorker = nullptr;
    long status = 0;
    // A zero from curl means it received no status, so the value the header callback parsed is
    // kept.
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
        task.httpStatus = status;
    return code;
}

void CorvaneBackgroundWorker::downloadFile(BackgroundTask& task) {
    setStatusText(task, "Downloading " + task.src);
    const std::string url = task.src;
    task.abandoned = false;
    task.httpStatus = 0;
    // Stands when the library or the handle cannot be set up, so that case reaches the curl error
    // branch at the end.
    CURLcode code = CURLE_FAILED_INIT;
    if (ensureHttpLibrary()) {
        std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
        if (handle) {
            CURL* h = handle.get();
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            // Downloads come from the web only: no file:, ftp: or other schemes.
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
            // Keeps curl from using signals for timeouts, which is unsafe in a program with
            // several threads.
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            code = performDownload(*this, h, task);
        }
    }
    // Done before the returns below, so buffered bytes are written out and the handle is released
    // on failure as well.
    if (task.outputFile) {
        fclose(task.outputFile);
        task.outputFile = nullptr;
    }
    if (task.abandoned) return;
    // Tested before the curl code, since a refused error page sets both: a 404 also ends in a curl
    // write error, and the HTTP status is the useful one.
    if (!isSuccessStatus(task.httpStatus)) {
        fail(task, "Failed to download " + url + " (Err: HTTP " + std::to_string(task.httpStatus) + ")");
        return;
    }
    if (code != CURLE_OK)
        fail(task, "Failed to download " + url + " (Err: " + std::to_string(static_cast<int>(code)) + ")");
}

}  // namespace corvane
