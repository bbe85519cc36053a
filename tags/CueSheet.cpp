// A cue sheet's disc performer and title, and the length of the audio file it names.
#include "common/Encoding.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"

namespace {

// The sheet may name another extension than the file that lies beside it (a sheet
// made for a WAV rip next to its MP3): these are tried in order.
constexpr const char* kAudioExtensions[] = {"wav", "mp3",  "flac", "ogg", "wma",
                                            "aif", "aiff", "ape",  "mp4", "m4a"};

// From the first double quote to the next one at least two bytes after it.
bool quotedValue(const std::string& line, std::string& value) {
    const size_t open = line.find('"');
    if (open == std::string::npos) return false;
    const size_t close = line.find('"', open + 2);
    if (close == std::string::npos) return false;
    value = line.substr(open + 1, close - open - 1);
    return true;
}

bool isAscii(const std::string& s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

bool CID3v2Tag::readCueSheet(const std::string& cuePath) {
    const std::string text = readFileToString(cuePath, 0);
    if (text.empty()) return false;
    // Sheets are 8-bit text in the Windows code page, but many tools write UTF-8; text
    // that is valid UTF-8 with non-ASCII bytes is taken as UTF-8.
    const uint8_t encoding = !isAscii(text) && isValidUtf8(text) ? kEncodingUtf8 : kEncodingAnsi;
    bool performer = false, title = false;
    for (const std::string& raw : splitString(text, "\n")) {
        const std::string line = trimSpaces(raw);
        const std::string lowered = toLowerCase(line);
        if (startsWith(lowered, "track")) break;
        std::string value;
        if (startsWith(lowered, "performer")) {
            if (!quotedValue(line, value)) continue;
            setFrameText("TPE1", value, encoding, 0);
            performer = true;
        } else if (startsWith(lowered, "title")) {
            if (!quotedValue(line, value)) continue;
            setFrameText("TIT2", value, encoding, 0);
            title = true;
        } else if (startsWith(lowered, "file")) {
            if (!quotedValue(line, value)) continue;
            const size_t dot = value.rfind('.');
            if (dot == std::string::npos) continue;
            const std::string base = getFolder(cuePath) + value.substr(0, dot + 1);
            std::string audio;
            for (const char* ext : kAudioExtensions) {
                if (audio.empty() && fileExists(base + ext)) audio = base + ext;
            }
            if (audio.empty()) continue;
            auto* other = new CID3v2Tag();
            other->readFromFile(audio);
            if (const std::string* tlen = other->findFrameValue("TLEN")) {
                setFrameText("TLEN", *tlen, kEncodingUtf8, 0);
            }
            other->release();
        }
    }
    return performer && title;
}
