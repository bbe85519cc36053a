#pragma once
// A small MP4 atom walker of the tests' own, independent of the code under test: whether
// a file's top-level atoms add up, and an editor that makes the odd layouts other
// programs write out of a plain file (sizes and chunk offsets kept right).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TagTestUtil.h"

namespace mp4test {

inline uint64_t be32At(const std::string& s, size_t at) {
    const auto* b = reinterpret_cast<const uint8_t*>(s.data()) + at;
    return (uint64_t(b[0]) << 24) | (uint64_t(b[1]) << 16) | (uint64_t(b[2]) << 8) | b[3];
}

inline uint64_t be64At(const std::string& s, size_t at) {
    return (be32At(s, at) << 32) | be32At(s, at + 4);
}

inline void putBe32(std::string& s, size_t at, uint64_t v) {
    s.replace(at, 4, tagtest::be32(static_cast<uint32_t>(v)));
}

inline bool hasSuffix(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline std::string atom(const std::string& type, const std::string& body) {
    return tagtest::be32(uint32_t(body.size() + 8)) + type + body;
}

// True when the top-level atoms cover the file exactly (64-bit sizes and a last atom of
// size 0 included).
inline bool topLevelWhole(const std::string& file) {
    uint64_t at = 0;
    while (file.size() - at >= 8) {
        uint64_t size = be32At(file, at);
        if (size == 1 && file.size() - at >= 16) size = be64At(file, at + 8);
        if (size == 0) size = file.size() - at;
        if (size < 8 || size > file.size() - at) return false;
        at += size;
    }
    return at == file.size();
}

struct Atom {
    std::string path;  // dotted types from the top: "moov.udta.meta"
    size_t at = 0;
    size_t size = 0;
};

// Every atom of the file, depth first, inside the containers of the movie and its tags.
inline void walkAtoms(const std::string& file, size_t from, size_t to, const std::string& parent,
                      std::vector<Atom>& out) {
    static const std::vector<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl",
                                                         "dinf", "edts", "udta", "meta", "ilst"};
    for (size_t at = from; to - at >= 8;) {
        const size_t size = be32At(file, at);
        if (size < 8 || size > to - at) return;
        const std::string type = file.substr(at + 4, 4);
        const std::string path = parent.empty() ? type : parent + "." + type;
        out.push_back({path, at, size});
        for (const std::string& c : kContainers) {
            if (type != c) continue;
            // An iTunes "meta" has a version word before its children, QuickTime's none.
            const size_t skip = type == "meta" && file.compare(at + 12, 4, "hdlr") != 0 ? 4 : 0;
            walkAtoms(file, at + 8 + skip, at + size, path, out);
        }
        at += size;
    }
}

inline std::vector<Atom> atomsOf(const std::string& file) {
    std::vector<Atom> out;
    walkAtoms(file, 0, file.size(), "", out);
    return out;
}

// Replaces the first atom at the dotted path by edit(its bytes) (the size word is set
// here); the atoms around it and the chunk offsets past it follow the change.
inline std::string editAtom(const std::string& file, const std::string& path,
                            const std::function<std::string(const std::string&)>& edit) {
    const std::vector<Atom> before = atomsOf(file);
    const Atom* target = nullptr;
    for (const Atom& a : before)
        if (!target && a.path == path) target = &a;
    if (!target) return file;
    std::string replaced = edit(file.substr(target->at, target->size));
    putBe32(replaced, 0, replaced.size());
    const int64_t growth = int64_t(replaced.size()) - int64_t(target->size);
    const size_t end = target->at + target->size;
    std::string out = file.substr(0, target->at) + replaced + file.substr(end);
    for (const Atom& a : before) {
        if (path.compare(0, a.path.size() + 1, a.path + ".") == 0)
            putBe32(out, a.at, uint64_t(int64_t(a.size) + growth));
    }
    for (const Atom& a : atomsOf(out)) {
        const bool wide = hasSuffix(a.path, ".co64");
        if (!wide && !hasSuffix(a.path, ".stco")) continue;
        const size_t width = wide ? 8 : 4;
        for (size_t k = 0, n = be32At(out, a.at + 12); k < n; ++k) {
            const size_t p = a.at + 16 + k * width;
            const uint64_t offset = wide ? be64At(out, p) : be32At(out, p);
            if (offset < end) continue;
            const uint64_t moved = uint64_t(int64_t(offset) + growth);
            if (wide) putBe32(out, p, moved >> 32);
            putBe32(out, wide ? p + 4 : p, moved & 0xFFFFFFFFu);
        }
    }
    return out;
}

}  // namespace mp4test
