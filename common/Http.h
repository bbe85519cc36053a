#pragma once
// Blocking HTTP(S) GET over libcurl. Only http and https URLs are fetched (redirects
// too); a transfer error, a time-out, a body over the cap or a status outside 2xx is a
// failure (std::nullopt). libcurl is initialised once per process on first use;
// httpGlobalCleanup() is called once by main at exit, never by a destructor.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct FetchOptions {
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 60000;
    size_t maxBodyBytes = 64u << 20;
};

std::optional<std::string> fetchUrl(const std::string& url,
                                    const std::vector<std::string>& headers = {},
                                    const FetchOptions& options = {});
// The status of the last failed fetch on this thread, for log lines ("HTTP 404",
// "Timeout was reached", ...).
std::string lastFetchError();
void httpGlobalCleanup();
// libcurl's global state, set up once per process; false (with lastFetchError) when it
// failed or was already cleaned up. Callers of the easy interface call it first.
bool ensureHttpLibrary();
