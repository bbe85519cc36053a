#pragma once
// The outside services the browser lists from: the music store's XML web API, the
// music-video service's catalogue and payment script, and a CDDB server. Their
// addresses, keys and fixed values belong to the deployment: they are settings, set
// once by the main object (and by tests) and read by the fillers and the purchase jobs.
//
// A service whose address is empty is not asked at all. Every transfer goes through a libcurl easy handle set up by prepareServiceHandle:
// http and https only, the server's certificate verified (against caFile when it is
// set), no signals. Keys, card numbers and CCVs are never written to a log line.
#include <curl/curl.h>

#include <atomic>
#include <string>

struct OnlineServiceSettings {
    // The music store.
    std::string storeHost;        // host name (and port) of the store API
    std::string storeApiKey;      // sent with every request
    std::string storeSigningKey;  // the HMAC key of the request signature
    std::string storeNamespace;   // the xmlns of the cart and purchase documents
    std::string storeUserDomain;  // fixed values sent with every purchase
    std::string storeUserIp;
    // The music-video service.
    std::string videoCatalogue;  // scheme and host; the genre list is + "/xml/genres.xml"
    std::string videoPaymentHost;
    std::string videoPaymentPath = "/linkpoint/lumolinkpoint.pl";
    // CDDB: "host:port" (empty: no lookups; the settings file gives a public server)
    // and the hello's four words.
    std::string cddbServer;
    std::string cddbClientHost = "localhost";
    std::string cddbUser = "tormy";
    std::string cddbClientName = "Corvane";
    std::string cddbClientVersion = "0.97b";
    // A certificate file to verify servers against instead of the system's store.
    std::string caFile;
};

void setOnlineServiceSettings(const OnlineServiceSettings& settings);
OnlineServiceSettings getOnlineServiceSettings();

// An easy handle made ready for one of the services (http/https only, certificates
// verified, no signals); the caller sets the URL and callbacks and cleans it up.
void prepareServiceHandle(CURL* handle, const OnlineServiceSettings& settings);

// With stripPunctuation every "-", "/", ".", "(" and ")" goes first; then the text is
// percent-encoded for a URL query (letters, digits and "-._~" stay; every other byte is
// "%" and two upper-case hex digits).
std::string makeUrlSafe(const std::string& text, bool stripPunctuation);

// "&", "<" and ">" escaped: a value as XML character data.
std::string escapeXmlText(const std::string& text);

// A name from outside (a genre of the catalogue) as one file name inside a cache
// folder: "/" and "\" and a leading "." are percent-encoded, "%" too, so two names
// never meet in one file and no name leaves the folder.
std::string escapeCacheFileName(const std::string& name);

// Where a store reply goes: the reply text, the size the reply is expected to have
// (for progress), the progress and the cancel flag of whoever waits for it.
struct StoreReplySink {
    std::string& reply;
    const int& expectedSize;
    std::atomic<double>& progress;
    std::atomic<bool>& cancel;
};

// libcurl write callback (user value: a StoreReplySink). A set cancel flag takes
// nothing, which ends the transfer; else the bytes are appended and the progress is
// length x 0.7 / expected size, at most 0.7.
size_t storeWriteCallback(char* data, size_t size, size_t count, void* sink);

// One request to the store API: "http(s)://" + host, "?" + query + "&ApiKey=" + key
// and, when signed, "&signature=" + the HMAC-MD5 of that query with the signing key.
// A body makes it a POST. The reply, or empty after a transfer error or a cancel.
std::string storeRequest(StoreReplySink& sink, CURL* handle, const std::string& query,
                         const std::string& body, bool useHttps, bool sign);
