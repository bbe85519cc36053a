#pragma once
// Builders for ID3 byte structures and small MP3 files, shared by the tag tests.
#include <algorithm>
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

// What is wrong, one line per fault, with the strings of the frames of a file's ID3v2.3
// or v2.4 tag that hold a description or a second string (COMM, USLT, TXXX, WXXX, APIC,
// GEOB); empty when each is laid out as its encoding requires: a UTF-16 (1) string, the
// empty description too, starts with its byte-order mark and ends with two zero bytes at
// an even distance; UTF-16BE (2, v2.4 only) has no mark; Latin-1 (0) and UTF-8 (3, v2.4
// only) end with one zero byte. ffmpeg skips a frame over one string without its mark.
inline std::string describedFrameProblems(const std::string& file) {
    if (file.size() < 10 || file.compare(0, 3, "ID3") != 0) return "no ID3v2 tag\n";
    const int version = file[3];
    const auto* b = reinterpret_cast<const uint8_t*>(file.data());
    const auto sizeAt = [&](size_t at, bool synchsafe) {
        size_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = synchsafe ? v * 128 + b[at + i] : v * 256 + b[at + i];
        return v;
    };
    const size_t end = std::min(file.size(), 10 + sizeAt(6, true));
    std::string problems;
    for (size_t pos = 10; pos + 10 <= end && b[pos] != 0;) {
        const std::string id = file.substr(pos, 4);
        const std::string body =
            file.substr(pos + 10, std::min(sizeAt(pos + 4, version == 4), end - pos - 10));
        pos += 10 + body.size();
        const auto* d = reinterpret_cast<const uint8_t*>(body.data());
        // Where the first string starts: after the language, the MIME type (and, for a
        // picture, its type byte) or just the encoding byte.
        size_t at = 1;
        if (id == "COMM" || id == "USLT") {
            at = 4;
        } else if (id == "APIC" || id == "GEOB") {
            at = body.find('\0', 1);
            at = at == std::string::npos ? body.size() : at + (id == "APIC" ? 2 : 1);
        } else if (id != "TXXX" && id != "WXXX") {
            continue;
        }
        const auto fault = [&](const std::string& what) { problems += id + ": " + what + "\n"; };
        const int e = body.empty() ? -1 : d[0];
        if (e < 0 || e > 3 || (version == 3 && e > 1) || at > body.size()) {
            fault("encoding " + std::to_string(e) + " or layout not allowed");
            continue;
        }
        const bool wide = e == 1 || e == 2;
        // The end of the string at `from`: its terminator, or the end of the body.
        const auto stringEnd = [&](size_t from) {
            if (!wide) return std::min(body.find('\0', from), body.size());
            size_t t = from;
            while (t + 1 < body.size() && !(d[t] == 0 && d[t + 1] == 0)) t += 2;
            return t + 1 < body.size() ? t : body.size();
        };
        const auto checkMark = [&](size_t from, size_t to, const std::string& name) {
            const bool marked = to >= from + 2 && ((d[from] == 0xFF && d[from + 1] == 0xFE) ||
                                                   (d[from] == 0xFE && d[from + 1] == 0xFF));
            if (e == 1 && !marked) fault(name + " has no byte-order mark");
            if (e == 2 && marked) fault(name + " has a byte-order mark");
        };
        bool terminated = true;
        for (const char* name : {"file name", "description"}) {
            if (id != "GEOB" && std::string(name) == "file name") continue;
            const size_t t = stringEnd(at);
            terminated = t < body.size();
            if (!terminated) fault(std::string(name) + " has no terminator");
            checkMark(at, t, name);
            at = t + (wide ? 2 : 1);
            if (!terminated) break;
        }
        if (!terminated || id == "APIC" || id == "GEOB" || id == "WXXX") continue;
        // The value: strings to the end of the body, each with its own mark; a terminator
        // may end the last.
        while (at < body.size()) {
            const size_t t = stringEnd(at);
            checkMark(at, t, "value");
            at = t + (wide ? 2 : 1);
        }
    }
    return problems;
}

}  // namespace tagtest
