// Reading ID3v2.2/2.3/2.4 tags at the start of an MP3 file and ID3v1 tags at its end.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/ByteOrder.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"
#include "tags/Id3v2Format.h"

namespace {

struct IdPair {
    const char* v22;
    const char* v23;
};

std::string hexByte(uint8_t b) {
    const char* digits = "0123456789abcdef";
    return std::string("0x") + digits[b >> 4] + digits[b & 0xF];
}

// A 28-bit size of four 7-bit groups, with any stray top bits ignored.
uint32_t maskedSynchsafe(const uint8_t* p) {
    return ((uint32_t(p[0] & 0x7F) * 128 + (p[1] & 0x7F)) * 128 + (p[2] & 0x7F)) * 128 +
           (p[3] & 0x7F);
}

// Walks the frames of an ID3v2.4 body with the given size rule: how many frame ids look
// real, and how far past the end of the body the walk ends (0 when it lands on padding or
// on the end; negative inside).
void walkFrames(const std::string& body, bool synchsafe, int& found, int64_t& past) {
    const auto* b = reinterpret_cast<const uint8_t*>(body.data());
    const int64_t size = static_cast<int64_t>(body.size());
    found = 0;
    int64_t o = 0;
    while (o < size - 10) {
        if (body.compare(static_cast<size_t>(o), 10, std::string(10, '\0')) == 0) {
            past = -((size - o) % 10);
            return;
        }
        const uint8_t* p = b + o;
        const uint32_t n = synchsafe ? maskedSynchsafe(p + 4) : readBe32(p + 4);
        if (isValidFrameId(body.substr(static_cast<size_t>(o), 4))) ++found;
        o += 10 + int64_t(n);
    }
    past = o - size;
}

// Early iTunes versions wrote ID3v2.4 frame sizes as plain 32-bit numbers. The rule that
// finds more real frame ids wins; on a tie, plain sizes win only when the synchsafe
// walk overruns the tag and the plain one does not (the rule other readers use).
bool hasSynchsafeFrameSizes(const std::string& body) {
    int asSynchsafe = 0, asPlain = 0;
    int64_t synchsafePast = 0, plainPast = 0;
    walkFrames(body, true, asSynchsafe, synchsafePast);
    walkFrames(body, false, asPlain, plainPast);
    return !(asPlain > asSynchsafe ||
             (asPlain == asSynchsafe && synchsafePast >= 1 && plainPast <= 1));
}

// Every ID3v2.2 frame that has an ID3v2.3 counterpart, iTunes' own (compilation, sort
// names, grouping, movement) included. Only CRM, an encrypted frame without a later form,
// has none. The bodies are alike but for PIC (its image format) and LNK (the id it links).
constexpr IdPair kV22Ids[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"},
    {"EQU", "EQUA"}, {"GEO", "GEOB"}, {"GP1", "GRP1"}, {"IPL", "IPLS"}, {"LNK", "LINK"},
    {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"MVI", "MVIN"}, {"MVN", "MVNM"}, {"PIC", "APIC"},
    {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"},
    {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCP", "TCMP"},
    {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"},
    {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"},
    {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"},
    {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"},
    {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TS2", "TSO2"},
    {"TSA", "TSOA"}, {"TSC", "TSOC"}, {"TSI", "TSIZ"}, {"TSP", "TSOP"}, {"TSS", "TSSE"},
    {"TST", "TSOT"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"},
    {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"},
    {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"},
    {"WXX", "WXXX"},
};

bool endsWithZeroPair(const std::string& s) {
    return s.size() >= 2 && s[s.size() - 1] == 0 && s[s.size() - 2] == 0;
}

bool isByteOrderMark(const std::string& b, size_t at) {
    if (at + 1 >= b.size()) return false;
    const auto x = static_cast<uint8_t>(b[at]), y = static_cast<uint8_t>(b[at + 1]);
    return (x == 0xFF && y == 0xFE) || (x == 0xFE && y == 0xFF);
}

// Splits a COMM body into ah (encoding, language, description, terminator) and data.
void splitCommentBody(CID3Frame& f, const std::string& body) {
    const size_t n = body.size();
    const auto e = static_cast<uint8_t>(body[0]);
    if (n <= 4) {
        f.ah = std::string(1, body[0]) + std::string("eng\0", 4);
        f.data = body.substr(1);
        return;
    }
    if (e == kEncodingAnsi || e == kEncodingUtf8) {
        f.ah = body.substr(0, 4);
        f.data = body.substr(4);
        const size_t z = f.data.find('\0');
        if (z != std::string::npos && z + 1 != f.data.size()) {
            f.ah += f.data.substr(0, z + 1);
            f.data.erase(0, z + 1);
        } else {
            f.ah.push_back('\0');
        }
        while (!f.data.empty() && f.data.back() == 0) f.data.pop_back();
        return;
    }
    if (e == kEncodingUtf16 && n > 5) {
        size_t head;
        bool markLayout = true;
        if (isByteOrderMark(body, 4)) {
            head = 6;
        } else if (n > 7 && isByteOrderMark(body, 6)) {
            head = 8;
        } else {
            markLayout = false;
            head = body[4] == 0 ? 5 : 4;
        }
        f.ah = body.substr(0, head);
        f.data = body.substr(head);
        // The description's terminator lies at an even distance from where the
        // description's own bytes start, which is where data starts here.
        const size_t o = findTerminator(f.data, 0, kEncodingUtf16);
        if (o != std::string::npos && o + 2 != f.data.size()) {
            f.ah += f.data.substr(0, o + 2);
            f.data.erase(0, o + 2);
        } else if (!markLayout) {
            f.ah.append(2, '\0');
        }
        if (endsWithZeroPair(f.data)) f.data.resize(f.data.size() - 2);
        return;
    }
    if (e == kEncodingUtf16Be) {
        f.ah = body.substr(0, 4);
        f.data = body.substr(4);
        const size_t o = findTerminator(f.data, 0, kEncodingUtf16Be);
        if (o != std::string::npos && o + 2 != f.data.size()) {
            f.ah += f.data.substr(0, o + 2);
            f.data.erase(0, o + 2);
        } else {
            f.ah.append(2, '\0');
        }
        if (endsWithZeroPair(f.data)) f.data.resize(f.data.size() - 2);
        return;
    }
    if (e == kEncodingUtf16) {  // 5 bytes: encoding, language and one more byte
        f.ah = body.substr(0, 4);
        f.data = body.substr(4);
        f.ah.append(2, '\0');
        if (endsWithZeroPair(f.data)) f.data.resize(f.data.size() - 2);
        return;
    }
    // No encoding byte: a writer that put the language (or the text) right after byte 0.
    f.ah = std::string("\0eng", 4);
    f.data = body.substr(1);
    if (f.data.compare(0, 3, "eng") == 0) f.data.erase(0, 3);
    const size_t m = f.data.find('\0');
    if (m == std::string::npos || m + 1 == f.data.size()) {
        f.ah.push_back('\0');
    } else if (f.data[m + 1] != 0) {
        f.ah += f.data.substr(0, m + 1);
        f.data.erase(0, m + 1);
    } else {
        f.data.resize(m);
    }
    if (!f.data.empty() && f.data.back() == 0) f.data.pop_back();
}

void splitTextBody(CID3Frame& f, const std::string& body) {
    const auto b0 = static_cast<uint8_t>(body[0]);
    const bool userFrame = f.id.size() > 1 && f.id[1] == 'X';
    if (b0 <= 3) {
        f.ah.assign(1, body[0]);
        f.data = body.substr(1);
        if (!userFrame) {
            const size_t t = findTerminator(f.data, 0, b0);
            if (t != std::string::npos) f.data.resize(t);
        }
    } else {
        f.data = body;
        if (!userFrame) {
            const size_t t = f.data.find('\0');
            if (t != std::string::npos) f.data.resize(t);
        }
        f.ah.assign(1, '\0');
    }
}

// A ID3v2.2 PIC body (encoding, 3-character image format, type, description, picture) in
// the APIC layout (encoding, MIME type, NUL, type, description, picture).
std::string picToApic(const std::string& d) {
    const std::string format = d.substr(1, 3);
    std::string mime;
    if (equalsNoCase(format, "jpg")) {
        mime = "image/jpeg";
    } else if (equalsNoCase(format, "png")) {
        mime = "image/png";
    } else if (format == "-->") {
        mime = "-->";
    } else {
        mime = "image/" + format;
    }
    return d.substr(0, 1) + mime + std::string(1, '\0') + d.substr(4);
}

// The standard genres and the extensions most players know end here.
constexpr uint8_t kLastGenreNumber = 191;

bool isDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name of an ID3v1 genre number; empty when the genre list has no name for it.
std::string genreName(uint32_t k) {
    return k < genreNames.size() ? genreNames[k] : std::string();
}

// A genre given by number: "(3)", "3", or "(3)Dance" with the name after the reference.
// The name of the number stands in for a bare reference; a name written after it is the
// one shown. "(RX)" and "(CR)" (remix, cover) and numbers without a name stay as written.
void applyGenreNumber(CID3Frame& f) {
    if (genreNames.empty()) return;
    const std::string g = f.getText();
    std::string name;
    const size_t close = g.find(')');
    if (g.size() > 2 && g.front() == '(' && close != std::string::npos && close <= 4 &&
        isDigits(g.substr(1, close - 1))) {
        const std::string after = trimSpaces(g.substr(close + 1));
        name = genreName(static_cast<uint32_t>(parseInt(g.substr(1, close - 1))));
        if (!name.empty() && !after.empty() && after.front() != '(') name = after;
    } else if (g.size() <= 3 && isDigits(g)) {
        name = genreName(static_cast<uint32_t>(parseInt(g)));
    }
    if (!name.empty()) {
        f.data = name;
        f.text.clear();
        f.ah.assign(1, '\0');
    }
}

}  // namespace

std::string mapId3v22FrameId(const std::string& id) {
    if (id.size() != 3) return id;
    if (id == std::string(3, '\0')) return std::string(4, '\0');
    for (const IdPair& p : kV22Ids) {
        if (id == p.v22) return p.v23;
    }
    return id + " ";
}

std::string readId3v2Start(FILE* f, int64_t size) {
    std::string bytes(10, '\0');
    if (fseeko(f, 0, SEEK_SET) != 0) return {};
    bytes.resize(fread(bytes.data(), 1, 10, f));
    uint32_t declared = 0;
    if (bytes.size() == 10 && bytes.compare(0, 3, "ID3") == 0) {
        readSynchsafe(reinterpret_cast<const uint8_t*>(bytes.data()) + 6, declared);
    }
    // Never trust the declared size further than the file reaches.
    const uint64_t available = size > 10 ? static_cast<uint64_t>(size) - 10 : 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(declared, available));
    bytes.resize(10 + want);
    if (want > 0) bytes.resize(10 + fread(bytes.data() + 10, 1, want, f));
    return bytes;
}

std::string CID3v2Tag::whyId3v2NotUnderstood(const std::string& fileStart) {
    CID3v2Tag scratch;
    scratch.readId3v2Bytes(fileStart);
    if (!scratch.id3v2Problem_.empty()) return scratch.id3v2Problem_;
    for (const CID3Frame* f : scratch.frames_) {
        // The writer leaves out ids other readers would stop at (an ID3v2.2 id without a
        // counterpart keeps its three characters and a blank).
        if (!f->data.empty() && !isValidFrameId(f->id)) {
            return "it holds a frame \"" + trimSpaces(f->id) + "\" that cannot be written back";
        }
    }
    return {};
}

bool CID3v2Tag::readId3v2(const std::string& filePath) {
    path = filePath;
    int64_t size = 0;
    FILE* f = openFileUtf8(filePath, "rb", &size);
    if (!f) return false;
    fileSize = static_cast<uint64_t>(size);
    const std::string bytes = readId3v2Start(f, size);
    fclose(f);
    return readId3v2Bytes(bytes);
}

bool CID3v2Tag::readId3v2Bytes(const std::string& bytes) {
    id3v2Problem_.clear();
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return false;
    const auto* h = reinterpret_cast<const uint8_t*>(bytes.data());
    if (h[3] < 2 || h[3] > 4) {
        id3v2Problem_ = "its ID3v2." + intToText(h[3]) + " tag is of a version not read";
        return false;
    }
    version = h[3];
    headerFlags = h[5];
    uint32_t declared = 0;
    if (!isAcceptedHeaderFlags(h[3], h[5])) {
        id3v2Problem_ = "its ID3v2 tag has header flags " + hexByte(h[5]) + " that are not read";
        return false;
    }
    if (!readSynchsafe(h + 6, declared)) {
        id3v2Problem_ = "its ID3v2 tag size is not readable";
        return false;
    }
    std::string body = bytes.substr(10, declared);

    const bool tagUnsync = (h[5] & kHeaderUnsync) != 0;
    // ID3v2.4 unsynchronises frame by frame (its frame sizes count the stuffed bytes);
    // earlier versions unsynchronise the whole tag.
    if (tagUnsync && version < 4) body = undoUnsynchronisation(body);
    tagSize = static_cast<uint32_t>(body.size());

    // Some taggers set the extended-header flag without writing one: the first frame
    // follows at once (other readers take it so too).
    if ((h[5] & kHeaderExtended) && !(body.size() >= 4 && isValidFrameId(body.substr(0, 4)))) {
        // Skipped rather than refused: refusing would make the next write drop every
        // frame of the tag.
        const auto* p = reinterpret_cast<const uint8_t*>(body.data());
        uint64_t skip = 0;
        uint32_t v = 0;
        if (body.size() < 4) {
            skip = UINT64_MAX;
        } else if (version == 3) {
            skip = uint64_t(readBe32(p)) + 4;
        } else if (readSynchsafe(p, v)) {
            skip = v;
        } else {
            skip = UINT64_MAX;
        }
        if (skip > body.size()) {
            id3v2Problem_ = "its ID3v2 tag has an extended header that is not readable";
            return false;
        }
        body.erase(0, static_cast<size_t>(skip));
    }
    return parseId3v2Frames(body, static_cast<uint32_t>(body.size()));
}

bool CID3v2Tag::parseId3v2Frames(const std::string& body, uint32_t size) {
    const size_t limit = std::min<size_t>(size, body.size());
    const auto* b = reinterpret_cast<const uint8_t*>(body.data());
    const bool tagUnsync = version >= 4 && (headerFlags & kHeaderUnsync) != 0;
    const size_t headerLength = version == 2 ? 6 : 10;
    const bool plainSizes = version == 4 && !hasSynchsafeFrameSizes(body.substr(0, limit));
    bool titleSeen = false, artistSeen = false;
    size_t pos = 0;
    // A frame needs its header and at least one more byte (an ID3v2.2 frame's header is
    // shorter than the ten bytes of later versions).
    while (limit - pos > headerLength) {
        auto* f = new CID3Frame();
        if (version == 2) {
            f->id = mapId3v22FrameId(body.substr(pos, 3));
            pos += 3;
        } else {
            f->id = body.substr(pos, 4);
            pos += 4;
            // Some taggers write ID3v2.2 ids padded with a NUL into later versions.
            if (f->id[3] == '\0' && f->id[0] != '\0') {
                const std::string mapped = mapId3v22FrameId(f->id.substr(0, 3));
                if (isValidFrameId(mapped)) f->id = mapped;
            }
        }
        if (f->id == std::string(4, '\0')) {  // padding reached
            delete f;
            break;
        }
        uint32_t n = 0;
        if (version == 2) {
            n = (uint32_t(b[pos]) << 16) | (uint32_t(b[pos + 1]) << 8) | b[pos + 2];
            pos += 3;
        } else {
            n = version == 3 || plainSizes ? readBe32(b + pos) : maskedSynchsafe(b + pos);
            f->flags = (b[pos + 4] << 8) | b[pos + 5];
            pos += 6;
        }
        // A frame that claims more than the tag holds keeps what the tag has of it, as other
        // readers keep it; stopping here would drop it and every frame after it at the
        // next write.
        n = static_cast<uint32_t>(std::min<size_t>(n, limit - pos));
        std::string raw = body.substr(pos, n);
        pos += n;

        const FrameBody fb = decodeFrameBody(raw, f->flags, version, tagUnsync);
        f->flags = fb.flags;
        if (fb.opaque || fb.body.empty()) {
            f->data = fb.body;  // compressed or encrypted: kept exactly as read
        } else if (f->id[0] == 'T' || f->id[0] == 'W') {
            splitTextBody(*f, fb.body);
            if (f->id == "TCON") applyGenreNumber(*f);
        } else if (f->id == "COMM") {
            splitCommentBody(*f, fb.body);
        } else {
            f->data = fb.body;
        }
        if (version == 2 && f->id == "APIC" && f->data.size() > 5) f->data = picToApic(f->data);
        // A v2.2 link names the linked frame by its three-character id.
        if (version == 2 && f->id == "LINK" && f->data.size() >= 3) {
            const std::string linked = mapId3v22FrameId(f->data.substr(0, 3));
            f->data =
                (isValidFrameId(linked) ? linked : f->data.substr(0, 3) + " ") + f->data.substr(3);
        }
        if (f->id == "TIT2" && !f->data.empty()) titleSeen = true;
        if (f->id == "TPE1" && !f->data.empty()) artistSeen = true;
        frames_.push_back(f);
    }
    return titleSeen && artistSeen;
}

bool CID3v2Tag::readId3v1(const std::string& filePath) {
    path = filePath;
    int64_t size = 0;
    FILE* f = openFileUtf8(filePath, "rb", &size);
    if (!f) return false;
    // A file that starts with an ID3v2 tag is read here too: its ID3v2 tag may lack the
    // title or artist that an ID3v1 tag at the end still has.
    if (size < 129 || fseeko(f, size - 129, SEEK_SET) != 0) {
        fclose(f);
        return false;
    }
    std::string last(129, '\0');
    const size_t got = fread(last.data(), 1, 129, f);
    fclose(f);
    if (got != 129 || last.find("APETAG") != std::string::npos) return false;
    std::string tag;
    if (last.compare(0, 3, "TAG") == 0) {
        tag = last.substr(0, 128);
    } else if (last.compare(1, 3, "TAG") == 0) {
        tag = last.substr(1);
    } else {
        return false;
    }
    const auto* t = reinterpret_cast<const uint8_t*>(tag.data());
    const bool v11 = t[125] == 0 && t[126] != 0;
    bool result = true;
    auto field = [&](const char* id, size_t offset, size_t length, bool required) {
        if (findFrame(id, true, 0)) return;
        const std::string text = trimSpaces(tag.substr(offset, length));
        if (!text.empty()) {
            setFrameText(id, text, kEncodingAnsi, 0);
        } else if (required) {
            result = false;
        }
    };
    field("TIT2", 3, 30, true);
    field("TPE1", 33, 30, true);
    field("TALB", 63, 30, false);
    field("TYER", 93, 4, false);
    field("COMM", 97, v11 ? 28 : 30, false);
    if (!findFrame("TRCK", true, 0) && v11) {
        const int track = static_cast<int8_t>(t[126]);
        if (track > 0) setFrameText("TRCK", intToText(track), kEncodingAnsi, 0);
    }
    if (!findFrame("TCON", true, 0)) {
        // Genre 0 is Blues; numbers past the last defined genre (255 among them) mean none.
        const uint8_t g = t[127];
        if (g <= kLastGenreNumber) {
            const std::string name = genreName(g);
            setFrameText("TCON", name.empty() ? "(" + intToText(g) + ")" : name, kEncodingAnsi, 0);
        }
    }
    const std::string title = getFrameText("TIT2");
    if (!findFrame("TRCK", true, 0) && title.size() > 5 &&
        startsWithLiteralNoCase(title, "track")) {
        const std::string rest = trimSpaces(title.substr(5));
        if (!rest.empty() && isNumeric(rest)) setFrameText("TRCK", rest, kEncodingUtf8, 0);
    }
    return result;
}
