#include "tags/VorbisComments.h"

#include <cstdio>

#include "common/ByteOrder.h"
#include "common/Codecs.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"

namespace {

struct TextRow {
    const char* name;
    const char* frame;
};

// Read in this order; the order decides nothing but is kept as the format's habit.
constexpr TextRow kReadRows[] = {
    {"TRACKNUMBER", "TRCK"}, {"DISCNUMBER", "TPOS"}, {"TITLE", "TIT2"},   {"VERSION", "TIT3"},
    {"ARTIST", "TPE1"},      {"ALBUM", "TALB"},      {"COMMENT", "COMM"}, {"MOOD", "TMOO"},
    {"DATE", "TYER"},        {"GENRE", "TCON"},      {"CONTACT", "WOAF"}, {"LENGTH", "TLEN"},
    {"BPM", "TBPM"},         {"INITIALKEY", "TKEY"}, {"KEY", "TKEY"},
};

// Other taggers name the key INITIALKEY (the ID3 frame's name); KEY wins when both are there.
const char kKeyAlias[] = "INITIALKEY";

constexpr TextRow kWriteRows[] = {
    {"TRACKNUMBER", "TRCK"}, {"TITLE", "TIT2"},   {"VERSION", "TIT3"}, {"ARTIST", "TPE1"},
    {"ALBUM", "TALB"},       {"COMMENT", "COMM"}, {"MOOD", "TMOO"},    {"DATE", "TYER"},
    {"GENRE", "TCON"},       {"CONTACT", "WOAF"}, {"LENGTH", "TLEN"},  {"KEY", "TKEY"},
    {"DISCNUMBER", "TPOS"},  {"BPM", "TBPM"},
};

// The rating travels as 0..99, the tag holds 0..255.
constexpr double kRatingToByte = 255.0 / 99.0;
constexpr double kByteToRating = 99.0 / 255.0;

const char kCuePoint[] = "CUEPOINT";
const char kUserBeat[] = "USERBEAT";
const char kLoopStart[] = "LOOPSTARTPOINT";
const char kLoopEnd[] = "LOOPENDPOINT";
const char kTrackGain[] = "REPLAYGAIN_TRACK_GAIN";
const char kAlbumGain[] = "REPLAYGAIN_ALBUM_GAIN";
const char kTrackPeak[] = "REPLAYGAIN_TRACK_PEAK";

std::string numbered(const char* base, int n) {
    return base + intToText(n);
}

std::string entryName(const std::string& entry) {
    const size_t eq = entry.find('=');
    return eq == std::string::npos ? std::string() : entry.substr(0, eq);
}

// The index of a name written as base + a decimal number without leading zeros (the
// form this program writes), or -1.
long numberedIndex(const std::string& name, const char* base) {
    const std::string b(base);
    if (name.size() <= b.size() || name.size() > b.size() + 9 || !startsWithNoCase(name, b)) {
        return -1;
    }
    const std::string digits = name.substr(b.size());
    if (digits.size() > 1 && digits[0] == '0') return -1;
    long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

void removeNumberedFrom(VorbisCommentList& list, const char* base, int count) {
    auto& e = list.entries;
    for (size_t i = 0; i < e.size();) {
        const long n = numberedIndex(entryName(e[i]), base);
        if (n >= count) {
            e.erase(e.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

std::string fixed(int decimals, double value) {
    return doubleToTextFixed(decimals, value);
}

}  // namespace

std::string commentValue(const std::string& entry) {
    const size_t eq = entry.find('=');
    return eq == std::string::npos ? std::string() : entry.substr(eq + 1);
}

std::string getVorbisComment(const VorbisCommentList& list, const std::string& name) {
    if (name.empty()) return {};
    const std::string key = trimSpaces(name) + "=";
    for (const std::string& entry : list.entries) {
        if (entry.empty()) continue;
        if (startsWithNoCase(entry, key)) return commentValue(entry);
    }
    return {};
}

void setVorbisComment(VorbisCommentList& list, const std::string& name, const std::string& value) {
    if (name.empty()) return;
    const std::string key = trimSpaces(name) + "=";
    for (std::string& entry : list.entries) {
        if (startsWithNoCase(entry, key)) {
            entry = key + value;
            return;
        }
    }
    list.entries.push_back(key + value);
}

void removeVorbisComments(VorbisCommentList& list, const std::string& name) {
    if (name.empty()) return;
    const std::string key = trimSpaces(name) + "=";
    auto& e = list.entries;
    for (size_t i = 0; i < e.size();) {
        if (startsWithNoCase(e[i], key)) {
            e.erase(e.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

void copyFrameToComment(const CID3v2Tag& tag, const std::string& frameId, VorbisCommentList& list,
                        const std::string& name) {
    const std::string* text = tag.findFrame(frameId, false, 0);
    if (text && !text->empty()) setVorbisComment(list, name, *text);
}

std::string makeApicFromPicture(uint32_t pictureType, const std::string& mime,
                                const std::string& description, const std::string& data) {
    std::string body(1, '\x03');  // UTF-8 description
    body += mime;
    body.push_back('\0');
    body.push_back(static_cast<char>(pictureType & 0xFF));
    body += description;
    body.push_back('\0');
    body += data;
    return body;
}

bool apicFromFlacPictureBytes(const std::string& bytes, std::string& apicBody) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint64_t size = bytes.size();
    uint64_t at = 0;
    auto take32 = [&](uint32_t& v) {
        if (at + 4 > size) return false;
        v = readBe32(p + at);
        at += 4;
        return true;
    };
    uint32_t type = 0, mimeLength = 0, descriptionLength = 0, dataLength = 0;
    if (!take32(type) || !take32(mimeLength) || at + mimeLength > size) return false;
    const std::string mime = bytes.substr(at, mimeLength);
    at += mimeLength;
    if (!take32(descriptionLength) || at + descriptionLength > size) return false;
    const std::string description = bytes.substr(at, descriptionLength);
    at += descriptionLength + 16;  // width, height, colour depth, number of colours
    if (!take32(dataLength)) return false;
    // A data length past the end takes the bytes that are there.
    const std::string data = bytes.substr(at, dataLength);
    apicBody = makeApicFromPicture(type, mime, description, data);
    return true;
}

void readVorbisComments(const VorbisCommentList& list, CID3v2Tag& tag, bool readLength) {
    for (const TextRow& row : kReadRows) {
        const std::string value = getVorbisComment(list, row.name);
        if (value.empty()) continue;
        if (std::string(row.frame) == "TLEN" && (!readLength || value == "0")) continue;
        tag.setFrameText(row.frame, value, kEncodingUtf8, 0);
    }
    const std::string rating = getVorbisComment(list, "RATING");
    if (!rating.empty()) tag.setRating(static_cast<int64_t>(parseInt(rating) * kRatingToByte));
    const std::string color = getVorbisComment(list, "COLOR");
    if (!color.empty()) tag.setUserText("Color", color);

    for (int n = 0;; ++n) {
        const std::string v = getVorbisComment(list, numbered(kCuePoint, n));
        if (v.empty()) break;
        tag.addEvent(eventTimeFromText(v), kTagEventCuePoint);
    }
    for (int n = 0;; ++n) {
        const std::string v = getVorbisComment(list, numbered(kUserBeat, n));
        if (v.empty()) break;
        tag.addEvent(eventTimeFromText(v), kTagEventUserBeat);
    }
    for (int n = 0;; ++n) {
        const std::string start = getVorbisComment(list, numbered(kLoopStart, n));
        if (start.empty()) break;
        tag.addEvent(eventTimeFromText(start), kTagEventLoopStart);
        tag.addEvent(eventTimeFromText(getVorbisComment(list, numbered(kLoopEnd, n))),
                     kTagEventLoopEnd);
    }

    const std::string trackGain = getVorbisComment(list, kTrackGain);
    if (!trackGain.empty()) {
        const auto track = replayGainFromText(trackGain);
        const auto album = replayGainFromText(getVorbisComment(list, kAlbumGain));
        const auto peak = replayGainFromText(getVorbisComment(list, kTrackPeak));
        tag.setReplayGain(peak, track, album);
    }

    const std::string picture = getVorbisComment(list, "METADATA_BLOCK_PICTURE");
    if (!picture.empty()) {
        std::string body;
        if (apicFromFlacPictureBytes(decodeBase64(picture), body)) {
            tag.setFrameText("APIC", body, kEncodingAnsi, 0);
        }
    }
}

namespace {

// The text of the first frame of an id; empty when there is none.
std::string frameTextOf(const CID3v2Tag& tag, const char* id) {
    const std::string* text = tag.findFrame(id, false, 0);
    return text ? *text : std::string();
}

// Writes the events of one type as base0, base1, ...; an entry whose time reads the same
// as the tag's is left as it stands. Entries past the tag's count go only when the tag
// has fewer events than the list reads (the user deleted some).
void writeEvents(CID3v2Tag& tag, CID3v2Tag& asRead, uint8_t type, const char* base,
                 VorbisCommentList& list) {
    int n = 0;
    for (double t; (t = tag.getEventTime(type, n)) >= 0; ++n) {
        if (t != asRead.getEventTime(type, n)) {
            setVorbisComment(list, numbered(base, n), eventTimeToText(t));
        }
    }
    if (asRead.getEventTime(type, n) >= 0) removeNumberedFrom(list, base, n);
}

}  // namespace

void writeVorbisComments(CID3v2Tag& tag, VorbisCommentList& list) {
    // Other programs write values the mapping reads with loss (ReplayGain through tenths
    // of a dB, a rating through the 0-255 byte, "1234.5" ms as 1234): an entry that still
    // reads as the tag's value was not changed here and keeps its bytes.
    CID3v2Tag asRead;
    readVorbisComments(list, asRead, true);

    for (const TextRow& row : kWriteRows) {
        const std::string text = frameTextOf(tag, row.frame);
        if (text == frameTextOf(asRead, row.frame)) continue;
        // The key goes under each name the file uses for it, so no stale copy remains.
        std::vector<std::string> names{row.name};
        if (std::string(row.frame) == "TKEY" && !getVorbisComment(list, kKeyAlias).empty()) {
            if (getVorbisComment(list, row.name).empty()) names.clear();
            names.push_back(kKeyAlias);
        }
        for (const std::string& name : names) {
            if (!text.empty()) {
                setVorbisComment(list, name, text);
            } else {
                removeVorbisComments(list, name);  // the user cleared it
            }
        }
    }

    writeEvents(tag, asRead, kTagEventCuePoint, kCuePoint, list);
    writeEvents(tag, asRead, kTagEventUserBeat, kUserBeat, list);
    int loops = 0;
    for (;; ++loops) {
        const double start = tag.getEventTime(kTagEventLoopStart, loops);
        const double end = tag.getEventTime(kTagEventLoopEnd, loops);
        if (start < 0 || end < 0) break;
        if (start != asRead.getEventTime(kTagEventLoopStart, loops) ||
            end != asRead.getEventTime(kTagEventLoopEnd, loops)) {
            setVorbisComment(list, numbered(kLoopStart, loops), eventTimeToText(start));
            setVorbisComment(list, numbered(kLoopEnd, loops), eventTimeToText(end));
        }
    }
    if (asRead.getEventTime(kTagEventLoopStart, loops) >= 0) {
        removeNumberedFrom(list, kLoopStart, loops);
        removeNumberedFrom(list, kLoopEnd, loops);
    }

    const int rating = tag.getRating();
    if (rating == asRead.getRating()) {
        // unchanged: the entry stays as written
    } else if (rating >= 1) {
        setVorbisComment(list, "RATING", intToText(static_cast<int32_t>(rating * kByteToRating)));
    } else {
        removeVorbisComments(list, "RATING");
    }

    const std::string* rgad = tag.findFrame("RGAD", true, 0);
    const std::string* rgadAsRead = asRead.findFrame("RGAD", true, 0);
    if (rgad && rgadAsRead && *rgad == *rgadAsRead) {
        // unchanged: the three texts stay as their program wrote them
    } else if (rgad && !rgad->empty()) {
        float track = 0, album = 0, peak = 0;
        tag.getReplayGain(track, album, peak);
        if (peak != 0) setVorbisComment(list, kTrackPeak, fixed(8, peak));
        if (track != 0) setVorbisComment(list, kTrackGain, fixed(2, track) + " dB");
        if (album != 0) setVorbisComment(list, kAlbumGain, fixed(8, album) + " dB");
    } else if (!getVorbisComment(list, kTrackGain).empty()) {
        // The reader turns these three into the RGAD frame only together with a track
        // gain; with that frame gone they go too.
        removeVorbisComments(list, kTrackGain);
        removeVorbisComments(list, kAlbumGain);
        removeVorbisComments(list, kTrackPeak);
    }

    const std::string color = tag.getUserText("Color");
    if (color == asRead.getUserText("Color")) {
        // unchanged
    } else if (!color.empty()) {
        setVorbisComment(list, "COLOR", color);
    } else {
        removeVorbisComments(list, "COLOR");
    }
}
