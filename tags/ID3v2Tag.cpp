/*
 * Keeps a tag's frames as owned pointers in list order and handles their lookup, change and
 * deletion. Lookups scan the list and count matches of an id, so the n-th frame means the n-th in
 * that order. setFrameText converts the caller's bytes to the encoding the frame already has, then
 * clears the decoded cache and sets modified; addFrame and removeFrameAt leave modified alone. The
 * tag's lifetime hangs on its reference count, which starts at 1 for the creator.
 */
#include "tags/ID3v2Tag.h"

#include <cstdio>

#include "common/Encoding.h"
#include "common/Files.h"
#include "common/Strings.h"

namespace {

std::atomic<int> liveTags{0};

bool isTextOrUrlId(const std::string& id) {
    return !id.empty() && (id[0] == 'T' || id[0] == 'W');
}

}  // namespace

CID3v2Tag::CID3v2Tag() {
    liveTags.fetch_add(1);
}

CID3v2Tag::~CID3v2Tag() {
    for (CID3Frame* f : frames_) delete f;
    dropCoverPictures();
    liveTags.fetch_sub(1);
}

int CID3v2Tag::addRef() {
    return refCount_.fetch_add(1) + 1;
}

int CID3v2Tag::release() {
    // fetch_sub returns the count before the drop, so of several threads releasing at once just
    // one sees 0 left. The result is held in a local because the members are gone after the
    // delete.
    const int left = refCount_.fetch_sub(1) - 1;
    if (left < 1) delete this;
    return left;
}

int CID3v2Tag::getLiveTagCount() {
    return liveTags.load();
}

void CID3v2Tag::clear() {
    modificationTime = 0;
    creationTime = 0;
    while (!frames_.empty()) {
        delete frames_.back();
        frames_.pop_back();
    }
    modified = false;
}

const std::string* CID3v2Tag::findFrame(const std::string& id, bool raw, int n) const {
    if (id.empty()) return nullptr;
    if (n < 0) n = 0;
    int seen = 0;
    for (CID3Frame* f : frames_) {
        if (f->id != id) continue;
        // getText may fill the frame's text cache, so even this const lookup can write to the
        // frame.
        if (seen++ == n) return raw ? &f->data : &f->getText();
    }
    return nullptr;
}

const std::string* CID3v2Tag::findFrameValue(const std::string& id) const {
    if (id.empty()) return nullptr;
    for (CID3Frame* f : frames_) {
        if (f->id == id) return &f->getStoredText();
    }
    return nullptr;
}

std::string CID3v2Tag::getFrameText(const std::string& id) const {
    const std::string* t = findFrame(id, false, 0);
    // A missing frame and an empty one both read as an empty string here.
    return t ? *t : std::string();
}

CID3Frame* CID3v2Tag::getFrameAt(int index) const {
    if (index < 0 || index >= getFrameCount()) return nullptr;
    return frames_[static_cast<size_t>(index)];
}

void CID3v2Tag::removeFrameAt(int index) {
    if (index < 0 || index >= getFrameCount()) return;
    delete frames_[static_cast<size_t>(index)];
    // Later frames move down one place, so a loop that removes while counting up must not advance
    // after a removal.
    frames_.erase(frames_.begin() + index);
}

void CID3v2Tag::addFrame(CID3Frame* frame) {
    if (frame) frames_.push_back(frame);
}

// Finds the n-th frame of the id first; what follows depends on that and on text: delete it,
// rewrite it, append a new frame, or do nothing.
void CID3v2Tag::setFrameText(const std::string& id, const std::string& text, uint8_t e, int n) {
    if (id.empty()) return;
    int seen = 0;
    size_t index = 0;
    CID3Frame* target = nullptr;
    for (; index < frames_.size(); ++index) {
        if (frames_[index]->id != id) continue;
        if (seen++ == n) {
            target = frames_[index];
            break;
        }
    }
    if (target && text.empty()) {
        delete target;
        frames_.erase(frames_.begin() + static_cast<long>(index));
        modified = true;
        return;
    }
    if (target) {
        if (text == target->data) return;
        if (id == "COMM") {
            // The DJ's comment is written as UTF-16, language "eng", without description.
            // The empty description has its byte-order mark too: ffmpeg drops the whole
            // frame over one UTF-16 string without it.
            target->ah =
                std::string(1, kEncodingUtf16) + "eng" + encodeTerminatedString("", kEncodingUtf16);
            // encodeFrameStrings expects UTF-8, so Windows-1252 input is converted first.
            target->data = encodeFrameStrings(id, e == kEncodingAnsi ? ansiToUtf8(text) : text,
                                              kEncodingUtf16);
        } else if (!isTextOrUrlId(id)) {
            target->data = text;
        } else {
            // The frame's own encoding s wins over the caller's e; e applies directly when the
            // frame has no encoding byte yet.
            const uint8_t s = target->ah.empty() ? e : static_cast<uint8_t>(target->ah[0]);
            if (target->ah.empty() || s == e) {
                target->data = text;
            } else if (s == kEncodingAnsi) {
                if (e != kEncodingUtf8) {
                    target->data = text;
                } else if (isAnsiRepresentable(text)) {
                    // For example, "é" given as C3 A9 is stored as the one byte E9.
                    target->data = utf8ToAnsi(text);
                } else {
                    // Windows-1252 cannot hold it: the frame switches to UTF-16 rather
                    // than losing characters to '?'.
                    target->ah[0] = static_cast<char>(kEncodingUtf16);
                    target->data = encodeFrameStrings(id, text, kEncodingUtf16);
                }
            } else if (s == kEncodingUtf16 || s == kEncodingUtf16Be) {
                target->data =
                    encodeFrameStrings(id, e == kEncodingAnsi ? ansiToUtf8(text) : text, s);
            } else if (s == kEncodingUtf8) {
                target->data = e == kEncodingAnsi ? ansiToUtf8(text) : text;
            } else {
                target->data = text;
            }
            if (target->ah.empty()) target->ah.assign(1, static_cast<char>(e));
        }
        // The body changed: whatever the old header said about how it was stored
        // (compression, unsynchronisation, a data-length field) no longer holds.
        target->flags &= ~kFrameFormatFlagMask;
        target->text.clear();
        modified = true;
        return;
    }
    // Removing a frame that does not exist changes nothing, and modified stays as it was.
    if (text.empty()) return;
    auto* f = new CID3Frame(id, text);
    if (isTextOrUrlId(id)) {
        f->ah.assign(1, static_cast<char>(e));
    } else if (id == "COMM") {
        // The explicit length 4 keeps the NUL that ends the empty description; without it the
        // string would stop after "eng".
        f->ah = std::string(1, static_cast<char>(e)) + std::string("eng\0", 4);
    }
    frames_.push_back(f);
    modified = true;
}

float CID3v2Tag::getBitrate() {
    if (bitrateKnown) return bitrate;
    const std::string* tlen = findFrameValue("TLEN");
    // Returns without setting bitrateKnown, so a TLEN frame added later is still picked up.
    if (!tlen) return 0;
    const double ms = parseDouble(*tlen);
    if (fileSize == 0) {
        int64_t size = 0;
        if (FILE* f = openFileUtf8(path, "rb", &size)) {
            fclose(f);
            fileSize = static_cast<uint64_t>(size);
        }
    }
    if (ms > 0 && fileSize > 0) {
        // With a 4,804,096-byte file, a 4,096-byte tag and TLEN 200000: 4,800,000 bytes over 200 s
        // is 24,000 bytes/s, or 192 kbit/s. Subtracting in double avoids unsigned wrap-around if
        // tagSize exceeds fileSize.
        bitrate = static_cast<float>((static_cast<double>(fileSize) - tagSize) / (ms / 1000.0) *
                                     8.0 / 1000.0);
    }
    // From here on the stored bitrate is returned, whatever happens to TLEN or the sizes, until
    // bitrateKnown is cleared.
    bitrateKnown = true;
    return bitrate;
}
