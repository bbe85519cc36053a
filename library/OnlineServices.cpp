/*
 * Keeps the process's service settings behind a mutex and carries out requests to the music
 * store's API. Settings are stored and read as whole copies, so a request works with the values it
 * took at its start. storeRequest builds the URL, readies the handle and lets libcurl feed
 * storeWriteCallback, which fills the caller's sink until the reply ends or is cancelled. The
 * handle set-up and the callback also serve transfers made elsewhere, and small helpers escape
 * text for URLs and cache file names.
 */
#include "library/OnlineServices.h"

#include <algorithm>
#include <mutex>

#include "common/Codecs.h"
#include "common/Http.h"
#include "common/TagText.h"

namespace {

std::mutex settingsLock;
OnlineServiceSettings currentSettings;

// Frees the header list on every way out of storeRequest; a null list is accepted.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

void setOnlineServiceSettings(const OnlineServiceSettings& settings) {
    std::lock_guard<std::mutex> hold(settingsLock);
    currentSettings = settings;
}

OnlineServiceSettings getOnlineServiceSettings() {
    std::lock_guard<std::mutex> hold(settingsLock);
    // The copy is made while the lock is held, so a reader never sees half of a change.
    return currentSettings;
}

void prepareServiceHandle(CURL* handle, const OnlineServiceSettings& settings) {
    // A reply or redirect never sends a request to a file:, ftp: or other scheme.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.c_str());
}

std::string makeUrlSafe(const std::string& text, bool stripPunctuation) {
    if (!stripPunctuation) return encodeQueryValue(text);
    std::string kept;
    for (char c : text)
        if (c != '-' && c != '/' && c != '.' && c != '(' && c != ')') kept += c;
    return encodeQueryValue(kept);
}

std::string escapeXmlText(const std::string& text) {
    return escapeTagText(text);
}

std::string escapeCacheFileName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // "AC/DC" becomes "AC%2FDC" and ".." becomes "%2E.". Encoding "%" itself keeps a name that
        // already holds "%2F" apart from one with a slash.
        if (c == '/' || c == '\\' || c == '%' || c == '\0' || (i == 0 && c == '.')) {
            static const char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
            out += kHex[c & 15];
        } else {
            out += c;
        }
    }
    return out;
}

size_t storeWriteCallback(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<StoreReplySink*>(user);
    // Returning fewer bytes than were offered makes libcurl end the transfer with a write error.
    if (sink.cancel.load()) return 0;
    sink.reply.append(data, size * count);
    // With 250000 bytes expected, 100000 received give 0.28. An expected size of 0 leaves the
    // progress alone and avoids the division.
    if (sink.expectedSize > 0)
        sink.progress = std::min(0.7, sink.reply.size() * 0.7 / sink.expectedSize);
    return size * count;
}

std::string storeRequest(StoreReplySink& sink, CURL* handle, const std::string& query,
                         const std::string& body, bool useHttps, bool sign) {
    const OnlineServiceSettings settings = getOnlineServiceSettings();
    std::string url = (useHttps ? "https://" : "http://") + settings.storeHost;
    if (!query.empty()) {
        const std::string q = query + "&ApiKey=" + settings.storeApiKey;
        url += "?" + q;
        // The signature covers the query with the ApiKey but not the "?" or itself, so q must be
        // signed exactly as it is sent.
        if (sign) url += "&signature=" + hmacMd5Hex(q, settings.storeSigningKey);
    }
    // Cleared before the early return, so no earlier reply is left in the sink.
    sink.reply.clear();
    if (settings.storeHost.empty() || !handle || !ensureHttpLibrary()) return {};
    prepareServiceHandle(handle, settings);
    HeaderList headers;
    headers.list = curl_slist_append(nullptr, "Content-Type: application/xml");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    if (!body.empty()) {
        // libcurl does not copy the body; it stays valid because the caller's string outlives the
        // transfer.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, storeWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(handle);
    // The list goes with this call: the handle must not keep pointing at it.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    if (code != CURLE_OK || sink.cancel.load()) return {};
    return sink.reply;
}
