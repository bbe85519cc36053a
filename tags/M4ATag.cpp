#include "tags/M4ATag.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/ByteOrder.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "tags/TagFileIo.h"

namespace {

// Containers deeper than this are treated as leaves: a hostile file could otherwise
// nest "moov" in "moov" until the stack runs out.
constexpr int kMaxDepth = 16;
// No tag layout comes near this; a larger "moov" is not read.
constexpr uint64_t kMaxAtomBytes = 256u << 20;
// A "free" atom beside "moov" is read (and may be rewritten) only up to this size; a
// larger one is space some other program reserved, and stays where it is.
constexpr uint64_t kMaxFreeBytes = 1u << 20;
// Room left after "moov" when a file is rewritten, so the next edits fit in place and
// the file is not copied again: a few cue points and text items.
constexpr uint64_t kRoomAfterRewrite = 1024;
constexpr uint64_t kNotAtoms = ~uint64_t(0);

bool isContainer(const std::string& type) {
    return type == "moov" || type == "udta" || type == "meta" || type == "ilst";
}

std::string be16(unsigned v) {
    return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

std::string be32(uint32_t v) {
    uint8_t b[4];
    writeBe32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

// Track and disc numbers and the tempo are 16-bit fields; a value out of that range is
// kept at its limit rather than wrapped.
unsigned clamp16(int value) {
    return value < 0 ? 0u : (value > 0xFFFF ? 0xFFFFu : static_cast<unsigned>(value));
}

uint64_t be64At(const uint8_t* p) {
    return (uint64_t(readBe32(p)) << 32) | readBe32(p + 4);
}

void writeBe64(uint8_t* p, uint64_t v) {
    writeBe32(p, static_cast<uint32_t>(v >> 32));
    writeBe32(p + 4, static_cast<uint32_t>(v));
}

// An atom type as a log line can show it.
std::string printable(const std::string& type) {
    std::string out;
    for (char c : type) out += c >= 0x20 && c < 0x7F ? c : '?';
    return out;
}

// The iTunes "meta" is a full atom: 4 bytes of version and flags come before its
// children. QuickTime's own "meta" (phones write one) starts with its handler atom.
bool metaHasVersionWord(const uint8_t* body, uint64_t length) {
    return length >= 4 && !(length >= 8 && std::memcmp(body + 4, "hdlr", 4) == 0);
}

// Where the atoms from `from` on end when they divide the body: a run of whole atoms,
// then nothing, or zero bytes only (the 32-bit zero that ends a QuickTime "udta", or
// padding). kNotAtoms when a child runs past its parent or other bytes are left over.
uint64_t endOfAtoms(const uint8_t* body, uint64_t from, uint64_t length) {
    uint64_t i = from;
    while (i + 8 <= length) {
        const uint64_t c = readBe32(body + i);
        if (c == 0) break;
        if (c < 8 || c > length - i) return kNotAtoms;
        i += c;
    }
    for (uint64_t j = i; j < length; ++j)
        if (body[j] != 0) return kNotAtoms;
    return i;
}

// One atom of the file's top level.
struct TopAtom {
    std::string type;
    uint64_t at = 0;
    uint64_t size = 0;    // header included
    uint64_t header = 8;  // 16 with a 64-bit size
};

// The top-level atoms in file order, as far as they go (untilMoov: up to the first
// "moov"). Empty when they add up to the file exactly; otherwise why not (the list
// then ends before the fault).
std::string listTopLevel(FILE* f, uint64_t fileSize, bool untilMoov, std::vector<TopAtom>& atoms) {
    uint64_t at = 0;
    uint8_t h[16];
    while (at < fileSize) {
        const std::string where = " at byte " + std::to_string(at);
        if (fileSize - at < 8)
            return "the file ends in " + std::to_string(fileSize - at) + " stray bytes";
        if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || !readExact(f, h, 8))
            return "it could not be read" + where;
        TopAtom a;
        a.type.assign(reinterpret_cast<char*>(h + 4), 4);
        a.at = at;
        a.size = readBe32(h);
        if (a.size == 1) {  // a 64-bit size follows the type
            if (fileSize - at < 16 || !readExact(f, h + 8, 8))
                return "the atom \"" + printable(a.type) + "\"" + where + " is cut short";
            a.header = 16;
            a.size = be64At(h + 8);
        } else if (a.size == 0) {  // to the end of the file
            a.size = fileSize - at;
        }
        if (a.size < a.header)
            return "the atom \"" + printable(a.type) + "\"" + where + " has a size of " +
                   std::to_string(a.size) + " bytes";
        if (a.size > fileSize - at)
            return "the atom \"" + printable(a.type) + "\"" + where + " claims " +
                   std::to_string(a.size) + " bytes, past the end of the file";
        atoms.push_back(a);
        if (untilMoov && a.type == "moov") break;
        at += a.size;
    }
    return std::string();
}

// Reads a top-level atom's body and adds it, parsed, to the root.
bool loadAtom(FILE* f, const TopAtom& a, bool exact, M4ABox& root) {
    const uint64_t length = a.size - a.header;
    std::unique_ptr<uint8_t[]> body(new uint8_t[length ? length : 1]);
    if (fseeko(f, static_cast<off_t>(a.at + a.header), SEEK_SET) != 0 ||
        !readExact(f, body.get(), length))
        return false;
    auto* box = new M4ABox(a.type, static_cast<uint32_t>(a.size));
    M4ATag::parseAtoms(*box, body.get(), length, false, exact);
    root.children.push_back(box);
    return true;
}

// The "free" atoms beside "moov" that a write may resize.
bool isNearbyFree(const TopAtom& a) {
    return a.type == "free" && a.header == 8 && a.size <= kMaxFreeBytes;
}

// A container a write added to although its bytes were kept whole.
const M4ABox* findChangedWhole(const M4ABox& box) {
    if (box.keptWhole && !box.children.empty()) return &box;
    for (const M4ABox* c : box.children)
        if (const M4ABox* found = findChangedWhole(*c)) return found;
    return nullptr;
}

// A span of bytes inside a track's atom, which the tree keeps as bytes.
struct Span {
    uint64_t begin = 0;
    uint64_t end = 0;
};
enum class Found { kYes, kNo, kUnreadable };

// The body of the first atom of the type among the atoms that fill `in`.
Found findAtom(const std::string& bytes, Span in, const char* type, Span& body) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    for (uint64_t i = in.begin; i + 8 <= in.end;) {
        const uint64_t c = readBe32(b + i);
        if (c == 0) break;
        if (c < 8 || c > in.end - i) return Found::kUnreadable;
        if (std::memcmp(b + i + 4, type, 4) == 0) {
            body = {i + 8, i + c};
            return Found::kYes;
        }
        i += c;
    }
    return Found::kNo;
}

// Whether every entry of a data reference ("dref") says the media is in this file.
bool mediaInThisFile(const std::string& bytes, Span dref) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    if (dref.end - dref.begin < 8) return false;
    uint64_t i = dref.begin + 8;
    for (uint32_t n = readBe32(b + dref.begin + 4); n > 0; --n) {
        if (dref.end - i < 12) return false;
        const uint64_t c = readBe32(b + i);
        if (c < 12 || c > dref.end - i || (b[i + 11] & 1) == 0) return false;
        i += c;
    }
    return true;
}

// Moves the chunk offsets of one track (the body of its "trak" atom) that point past
// the rewritten bytes [start, end) by change. Empty when done (or when the track has no
// chunks), otherwise why the file cannot be rewritten; nothing is changed then.
std::string moveTrackChunks(std::string& trak, uint64_t start, uint64_t end, int64_t change) {
    const std::string unreadable = "the sample table of a track cannot be read";
    Span mdia, minf, stbl, table;
    Found r = findAtom(trak, {0, trak.size()}, "mdia", mdia);
    if (r == Found::kYes) r = findAtom(trak, mdia, "minf", minf);
    if (r == Found::kYes) r = findAtom(trak, minf, "stbl", stbl);
    if (r != Found::kYes) return r == Found::kNo ? std::string() : unreadable;

    Span dinf, dref;
    r = findAtom(trak, minf, "dinf", dinf);
    if (r == Found::kYes) r = findAtom(trak, dinf, "dref", dref);
    if (r == Found::kUnreadable) return unreadable;
    // Offsets into another file must not move, and those into this one must.
    if (r == Found::kYes && !mediaInThisFile(trak, dref))
        return "a track keeps its media in another file";
    r = findAtom(trak, stbl, "saio", table);
    if (r == Found::kUnreadable) return unreadable;
    if (r == Found::kYes)
        return "a track keeps sample information at places in the file (\"saio\") that this "
               "program does not move";

    uint64_t width = 4;
    r = findAtom(trak, stbl, "stco", table);
    if (r == Found::kNo) {
        width = 8;
        r = findAtom(trak, stbl, "co64", table);
    }
    if (r != Found::kYes) return r == Found::kNo ? std::string() : unreadable;
    auto* b = reinterpret_cast<uint8_t*>(trak.data());
    if (table.end - table.begin < 8) return unreadable;
    const uint64_t count = readBe32(b + table.begin + 4);
    if (count > (table.end - table.begin - 8) / width) return unreadable;
    for (bool write : {false, true}) {
        for (uint64_t k = 0; k < count; ++k) {
            uint8_t* p = b + table.begin + 8 + k * width;
            const uint64_t offset = width == 8 ? be64At(p) : readBe32(p);
            if (offset < start) continue;
            if (offset < end) return "a chunk of a track lies inside the \"moov\" atom";
            const uint64_t moved = offset + static_cast<uint64_t>(change);
            if (width == 4 && moved > 0xFFFFFFFFu)
                return "its chunk offsets would pass 4 GiB and need 64-bit tables (\"co64\")";
            if (!write) continue;
            if (width == 8) {
                writeBe64(p, moved);
            } else {
                writeBe32(p, static_cast<uint32_t>(moved));
            }
        }
    }
    return std::string();
}

std::string headOf(const std::string& path, std::string* rest) {
    size_t dot = path.find('.');
    if (dot == std::string::npos) {
        rest->clear();
        return path;
    }
    *rest = path.substr(dot + 1);
    return path.substr(0, dot);
}

}  // namespace

M4ABox::~M4ABox() {
    for (M4ABox* c : children) delete c;
}

M4ABox* M4ABox::child(const std::string& wanted) const {
    for (M4ABox* c : children)
        if (c->type == wanted) return c;
    return nullptr;
}

M4ABox* M4ABox::addChild(const std::string& childType) {
    children.push_back(new M4ABox(childType, 8));
    return children.back();
}

std::string M4ABox::getData(const std::string& path) const {
    std::string rest;
    std::string head = headOf(path, &rest);
    const M4ABox* c = child(head);
    if (!c) return std::string();
    if (!rest.empty()) return c->getData(rest);
    if (head == "data") return c->data.size() > 8 ? c->data.substr(8) : std::string();
    return c->data;
}

std::string M4ABox::findFreeformData(const std::string& name) const {
    if (type == "----") {
        std::string itemName = getData("name");
        if (itemName.size() >= 4 && itemName.compare(4, std::string::npos, name) == 0)
            return getData("data");
        return std::string();
    }
    for (const M4ABox* c : children) {
        std::string found = c->findFreeformData(name);
        if (!found.empty()) return found;
    }
    return std::string();
}

bool M4ABox::setData(const std::string& path, const std::string& value, int typeCode) {
    std::string rest;
    std::string head = headOf(path, &rest);
    M4ABox* c = child(head);
    if (!c) {
        if (value.empty()) return true;
        c = addChild(head);
    }
    if (!rest.empty()) return c->setData(rest, value, typeCode);

    if (head != "data") {
        c->data = value;
    } else if (typeCode == 21) {
        // The integer item (tempo) as a full 16-bit big-endian value.
        c->data = be32(21) + be32(0) + be16(clamp16(parseInt(value)));
    } else if (typeCode != 0) {
        c->data = be32(static_cast<uint32_t>(typeCode)) + be32(0) + value;
    } else {
        // A number, or number "/" total: each a full 16-bit big-endian field.
        TextList parts = splitString(value, "/");
        std::string payload;
        if (parts.size() == 2) {
            payload = be16(0) + be16(clamp16(parseInt(parts[0]))) +
                      be16(clamp16(parseInt(parts[1]))) + be16(0);
        } else {
            payload = be16(0) + be16(clamp16(parseInt(value))) + be32(0);
        }
        std::string head8 = c->data.size() >= 8 ? c->data.substr(0, 8) : std::string(8, '\0');
        c->data = head8 + payload;
    }
    c->size = c->data.size() + 8;
    return true;
}

bool M4ABox::setFreeformText(const std::string& name, const std::string& value,
                             const std::string& domain) {
    M4ABox* ilst = this;
    for (const char* step : {"moov", "udta", "meta", "ilst"}) {
        M4ABox* next = ilst->child(step);
        if (!next) {
            if (value.empty()) return true;
            next = ilst->addChild(step);
            if (std::string(step) == "meta") next->extra = be32(0);
        }
        ilst = next;
    }
    const std::string zero4 = be32(0);
    for (M4ABox* item : ilst->children) {
        if (item->type != "----") continue;
        M4ABox* n = item->child("name");
        M4ABox* m = item->child("mean");
        M4ABox* d = item->child("data");
        if (n && m && d && n->data == zero4 + name && m->data == zero4 + domain) {
            d->data = be32(1) + zero4 + value;
            d->size = d->data.size() + 8;
            return true;
        }
    }
    if (value.empty()) return true;
    M4ABox* item = ilst->addChild("----");
    auto add = [item](const char* t, std::string bytes) {
        M4ABox* b = item->addChild(t);
        b->data = std::move(bytes);
        b->size = b->data.size() + 8;
    };
    // "mean" before "name", as the format's other writers order them: readers that
    // take the two by position (not by type) otherwise swap domain and name.
    add("mean", zero4 + domain);
    add("name", zero4 + name);
    add("data", be32(1) + zero4 + value);
    return true;
}

bool M4ABox::absorbSizeChange(int64_t difference) {
    for (M4ABox* c : children) {
        if (c->type == "free" && static_cast<int64_t>(c->size) + difference >= 8) {
            c->size = static_cast<uint64_t>(static_cast<int64_t>(c->size) + difference);
            c->data.assign(c->size - 8, '\0');
            return true;
        }
    }
    for (M4ABox* c : children)
        if (c->absorbSizeChange(difference)) return true;
    return false;
}

uint64_t M4ABox::computeSize() {
    uint64_t total = 8 + extra.size() + data.size() + trailer.size();
    for (M4ABox* c : children) total += c->computeSize();
    size = total;
    return total;
}

std::string M4ABox::serialize() {
    std::string out;
    if (!type.empty()) {
        computeSize();
        out = be32(static_cast<uint32_t>(size)) + type + extra + data;
    }
    for (M4ABox* c : children) out += c->serialize();
    return out + trailer;
}

M4ATag::M4ATag() = default;
M4ATag::~M4ATag() = default;

void M4ATag::parseAtoms(M4ABox& box, const uint8_t* body, uint64_t length, bool insideIlst,
                        bool exact, int depth) {
    const bool hasChildren = insideIlst || isContainer(box.type);
    uint64_t i = box.type == "meta" && metaHasVersionWord(body, length) ? 4 : 0;
    const uint64_t end = exact ? endOfAtoms(body, i, length) : length;
    if (!hasChildren || depth >= kMaxDepth || end == kNotAtoms) {
        box.data.assign(reinterpret_cast<const char*>(body), length);
        box.keptWhole = hasChildren;
        return;
    }
    box.extra.assign(reinterpret_cast<const char*>(body), i);
    while (i + 8 <= end) {
        uint64_t c = readBe32(body + i);
        std::string childType(reinterpret_cast<const char*>(body + i + 4), 4);
        if (i + c <= end) {
            auto* child = new M4ABox(childType, static_cast<uint32_t>(c));
            if (c > 8)
                parseAtoms(*child, body + i + 8, c - 8, box.type == "ilst", exact, depth + 1);
            box.children.push_back(child);
        }
        i += (c >= 8 && i + c <= end) ? c : 8;
    }
    if (exact) box.trailer.assign(reinterpret_cast<const char*>(body + end), length - end);
}

bool M4ATag::readFile(const std::string& path, int64_t* fileSize, bool forWriting) {
    for (M4ABox* c : root_.children) delete c;
    root_.children.clear();
    writable_ = fragmented_ = false;
    why_.clear();
    fileSize_ = regionStart_ = regionEnd_ = 0;

    int64_t size = 0;
    FILE* f = openFileUtf8(path, "rb", &size);
    if (!f) return false;
    if (fileSize) *fileSize = size;
    fileSize_ = static_cast<uint64_t>(size);

    std::vector<TopAtom> atoms;
    const std::string broken = listTopLevel(f, fileSize_, !forWriting, atoms);
    size_t moov = atoms.size();
    for (size_t i = 0; i < atoms.size(); ++i) {
        const std::string& t = atoms[i].type;
        if (t == "moov" && moov == atoms.size()) moov = i;
        // Movie fragments find their media by its place in the file.
        if (t == "moof" || t == "mfra" || t == "sidx") fragmented_ = true;
    }
    if (!forWriting) {
        if (moov < atoms.size() && atoms[moov].size > atoms[moov].header &&
            atoms[moov].size - atoms[moov].header <= kMaxAtomBytes)
            loadAtom(f, atoms[moov], false, root_);
        fclose(f);
        return true;
    }

    // Only a file whose atoms add up can be rewritten without losing bytes.
    if (!broken.empty()) {
        why_ = broken;
    } else if (moov == atoms.size()) {
        why_ = "it has no \"moov\" atom";
    } else if (atoms[moov].size - atoms[moov].header > kMaxAtomBytes) {
        why_ = "its \"moov\" atom is larger than " + std::to_string(kMaxAtomBytes >> 20) + " MiB";
    } else {
        size_t first = moov, last = moov;
        while (first > 0 && isNearbyFree(atoms[first - 1])) --first;
        while (last + 1 < atoms.size() && isNearbyFree(atoms[last + 1])) ++last;
        bool read = true;
        for (size_t i = first; i <= last && read; ++i) read = loadAtom(f, atoms[i], true, root_);
        if (read) {
            regionStart_ = atoms[first].at;
            regionEnd_ = atoms[last].at + atoms[last].size;
            writable_ = true;
            if (const M4ABox* m = root_.child("moov"))
                fragmented_ = fragmented_ || m->child("mvex");
        } else {
            why_ = "its \"moov\" atom could not be read";
        }
    }
    fclose(f);
    return true;
}

uint64_t M4ATag::getSize() {
    return root_.computeSize() - 8;
}

bool M4ATag::refuse(const std::string& why) {
    why_ = why;
    return false;
}

bool M4ATag::moveChunkOffsets(int64_t change) {
    M4ABox* moov = root_.child("moov");
    if (!moov || change == 0 || regionEnd_ >= fileSize_) return true;  // nothing moves
    for (M4ABox* trak : moov->children) {
        if (trak->type != "trak") continue;
        const std::string why = moveTrackChunks(trak->data, regionStart_, regionEnd_, change);
        if (!why.empty()) return refuse(why);
    }
    return true;
}

bool M4ATag::writeFile(const std::string& path, uint64_t oldSize) {
    if (!why_.empty()) return false;
    // A tree read for its tags only knows nothing of the file's layout.
    if (!writable_) return refuse("it was not read for writing");
    if (const M4ABox* whole = findChangedWhole(root_))
        return refuse("its \"" + printable(whole->type) +
                      "\" atom does not divide into atoms, so the tag cannot be put in it");
    const uint64_t now = getSize();
    if (now != oldSize)
        root_.absorbSizeChange(static_cast<int64_t>(oldSize) - static_cast<int64_t>(now));

    const uint64_t regionSize = regionEnd_ - regionStart_;
    if (getSize() != regionSize) {
        if (fragmented_)
            return refuse(
                "it is a fragmented file, whose fragments are found by their place in the "
                "file, and the tag does not fit in its free space");
        // The first "free" atom after "moov", or a new one there, becomes the room.
        auto& c = root_.children;
        size_t at = 0;
        while (at < c.size() && c[at]->type != "moov") ++at;
        ++at;
        if (at == c.size() || c[at]->type != "free")
            c.insert(c.begin() + long(at), new M4ABox("free", 8));
        c[at]->data.assign(kRoomAfterRewrite - 8, '\0');
        c[at]->size = kRoomAfterRewrite;
        if (!moveChunkOffsets(static_cast<int64_t>(getSize()) - static_cast<int64_t>(regionSize)))
            return false;
    }

    int64_t size = 0;
    FILE* in = openFileUtf8(path, "rb", &size);
    if (!in) return refuse("it could not be opened again");
    if (static_cast<uint64_t>(size) != fileSize_) {
        fclose(in);
        return refuse("its size changed while the tag was being written");
    }
    SafeFileWriter out;
    const bool ok = out.open(path) && copyFileBytes(in, regionStart_, out) &&
                    out.write(root_.serialize()) &&
                    fseeko(in, static_cast<off_t>(regionEnd_), SEEK_SET) == 0 &&
                    copyFileBytes(in, fileSize_ - regionEnd_, out) && commitTagRewrite(out);
    fclose(in);
    return ok || refuse("the new file could not be written beside it");
}
