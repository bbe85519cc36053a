#include "common/Http.h"

#include <curl/curl.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

namespace {

// A peer that redirects for ever is cut off here.
constexpr long kMaxRedirects = 10;

thread_local std::string tLastError;

std::once_flag gInitOnce;
CURLcode gInitResult = CURLE_FAILED_INIT;
std::atomic<bool> gInitialised{false};
std::atomic<bool> gCleanedUp{false};

bool ensureCurl() {
    std::call_once(gInitOnce, [] {
        gInitResult = curl_global_init(CURL_GLOBAL_ALL);
        gInitialised.store(gInitResult == CURLE_OK);
    });
    if (gInitResult != CURLE_OK) {
        tLastError = std::string("HTTP library start failed: ") + curl_easy_strerror(gInitResult);
        return false;
    }
    if (gCleanedUp.load()) {
        tLastError = "HTTP library already shut down";
        return false;
    }
    return true;
}

struct Body {
    std::string text;
    size_t limit = 0;
    bool overLimit = false;
};

// Returning less than the block size makes libcurl abort with a write error, which
// is how a body over the cap stops the transfer instead of filling memory.
size_t appendBlock(char* data, size_t size, size_t count, void* userData) {
    auto* body = static_cast<Body*>(userData);
    const size_t n = size * count;
    if (n > body->limit - body->text.size()) {
        body->overLimit = true;
        return 0;
    }
    body->text.append(data, n);
    return n;
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> fetchUrl(const std::string& url, const std::vector<std::string>& headers,
                                    const FetchOptions& options) {
    if (!ensureCurl()) return std::nullopt;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        tLastError = "HTTP transfer could not be created";
        return std::nullopt;
    }
    CURL* h = easy.get();

    std::unique_ptr<curl_slist, SlistDeleter> headerList;
    for (const std::string& line : headers) {
        curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
        if (!grown) {
            tLastError = "out of memory for request headers";
            return std::nullopt;
        }
        headerList.release();
        headerList.reset(grown);
    }

    Body body;
    body.limit = options.maxBodyBytes;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Only the web: never file://, ftp://, smtp:// or the like, not even by redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Fetches run on worker threads; signals would hit whichever thread the kernel
    // picks, so name resolution time-outs go without them.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    // Refuses early when the peer announces a larger body; the write callback
    // catches the bodies that do not announce their size.
    if (options.maxBodyBytes <= static_cast<size_t>(std::numeric_limits<curl_off_t>::max()))
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(options.maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBlock);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    if (headerList) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        if (body.overLimit || rc == CURLE_FILESIZE_EXCEEDED)
            tLastError =
                "response body larger than " + std::to_string(options.maxBodyBytes) + " bytes";
        else
            tLastError = errorText[0] ? errorText : curl_easy_strerror(rc);
        return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        tLastError = "HTTP " + std::to_string(status);
        return std::nullopt;
    }
    return std::move(body.text);
}

std::string lastFetchError() {
    return tLastError;
}

void httpGlobalCleanup() {
    if (gInitialised.load() && !gCleanedUp.exchange(true)) curl_global_cleanup();
}

bool ensureHttpLibrary() {
    return ensureCurl();
}
