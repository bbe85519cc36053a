#pragma once
// The source client for an internet radio server: SHOUTcast version 1 (password line
// on port + 1, "OK2", icy- headers) or Icecast (SOURCE with Basic authorisation and
// " 200 " in the reply). The mix is encoded to MP3 and every encoded byte is sent;
// a lost link is re-established at most once per reconnection interval, and the
// stream title is updated over HTTP on a short-lived thread of its own.
//
// The settings, password included, live in their own record: the password is never
// logged or shown, and every value that goes into a URL query is percent-encoded.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio_io/recorder/FfmpegEncoder.h"
#include "common/NetworkConnection.h"
#include "audio_io/recorder/RecorderWriter.h"
#include "common/Threads.h"

struct StreamSettings {
    std::string url = "127.0.0.1";
    std::string port = "8000";
    std::string password;
    std::string serverName = "Unnamed server";
    std::string genre = "Unknown Genre";
    std::string isPublic = "0";
    std::string descriptionUrl = "http://www.shoutcast.com/";
    int type = 0;  // 0 SHOUTcast version 1, 1 Icecast
    std::string mount = "/corvane";

    // "host:port/mount" for the log and the status: never the password.
    std::string displayName() const;
};

// Reads the settings from tag text (<url>..</url><port>..</port>... names in any
// case); a missing or empty value keeps its default.
StreamSettings parseStreamSettings(const std::string& text);

struct TitleUpdateRequest {
    std::string url;
    std::vector<std::string> headers;
};
// The HTTP GET that sets the stream title on the server.
TitleUpdateRequest makeTitleUpdateRequest(const StreamSettings& settings, const std::string& title);

class StreamSource : public RecorderWriter {
public:
    static constexpr double kReconnectIntervalMs = 15000;
    static constexpr int kReplyWaitMs = 5000;
    // A server that takes no data for this long counts as lost; connects wait as long.
    static constexpr double kSendTimeoutMs = 5000;
    static constexpr double kConnectTimeoutMs = 5000;

    StreamSource(int sampleRate, int channels);
    ~StreamSource() override;

    // Connects, logs in and sets up the encoder (bit rate below 32 becomes 128). May
    // block for up to kReplyWaitMs per awaited reply. False with errorText().
    bool openStream(const StreamSettings& settings, int bitRateKbps);
    // Encodes; sends each encoded block whole; reconnects when the link is down. False
    // only when the encoder fails: a lost server is not a failed recording.
    bool writeFrame(int16_t left, int16_t right) override;
    // Sends the encoder's last frames, closes the link, waits for title threads.
    bool close() override;
    uint64_t bytesWritten() const override { return 0; }

    // Starts one title update on its own thread (its reply is ignored, a failure is logged).
    void startTitleUpdate(const std::string& title);

    bool isConnected() const { return connected_.load(); }
    // "" while streaming; the reason while the link is down.
    std::string linkStatus() const;
    const StreamSettings& settings() const { return settings_; }
    int bitRateKbps() const { return bitRate_; }
    // Test seam: the minimum time between two connection attempts.
    void setReconnectIntervalMs(double ms) { reconnectIntervalMs_ = ms; }

private:
    // Connect and log in; false with the reason in linkError_.
    bool connectAndLogin();
    std::string awaitReply();
    void linkLost(const std::string& reason);
    void reapTitleThreads(bool all);

    struct TitleJob;
    static void runTitleUpdate(void* param);

    StreamSettings settings_;
    int sampleRate_;
    int channels_;
    int bitRate_ = 128;
    std::unique_ptr<NetworkConnection> connection_;
    double lastAttemptMs_ = 0;
    double reconnectIntervalMs_ = kReconnectIntervalMs;
    FfmpegEncoder encoder_;
    std::atomic<bool> connected_{false};
    mutable std::mutex linkMutex_;
    std::string linkError_;
    bool open_ = false;

    struct TitleThread {
        ThreadHandle handle;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex titleMutex_;
    std::vector<TitleThread> titleThreads_;
};
