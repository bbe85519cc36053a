// Single values of a tag: BPM, year, rating, comment, user texts and ReplayGain.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/ByteOrder.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"

namespace {

const char kPopmOwner[] = "Corvane";

// RGAD gain field: name code (3 bits), originator (3), sign (1), tenths of a dB (9).
bool isAscii(const std::string& s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Values we store are UTF-8; plain ASCII keeps the 8-bit encoding every reader knows.
char encodingFor(const std::string& utf8) {
    return isAscii(utf8) ? kEncodingAnsi : kEncodingUtf8;
}

constexpr int kNameTrack = 1, kNameAlbum = 2;

uint16_t makeGainField(int nameCode, float gain) {
    const int originator = gain != 0 ? 3 : 1;
    uint16_t field = static_cast<uint16_t>((nameCode << 13) | (originator << 10));
    if (gain < 0) field |= 0x200;
    field |= static_cast<uint16_t>(static_cast<int>(std::fabs(gain) * 10.0f) & 0x1FF);
    return field;
}

bool readGainField(uint16_t field, int nameCode, float& gain) {
    if ((field >> 13) != nameCode || (field & 0x1000) || !(field & 0x0C00)) return false;
    gain = static_cast<float>(field & 0x1FF) / 10.0f;
    if (field & 0x200) gain = -gain;
    return true;
}

}  // namespace

float replayGainFromText(const std::string& text) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(parseDouble(text), -kLargest, kLargest));
}

double CID3v2Tag::getBpm() const {
    const std::string* text = findFrameValue("TBPM");
    if (!text) return 0;
    double b = parseDouble(*text);
    while (b > 500) b /= 10;
    return b;
}

void CID3v2Tag::setBpm(double bpm) {
    setFrameText("TBPM", doubleToTextFixed(2, bpm), kEncodingUtf8, 0);
}

int CID3v2Tag::getYear() const {
    std::string text;
    const std::string* tyer = findFrame("TYER", false, 0);
    const std::string* tdrc = findFrame("TDRC", false, 0);
    if (tyer && !tyer->empty()) {
        text = *tyer;
    } else if (tdrc && !tdrc->empty()) {
        const TextList parts = splitString(*tdrc, "-");
        if (!parts.empty()) text = parts[0];
    }
    const int y = parseInt(text);
    // Only a one- or two-digit year is short for one of this century or the last; "0000"
    // (a blank some taggers write) and text that is no number are no year at all.
    const std::string digits = trimSpaces(text);
    if (y < 0 || (y == 0 && digits != "0" && digits != "00")) return 0;
    if (y < 20) return y + 2000;
    if (y < 100) return y + 1900;
    return y;
}

std::string CID3v2Tag::getYearText(bool asStored) const {
    if (asStored) {
        if (const std::string* t = findFrame("TYER", false, 0)) return *t;
    }
    const int y = getYear();
    return y <= 0 ? std::string() : intToText(y);
}

int CID3v2Tag::getRating() const {
    const std::string* d = findFrame("POPM", true, 0);
    if (!d) return 0;
    const size_t z = d->find('\0');
    if (z == std::string::npos || z + 1 >= d->size()) return 0;
    return static_cast<uint8_t>((*d)[z + 1]);
}

int CID3v2Tag::getRatingStars() const {
    const int r = getRating();
    return r == 0 ? 0 : (r * 5 - 5) / 255 + 1;
}

void CID3v2Tag::setRating(int64_t rating) {
    const char b = static_cast<char>(std::clamp<int64_t>(rating, 0, 255));
    const std::string* d = findFrame("POPM", true, 0);
    std::string body;
    const size_t z = d ? d->find('\0') : std::string::npos;
    if (z != std::string::npos) {
        body = d->substr(0, z + 1) + b + (z + 2 < d->size() ? d->substr(z + 2) : std::string());
    } else {
        body = std::string(kPopmOwner, sizeof kPopmOwner) + b + std::string(4, '\0');
    }
    setFrameText("POPM", body, kEncodingAnsi, 0);
}

std::string commentDescription(const CID3Frame& f) {
    if (f.ah.size() <= 4) return {};
    std::string d = f.ah.substr(4);
    if (f.encoding() == kEncodingUtf16 || f.encoding() == kEncodingUtf16Be)
        d = decodeUtf16Strings(d, f.encoding() == kEncodingUtf16Be);
    const size_t z = d.find('\0');
    if (z != std::string::npos) d.resize(z);
    return d;
}

// The comment is a COMM frame without a description: the last non-empty one, else the
// first. A frame with a description is another program's data (iTunes keeps its Sound
// Check, gapless and encoder figures in "iTunNORM", "iTunPGAP", "iTunSMPB" and more) and is
// never edited here; with orDescribed, a tag without such a comment shows the last
// non-empty described frame that is not one of iTunes' (a tagger's "desc" comment).
// Returns the choice's number among the COMM frames (and its index in the tag), -1 when
// none fits.
int CID3v2Tag::chooseCommentFrame(int* frameIndex, bool orDescribed) const {
    int chosen = -1, chosenFrame = -1, firstEmpty = -1, firstEmptyFrame = -1;
    int described = -1, describedFrame = -1;
    int n = 0;
    for (size_t i = 0; i < frames_.size(); ++i) {
        CID3Frame* f = frames_[i];
        if (f->id != "COMM") continue;
        const std::string description = commentDescription(*f);
        const bool empty = f->getText().empty();
        if (description.empty()) {
            if (!empty) {
                chosen = n;
                chosenFrame = static_cast<int>(i);
            } else if (firstEmpty < 0) {
                firstEmpty = n;
                firstEmptyFrame = static_cast<int>(i);
            }
        } else if (!empty && !startsWithLiteralNoCase(description, "iTun")) {
            described = n;
            describedFrame = static_cast<int>(i);
        }
        ++n;
    }
    if (chosen < 0) {
        chosen = firstEmpty;
        chosenFrame = firstEmptyFrame;
    }
    if (chosen < 0 && orDescribed) {
        chosen = described;
        chosenFrame = describedFrame;
    }
    if (frameIndex) *frameIndex = chosenFrame;
    return chosen;
}

std::string CID3v2Tag::getComment() const {
    int index = -1;
    chooseCommentFrame(&index, true);
    return index < 0 ? std::string() : frames_[static_cast<size_t>(index)]->getText();
}

void CID3v2Tag::setComment(const std::string& text) {
    int n = chooseCommentFrame(nullptr, false);
    if (n < 0) {
        // A comment of our own goes beside the described frames, which stay as they are.
        if (text.empty()) return;
        n = 0;
        for (const CID3Frame* f : frames_) n += f->id == "COMM" ? 1 : 0;
    }
    setFrameText("COMM", text, kEncodingUtf8Given, n);
}

std::string CID3v2Tag::getUserText(const std::string& description) const {
    for (CID3Frame* f : frames_) {
        if (f->id != "TXXX") continue;
        const std::string& t = f->getText();
        const size_t e = t.find('\0');
        if (e != std::string::npos) {
            // Writers end the value with a terminator too (or separate further values by
            // one): the value is the first string after the description.
            if (t.compare(0, e, description) == 0) {
                const size_t end = t.find('\0', e + 1);
                return t.substr(e + 1, end == std::string::npos ? end : end - e - 1);
            }
        } else if (description.size() < t.size() &&
                   t.compare(0, description.size(), description) == 0) {
            return t.substr(description.size() + 1);
        }
    }
    return {};
}

void CID3v2Tag::setUserText(const std::string& description, const std::string& value) {
    if (description.empty()) return;
    const std::string wanted = description + std::string(1, '\0') + value;
    for (size_t i = 0; i < frames_.size();) {
        CID3Frame* f = frames_[i];
        if (f->id != "TXXX") {
            ++i;
            continue;
        }
        const size_t z = f->data.find('\0');
        if (z == std::string::npos) {
            delete f;
            frames_.erase(frames_.begin() + static_cast<long>(i));
            modified = true;
            continue;
        }
        // Compared in the frame's own encoding: UTF-16 frames compare decoded.
        const std::string& t = f->getText();
        const size_t e = t.find('\0');
        if (e == std::string::npos || t.compare(0, e, description) != 0) {
            ++i;
            continue;
        }
        if (value.empty()) {
            delete f;
            frames_.erase(frames_.begin() + static_cast<long>(i));
            modified = true;
            return;
        }
        if (t != wanted) {
            f->data = wanted;
            f->ah.assign(1, encodingFor(wanted));
            f->flags &= ~kFrameFormatFlagMask;
            f->text.clear();
            modified = true;
        }
        return;
    }
    if (value.empty()) return;
    frames_.push_back(new CID3Frame("TXXX", wanted, std::string(1, encodingFor(wanted))));
    modified = true;
}

void CID3v2Tag::setReplayGain(float peak, float trackGain, float albumGain) {
    trackGain = std::clamp(trackGain, -51.0f, 51.0f);
    albumGain = std::clamp(albumGain, -51.0f, 51.0f);
    uint8_t body[8];
    uint32_t bits;
    memcpy(&bits, &peak, 4);
    writeLe32(body, bits);
    writeBe16(body + 4, makeGainField(kNameTrack, trackGain));
    writeBe16(body + 6, makeGainField(kNameAlbum, albumGain));
    setFrameText("RGAD", std::string(reinterpret_cast<char*>(body), 8), kEncodingAnsi, 0);
}

void CID3v2Tag::getReplayGain(float& trackGain, float& albumGain, float& peak) const {
    trackGain = albumGain = peak = 0;
    const std::string* d = findFrame("RGAD", true, 0);
    if (d && d->size() == 8) {
        const auto* p = reinterpret_cast<const uint8_t*>(d->data());
        const uint32_t bits = readLe32(p);
        memcpy(&peak, &bits, 4);
        readGainField(readBe16(p + 4), kNameTrack, trackGain);
        readGainField(readBe16(p + 6), kNameAlbum, albumGain);
        return;
    }
    const std::string track = getUserText("replaygain_track_gain");
    if (track.empty()) return;
    trackGain = replayGainFromText(track);
    peak = replayGainFromText(getUserText("replaygain_track_peak"));
    albumGain = replayGainFromText(getUserText("replaygain_album_gain"));
}
