#pragma once
// PulseAudio (or PipeWire's PulseAudio service) in our own names: a blocking playback
// stream to one sink, and the list of sinks. The server is the one libpulse finds
// (PULSE_SERVER, then the user's runtime folder).
#include <string>
#include <vector>

struct pa_simple;

namespace platform_audio {

struct PulseSink {
    std::string name;         // the sink's identity, as `pactl list sinks` prints "Name:"
    std::string description;  // what a user reads
};

// The sinks of the server in its order, the default sink's name in defaultSink.
// False when no server answers (then errorText says why).
bool listPulseSinks(std::vector<PulseSink>& sinks, std::string* defaultSink,
                    std::string* errorText);

class PulsePlayback {
public:
    PulsePlayback() = default;
    ~PulsePlayback();
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    // 16-bit little-endian interleaved; sink empty = the server's default. The
    // server keeps about targetBytes queued and asks for more in requestBytes steps.
    bool open(const std::string& appName, const std::string& sink, int channels, unsigned rate,
              unsigned targetBytes, unsigned requestBytes);
    void close();
    bool isOpen() const { return stream_ != nullptr; }
    // Blocks until the server has taken all bytes (this paces the caller).
    bool write(const void* data, unsigned bytes);
    const std::string& errorText() const { return errorText_; }

private:
    pa_simple* stream_ = nullptr;
    std::string errorText_;
};

}  // namespace platform_audio
