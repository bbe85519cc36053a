#include "tags/M4ATag.h"

#include <cstdio>
#include <memory>

#include "common/ByteOrder.h"
#include "common/Files.h"
#include "common/Strings.h"

namespace {

// Containers deeper than this are treated as leaves: a hostile file could otherwise
// nest "moov" in "moov" until the stack runs out.
constexpr int kMaxDepth = 16;
// No tag layout comes near this; a larger atom before the media is not read whole.
constexpr uint64_t kMaxAtomBytes = 256u << 20;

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
    uint64_t total = 8 + extra.size() + data.size();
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
    return out;
}

M4ATag::M4ATag() = default;
M4ATag::~M4ATag() = default;

void M4ATag::parseAtoms(M4ABox& box, const uint8_t* body, uint64_t length, bool insideIlst,
                        int depth) {
    if ((!insideIlst && !isContainer(box.type)) || depth >= kMaxDepth) {
        box.data.assign(reinterpret_cast<const char*>(body), length);
        return;
    }
    uint64_t i = 0;
    if (box.type == "meta" && length >= 4) {
        box.extra.assign(reinterpret_cast<const char*>(body), 4);
        i = 4;
    }
    while (i + 8 <= length) {
        uint64_t c = readBe32(body + i);
        std::string childType(reinterpret_cast<const char*>(body + i + 4), 4);
        if (i + c <= length) {
            auto* child = new M4ABox(childType, static_cast<uint32_t>(c));
            if (c > 8) parseAtoms(*child, body + i + 8, c - 8, box.type == "ilst", depth + 1);
            box.children.push_back(child);
        }
        i += (c >= 8 && i + c <= length) ? c : 8;
    }
}

bool M4ATag::readFile(const std::string& path, int64_t* fileSize, bool forWriting) {
    for (M4ABox* c : root_.children) delete c;
    root_.children.clear();
    moovRead_ = false;

    int64_t size = 0;
    FILE* f = openFileUtf8(path, "rb", &size);
    if (!f) return false;
    if (fileSize) *fileSize = size;

    int64_t at = 0;
    uint8_t header[8];
    while (at + 8 <= size && fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
           fread(header, 1, 8, f) == 8) {
        uint64_t atomSize = readBe32(header);
        // 0 (to the end of the file) and 1 (a 64-bit size follows) end the reading, as
        // does an atom that claims more than the file holds.
        if (atomSize < 8 || at + static_cast<int64_t>(atomSize) > size) break;
        if (atomSize - 8 > kMaxAtomBytes) break;
        std::string atomType(reinterpret_cast<char*>(header + 4), 4);
        if (forWriting && atomType == "mdat") break;

        bool readIt = forWriting ? atomSize > 8 : (atomType == "moov" && atomSize > 8);
        if (readIt) {
            std::unique_ptr<uint8_t[]> body(new uint8_t[atomSize - 8]);
            if (fread(body.get(), 1, atomSize - 8, f) != atomSize - 8) break;
            auto* box = new M4ABox(atomType, static_cast<uint32_t>(atomSize));
            parseAtoms(*box, body.get(), atomSize - 8, false);
            root_.children.push_back(box);
            if (atomType == "moov") moovRead_ = true;
            if (!forWriting) break;
        } else if (forWriting) {
            root_.children.push_back(new M4ABox(atomType, 8));  // an empty atom
        }
        at += static_cast<int64_t>(atomSize);
    }
    fclose(f);
    return true;
}

uint64_t M4ATag::getSize() {
    return root_.computeSize() - 8;
}

bool M4ATag::writeFile(const std::string& path, uint64_t oldSize) {
    // Without the file's own "moov" the tree holds only what was set; written in front
    // of the media data it would give the file a second, partial "moov".
    if (!moovRead_) return false;
    uint64_t now = getSize();
    if (now != oldSize)
        root_.absorbSizeChange(static_cast<int64_t>(oldSize) - static_cast<int64_t>(now));
    if (getSize() != oldSize) return false;

    int64_t fileSize = 0;
    FILE* in = openFileUtf8(path, "rb", &fileSize);
    if (!in) return false;
    SafeFileWriter out;
    bool ok = static_cast<int64_t>(oldSize) <= fileSize && out.open(path) &&
              out.write(root_.serialize()) && fseek(in, static_cast<long>(oldSize), SEEK_SET) == 0;
    // The media data and everything after it, byte for byte.
    char buffer[256 * 1024];
    size_t n;
    while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = out.write(buffer, n);
    ok = ok && !ferror(in);
    fclose(in);
    return ok && out.commit();
}
