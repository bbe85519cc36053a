#pragma once
// Builders for ID3 byte structures and small MP3 files, shared by the tag tests.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "../support/TestSupport.h"
#include "common/LogHook.h"

namespace tagtest {

inline std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

inline std::string be32(uint32_t v) {
    return bytes({int(v >> 24) & 0xFF, int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF});
}

inline std::string le16(uint32_t v) {
    return bytes({int(v) & 0xFF, int(v >> 8) & 0xFF});
}

inline std::string le32(uint32_t v) {
    return bytes({int(v) & 0xFF, int(v >> 8) & 0xFF, int(v >> 16) & 0xFF, int(v >> 24) & 0xFF});
}

// The log lines written while it lives (tag writers say why they refused a file).
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        active() = this;
        setLogSink([](const std::string& line) {
            std::lock_guard<std::mutex> hold(lock());
            if (active()) active()->lines.push_back(line);
        });
    }
    ~LogCapture() {
        setLogSink(nullptr);
        std::lock_guard<std::mutex> hold(lock());
        active() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    static LogCapture*& active() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
};

// True when an outside tool is on the PATH (peer tests skip with a reason otherwise).
inline bool have(const char* tool) {
    int status = 0;
    testsupport::runCommand(std::string("command -v ") + tool + " >/dev/null", &status);
    return status == 0;
}

inline std::string synchsafe(uint32_t v) {
    return bytes({int(v >> 21) & 0x7F, int(v >> 14) & 0x7F, int(v >> 7) & 0x7F, int(v) & 0x7F});
}

// One frame of an ID3v2.3 (or, with version 4, v2.4) tag.
inline std::string frame(const std::string& id, const std::string& body, int version = 3,
                         int flags = 0) {
    return id + (version == 4 ? synchsafe(uint32_t(body.size())) : be32(uint32_t(body.size()))) +
           bytes({flags >> 8, flags & 0xFF}) + body;
}

// An ID3v2.2 frame: three-character id, 24-bit size.
inline std::string frame22(const std::string& id, const std::string& body) {
    const uint32_t n = uint32_t(body.size());
    return id + bytes({int(n >> 16) & 0xFF, int(n >> 8) & 0xFF, int(n) & 0xFF}) + body;
}

inline std::string header(int version, int flags, uint32_t size) {
    return "ID3" + bytes({version, 0, flags}) + synchsafe(size);
}

inline std::string id3tag(int version, const std::string& frames, int flags = 0,
                          size_t padding = 0) {
    return header(version, flags, uint32_t(frames.size() + padding)) + frames +
           std::string(padding, '\0');
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A short silent-ish MP3 (a 440 Hz tone, 0.3 s) without any tag, made by sox and lame.
inline std::string makeMp3(const testsupport::TempDir& dir, const std::string& name) {
    const std::string wav = dir.file(name + ".wav"), mp3 = dir.file(name);
    testsupport::runCommand("sox -n -r 44100 -c 1 -b 16 '" + wav +
                            "' synth 0.3 sine 440 2>/dev/null && lame --quiet -b 128 "
                            "--noreplaygain -t '" +
                            wav + "' '" + mp3 + "' 2>/dev/null");
    return mp3;
}

// The bytes of an MP3 file after its ID3v2 tag (header size, no footer).
inline std::string audioAfterTag(const std::string& file) {
    if (file.compare(0, 3, "ID3") != 0) return file;
    const auto* b = reinterpret_cast<const uint8_t*>(file.data());
    const size_t size = ((size_t(b[6]) * 128 + b[7]) * 128 + b[8]) * 128 + b[9];
    size_t end = 10 + size + ((b[5] & 0x10) ? 10 : 0);
    return end <= file.size() ? file.substr(end) : std::string();
}

}  // namespace tagtest
