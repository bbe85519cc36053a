// Writing the tag as an ID3v2.3 or ID3v2.4 tag at the start of an MP3 file.
//
// The new file is always made whole beside the old one and renamed over it (the safe
// writer of the helper library): a kill, a crash or a full disk at any moment leaves
// either the old file or the new one, never a half-written tag in front of the audio.
// When the new tag fits the space of the old one it is padded to exactly that size, so
// the audio stays at the same offset; otherwise it gets 256 bytes of padding so the next
// small change fits.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/ByteOrder.h"
#include "common/Encoding.h"
#include "common/Files.h"
#include "tags/ID3v2Tag.h"
#include "tags/Id3v2Format.h"
#include "tags/TagFileIo.h"
#include "tags/TagWriteHook.h"

void (*tagWriteBeforeCommitHook)(const std::string& tempPath) = nullptr;

namespace {

constexpr uint32_t kMaxTagBody = (1u << 28) - 1;  // largest size four 7-bit groups hold
constexpr size_t kCopyChunk = 1 << 20;
constexpr size_t kNewPadding = 256;

bool isUtf8Encoded(const CID3Frame& f) {
    return !f.ah.empty() && (f.ah[0] == kEncodingUtf8 || f.ah[0] == kEncodingUtf8Given);
}

// ID3v2.3 knows no UTF-8: the frame, description included, becomes UTF-16 with mark.
void convertToUtf16(CID3Frame& f) {
    if (f.id == "COMM") {
        // ah: encoding, language, description, terminator.
        std::string description = f.ah.size() > 4 ? f.ah.substr(4) : std::string();
        const size_t z = description.find('\0');
        if (z != std::string::npos) description.resize(z);
        f.ah = std::string(1, kEncodingUtf16) + f.ah.substr(1, 3) +
               encodeTerminatedString(description, kEncodingUtf16);
    } else {
        f.ah[0] = kEncodingUtf16;
    }
    f.data = encodeFrameStrings(f.id, f.data, kEncodingUtf16);
    f.text.clear();
}

// The same for a picture frame (a link the music store gave, a cover another format
// held): encoding, MIME type, NUL, picture type, description, picture.
void convertPictureToUtf16(CID3Frame& f) {
    const size_t mimeEnd = f.data.find('\0', 1);
    if (mimeEnd == std::string::npos || mimeEnd + 2 > f.data.size()) return;
    const size_t descriptionStart = mimeEnd + 2;
    const size_t descriptionEnd = f.data.find('\0', descriptionStart);
    if (descriptionEnd == std::string::npos) return;
    f.data =
        std::string(1, kEncodingUtf16) + f.data.substr(1, descriptionStart - 1) +
        encodeTerminatedString(f.data.substr(descriptionStart, descriptionEnd - descriptionStart),
                               kEncodingUtf16) +
        f.data.substr(descriptionEnd + 1);
}

// Size of the old tag in front of the audio: header, body, a v2.4 footer, and the zero
// padding that follows the declared size. false (with the reason) when the header cannot
// be trusted.
bool measureOldTag(FILE* in, int64_t fileSize, uint64_t& old, std::string& why) {
    old = 0;
    uint8_t h[10];
    if (fseeko(in, 0, SEEK_SET) != 0) return false;
    if (fread(h, 1, 10, in) != 10 || memcmp(h, "ID3", 3) != 0) return true;
    uint32_t declared = 0;
    if (h[3] > 4 || !readSynchsafe(h + 6, declared)) return false;
    uint64_t end = 10 + uint64_t(declared);
    if (end > uint64_t(fileSize)) {  // writing over it would cut the audio
        why = "its ID3v2 tag claims more bytes than the file holds";
        return false;
    }
    if (fseeko(in, static_cast<off_t>(end), SEEK_SET) != 0) return false;
    uint8_t after[1024];
    size_t got = fread(after, 1, sizeof after, in);
    size_t skip = 0;
    if (h[3] == 4 && (h[5] & kHeaderFooter) && got >= 10 && memcmp(after, "3DI", 3) == 0) {
        skip = 10;  // the footer belongs to the old tag
    }
    uint64_t zeros = 0;
    for (size_t i = skip; i < got; i += 4) {
        size_t k = 0;
        const size_t group = std::min<size_t>(4, got - i);
        while (k < group && after[i + k] == 0) ++k;
        zeros += k;
        if (k < 4) break;
    }
    old = end + skip + zeros;
    return true;
}

}  // namespace

std::string CID3v2Tag::renderId3v2() {
    if (version == 2) version = 3;
    if (version < 2) version = 4;
    std::string out("ID3", 3);
    out.push_back(static_cast<char>(version));
    out.append(6, '\0');  // revision, flags and the size, filled in by the caller
    for (CID3Frame* f : frames_) {
        const bool textual =
            f->id.size() == 4 && (f->id[0] == 'T' || f->id[0] == 'W' || f->id == "COMM");
        if (textual && !f->ah.empty() && isUtf8Encoded(*f)) {
            if (version == 3) {
                convertToUtf16(*f);
            } else if (f->ah[0] == kEncodingUtf8Given) {
                f->ah[0] = kEncodingUtf8;  // 4 is ours alone; the file says UTF-8
            }
        } else if (version == 3 && f->id == "APIC" && !f->data.empty() &&
                   (f->data[0] == kEncodingUtf8 || f->data[0] == kEncodingUtf8Given)) {
            convertPictureToUtf16(*f);
        }
    }
    for (CID3Frame* f : frames_) {
        // Ids other readers would stop at (an ID3v2.2 id we do not know, with its blank)
        // are left out rather than written.
        if (!isValidFrameId(f->id) || f->data.empty()) continue;
        std::string body;
        if (f->id[0] == 'W' && f->id != "WXXX") {
            // URL frames carry no encoding byte: the URL alone, in 8-bit text.
            body = f->ah.empty() || f->ah[0] == kEncodingAnsi ? f->data : utf8ToAnsi(f->getText());
        } else {
            body = f->ah + f->data;
        }
        if (body.size() > kMaxTagBody) continue;
        uint8_t h[10];
        memcpy(h, f->id.data(), 4);
        if (version == 3) {
            writeBe32(h + 4, static_cast<uint32_t>(body.size()));
        } else {
            writeSynchsafe(h + 4, static_cast<uint32_t>(body.size()));
        }
        h[8] = static_cast<uint8_t>((f->flags >> 8) & 0xFF);
        h[9] = static_cast<uint8_t>(f->flags & 0xFF);
        out.append(reinterpret_cast<const char*>(h), 10);
        out += body;
    }
    return out;
}

bool CID3v2Tag::writeMp3Tag(const std::string& filePath) {
    if (frames_.empty()) return refuseWrite(filePath, "the tag has no fields to write");
    const std::string unwritable = whyNotRewritable(filePath);
    if (!unwritable.empty()) return refuseWrite(filePath, unwritable);
    int64_t size = 0;
    FILE* in = openFileUtf8(filePath, "rb", &size);
    if (!in) return refuseWrite(filePath, "it could not be opened");
    // A tag the reader did not understand whole would be cut to what it read: its
    // pictures, private frames and objects would go. Such a file is left as it is.
    std::string why = whyId3v2NotUnderstood(readId3v2Start(in, size));
    uint64_t old = 0;
    if (!why.empty() || !measureOldTag(in, size, old, why)) {
        fclose(in);
        return refuseWrite(filePath, why.empty() ? "its ID3v2 tag header is not readable" : why);
    }
    std::string out = renderId3v2();
    if (out.size() <= 10) {
        fclose(in);
        return refuseWrite(filePath, "the tag has no fields to write");
    }
    if (out.size() < old) {
        out.resize(old, '\0');
    } else if (out.size() > old) {
        out.append(kNewPadding, '\0');
    }
    if (out.size() - 10 > kMaxTagBody) {
        fclose(in);
        return refuseWrite(filePath, "its ID3v2 tag would grow past the 256 MB a tag holds");
    }
    writeSynchsafe(reinterpret_cast<uint8_t*>(out.data()) + 6,
                   static_cast<uint32_t>(out.size() - 10));

    SafeFileWriter writer;
    if (!writer.open(filePath)) {
        fclose(in);
        return refuseWrite(filePath, kNoNewFile);
    }
    if (!writer.write(out) || fseeko(in, static_cast<off_t>(old), SEEK_SET) != 0) {
        fclose(in);
        return refuseWrite(filePath, kNewFileNotWritten);
    }
    const uint64_t rest = uint64_t(size) - old;
    uint64_t copied = 0;
    std::vector<char> buffer(
        static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(rest, 1), kCopyChunk)));
    while (copied < rest) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), rest - copied));
        const size_t got = fread(buffer.data(), 1, want, in);
        if (got == 0 || !writer.write(buffer.data(), got)) break;
        copied += got;
    }
    fclose(in);
    // The writer's destructor removes the temp file.
    if (copied != rest) return refuseWrite(filePath, kNewFileNotWritten);
    if (!commitTagRewrite(writer)) return refuseWrite(filePath, kNewFileNotPlaced);
    modified = false;
    return true;
}
