/*
 * Encodes stereo frames to MP3 and sends them to an internet radio server over a link that may
 * drop and come back while the encoder keeps running. openStream logs in, then opens the encoder,
 * whose sink sends the packets; writeFrame feeds the encoder, notices a dead link and retries the
 * login. Once a loss is noticed connection_ is null, while connected_ and linkError_ show the
 * link's state to other threads. Title updates run on threads of their own, which close() joins.
 */
#include "audio_io/recorder/StreamSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/Clock.h"
#include "common/Codecs.h"
#include "common/Http.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "common/TagText.h"

namespace {
constexpr const char* kUserAgent = "Corvane (Mozilla compatible)";
}

// The mount is appended as it stands, so its own leading slash does the separating: port 8000 with
// the default mount ends in ":8000/corvane" for type 1.
std::string StreamSettings::displayName() const {
    return url + ":" + port + (type == 0 ? std::string() : mount);
}

StreamSettings parseStreamSettings(const std::string& text) {
    StreamSettings s;
    std::string lowered = toLowerCase(text);
    auto value = [&](const char* name, const std::string& fallback) {
        return getTagValueOrDefault(text, lowered, name, fallback);
    };
    s.url = value("url", s.url);
    s.port = value("port", s.port);
    s.password = value("password", s.password);
    s.serverName = value("servername", s.serverName);
    s.genre = value("genre", s.genre);
    s.isPublic = value("public", s.isPublic);
    s.descriptionUrl = value("descriptionurl", s.descriptionUrl);
    s.type = parseInt(value("type", "0"));
    s.mount = value("mount", s.mount);
    return s;
}

// Type 0 carries the password in the URL's query, the other types in a Basic authorisation header
// under the user name "source".
TitleUpdateRequest makeTitleUpdateRequest(const StreamSettings& s, const std::string& title) {
    TitleUpdateRequest r;
    if (s.type != 0) {
        r.url = "http://" + s.url + ":" + s.port +
                "/admin/metadata?mode=updinfo&mount=" + encodeQueryValue(s.mount) +
                "&song=" + encodeQueryValue(title);
        r.headers.push_back("Authorization: Basic " + encodeBase64("source:" + s.password));
        r.headers.push_back(std::string("User-Agent: ") + kUserAgent);
    } else {
        // The configured port, not the source port + 1.
        r.url = "http://" + s.url + ":" + s.port +
                "/admin.cgi?pass=" + encodeQueryValue(s.password) +
                "&mode=updinfo&song=" + encodeQueryValue(title) +
                "&url=" + encodeQueryValue(s.descriptionUrl);
    }
    return r;
}

StreamSource::StreamSource(int sampleRate, int channels)
    : sampleRate_(sampleRate), channels_(channels) {}

StreamSource::~StreamSource() {
    close();
}

std::string StreamSource::linkStatus() const {
    std::lock_guard<std::mutex> hold(linkMutex_);
    return linkError_;
}

// exchange() tells whether the link was up before, so a loss is logged once and the failed retries
// after it only replace linkError_. The lock covers the text alone and is released before logging.
void StreamSource::linkLost(const std::string& reason) {
    bool was = connected_.exchange(false);
    {
        std::lock_guard<std::mutex> hold(linkMutex_);
        linkError_ = reason;
    }
    if (was) {
        logToSink("Stream to " + settings_.displayName() + " lost: " + reason +
                  "; reconnecting every " + std::to_string(int(reconnectIntervalMs_ / 1000)) +
                  " s");
    }
}

std::string StreamSource::awaitReply() {
    // The first chunk that arrives is the reply; later chunks are not added to it.
    double start = getTimeMs();
    std::string reply = connection_->receive();
    while (reply.empty() && connection_->isConnected() && !connection_->endOfStream()) {
        double left = kReplyWaitMs - (getTimeMs() - start);
        if (left <= 0) break;
        // Waits in slices of at most 100 ms, then looks at the link again. A shorter rest is
        // rounded up: 0.4 ms left becomes a wait of 1 ms, not a spin of zero-length waits.
        connection_->waitReadable(left < 100 ? int(left) + 1 : 100);
        reply = connection_->receive();
    }
    return reply;
}

// Serves the first login and each reconnection. A failure stores its reason through linkLost() and
// leaves connection_ null, which is what lets writeFrame try again later.
bool StreamSource::connectAndLogin() {
    const StreamSettings& s = settings_;
    connection_ = std::make_unique<NetworkConnection>();
    std::string port = s.type != 0 ? s.port : std::to_string(parseInt(s.port) + 1);
    // Taken before connecting, so the interval runs from the start of an attempt: after one that
    // fails in 5 s, the next comes about 10 s later at the default 15 s.
    lastAttemptMs_ = getTimeMs();
    connection_->setSendTimeoutMs(kSendTimeoutMs);
    if (connection_->connect(s.url, port, kConnectTimeoutMs) != 0) {
        linkLost(connection_->errorText());
        connection_.reset();
        return false;
    }
    auto send = [&](const std::string& text) { return connection_->send(text) == 0; };
    bool sent;
    if (s.type != 0) {
        sent = send("SOURCE " + s.mount + " HTTP/1.0\r\n") &&
               send("Authorization: Basic " + encodeBase64("source:" + s.password) + "\r\n") &&
               send(std::string("User-Agent: ") + kUserAgent + "\r\n") &&
               send("Content-Type: audio/mpeg\r\n") && send("ice-name: " + s.serverName + "\r\n") &&
               send("ice-public: 0\r\n") &&
               (s.descriptionUrl.empty() || send("ice-url: " + s.descriptionUrl + "\r\n")) &&
               send("\r\n");
    } else {
        sent = send(s.password + "\r\n");
    }
    std::string reply = sent ? awaitReply() : std::string();
    std::string reason;
    // The order of these tests matters: an unsent login also leaves reply empty, so it is ruled
    // out before an empty reply is read as a refusal or a timeout. If reason stays empty, the
    // login counts as accepted.
    if (!sent) {
        reason = connection_->errorText();
    } else if (reply.empty() && (!connection_->isConnected() || connection_->endOfStream())) {
        // What a server does with a wrong SHOUTcast password.
        reason = "the server refused the source login (it closed the connection)";
    } else if (reply.empty()) {
        reason = "no reply from the server within 5 s";
    } else if (s.type == 0 && reply.find("OK2") != std::string::npos) {
        sent = send("icy-name:" + s.serverName + "\r\nicy-genre:" + s.genre +
                    "\r\nicy-pub:" + s.isPublic + "\r\nicy-br:" + std::to_string(bitRate_) +
                    "\r\nicy-url:" + s.descriptionUrl +
                    "\r\nicy-irc:%23shoutcast\r\nicy-icq:0\r\nicy-aim:N%2FA\r\n\r\n");
        if (sent) awaitReply();  // its content is not judged
        if (!connection_->isConnected()) reason = connection_->errorText();
    } else if (s.type == 1 && reply.find(" 200 ") != std::string::npos) {
        // accepted
    } else {
        // The server's first line says why (a wrong password gives 401 or "invalid password").
        std::string line = reply.substr(0, reply.find_first_of("\r\n"));
        if (line.size() > 120) line.resize(120);
        reason = s.type > 1 ? "unknown server type " + std::to_string(s.type)
                            : "the server refused the source login (" + line + ")";
    }
    if (!reason.empty()) {
        linkLost(reason);
        connection_.reset();
        return false;
    }
    {
        // The old reason is cleared before connected_ goes true, so a thread that sees the link up
        // does not then read why it was down earlier.
        std::lock_guard<std::mutex> hold(linkMutex_);
        linkError_.clear();
    }
    connected_ = true;
    return true;
}

bool StreamSource::openStream(const StreamSettings& settings, int bitRateKbps) {
    settings_ = settings;
    // Set before the login, which announces this rate in icy-br.
    bitRate_ = bitRateKbps < 32 ? 128 : bitRateKbps;
    if (!connectAndLogin()) return fail(settings_.displayName() + ": " + linkStatus());
    if (!encoder_.open("libmp3lame", bitRate_, sampleRate_, channels_, false)) {
        connection_.reset();
        connected_ = false;
        return fail(encoder_.errorText());
    }
    // Returns true even when the send failed, so a lost server does not look like an encoding
    // failure. The error text is read before the reset destroys the connection it comes from.
    encoder_.setSink([this](AVPacket* packet) {
        if (connection_ && connection_->isConnected()) {
            if (connection_->send(packet->data, size_t(packet->size)) != 0) {
                linkLost(connection_->errorText());
                connection_.reset();
            }
        }
        // Encoded audio made while the link is down is dropped.
        return true;
    });
    open_ = true;
    logToSink("Streaming to " + settings_.displayName() + " at " + std::to_string(bitRate_) +
              " kbit/s");
    return true;
}

bool StreamSource::writeFrame(int16_t left, int16_t right) {
    if (!open_) return false;
    if (connection_ && !connection_->isConnected()) {
        linkLost(connection_->errorText());
        connection_.reset();
    }
    int16_t frame[8] = {left, right};
    // Read before the encoder takes the frame. With a frame size of 1152 the flag is set when
    // fillCount() is 1151, so a reconnection, which blocks the caller, is considered once per
    // block and not for every stereo frame.
    bool fullFrame = encoder_.fillCount() + 1 == encoder_.frameSize();
    if (!encoder_.writeFrame(frame)) return fail(encoder_.errorText());
    if (fullFrame && !connection_ && getTimeMs() - lastAttemptMs_ > reconnectIntervalMs_) {
        if (connectAndLogin()) logToSink("Stream to " + settings_.displayName() + " reconnected");
    }
    return true;
}

// Title threads are waited for even if the stream never opened. A second call, such as the
// destructor's after an explicit close, finds open_ clear and only reports whether an error was
// kept.
bool StreamSource::close() {
    reapTitleThreads(true);
    if (!open_) return error_.empty();
    open_ = false;
    // The last frames go out before the link closes: the end of the set is heard.
    encoder_.flush();
    encoder_.close();
    // The flush sends through the sink, which resets connection_ when a send fails, so the pointer
    // may be null by now.
    if (connection_) connection_->close();
    connection_.reset();
    connected_ = false;
    return true;
}

// Owned and freed by the thread that runs it. The done flag is shared with the TitleThread entry,
// so it outlives the job.
struct StreamSource::TitleJob {
    TitleUpdateRequest request;
    std::string displayName;
    std::shared_ptr<std::atomic<bool>> done;
};

void StreamSource::runTitleUpdate(void* param) {
    std::unique_ptr<TitleJob> job(static_cast<TitleJob*>(param));
    FetchOptions options;
    options.connectTimeoutMs = 5000;
    options.totalTimeoutMs = 10000;
    // The reply is not looked at; a failure is worth a line (never the URL: it may
    // carry the password).
    if (!fetchUrl(job->request.url, job->request.headers, options)) {
        logToSink("Stream title update on " + job->displayName + " failed: " + lastFetchError());
    }
    job->done->store(true);
}

// With all set this blocks until unfinished updates end; otherwise it joins only threads whose
// flag is set, which happens as their last step, so the wait is short.
void StreamSource::reapTitleThreads(bool all) {
    std::lock_guard<std::mutex> hold(titleMutex_);
    for (auto it = titleThreads_.begin(); it != titleThreads_.end();) {
        if (all || it->done->load()) {
            joinThread(it->handle);
            it = titleThreads_.erase(it);
        } else {
            ++it;
        }
    }
}

// Joining finished threads first keeps the list from growing with every title. The job holds its
// own copies of the request and name, so the thread does not touch this object.
void StreamSource::startTitleUpdate(const std::string& title) {
    reapTitleThreads(false);
    auto job = std::make_unique<TitleJob>();
    job->request = makeTitleUpdateRequest(settings_, title);
    job->displayName = settings_.displayName();
    job->done = std::make_shared<std::atomic<bool>>(false);
    TitleThread thread;
    thread.done = job->done;
    TitleJob* raw = job.release();
    thread.handle = startThread(runTitleUpdate, raw, -1, "recordUpdateTitle");
    // No thread took the job over, so it is still ours to free.
    if (!thread.handle.valid) {
        delete raw;
        logToSink("Stream title update on " + settings_.displayName() + ": no thread");
        return;
    }
    std::lock_guard<std::mutex> hold(titleMutex_);
    titleThreads_.push_back(thread);
}
