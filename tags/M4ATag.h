#pragma once
// The atom tree of MP4-family files (.m4a, .mp4, .m4v, .mov, .f4v), enough to read and
// rewrite the iTunes metadata under "moov.udta.meta.ilst". Atoms are addressed by
// dotted paths of atom types ("moov.udta.meta.ilst.trkn.data"); the iTunes item types
// that begin with 0xA9 are written as that byte and three letters.
//
// A rewrite never moves the media data: the atoms before "mdat" keep their total size
// by growing or shrinking a "free" atom, so the chunk offsets stay valid. A tag that
// cannot be absorbed that way is not written.
#include <cstdint>
#include <string>
#include <vector>

class M4ABox {
public:
    M4ABox() = default;
    M4ABox(std::string type, uint32_t size) : size(size), type(std::move(type)) {}
    virtual ~M4ABox();
    M4ABox(const M4ABox&) = delete;
    M4ABox& operator=(const M4ABox&) = delete;

    // The value of the first atom at the path; a final "data" element loses its
    // 8 bytes of type and locale. Empty when any element is missing.
    std::string getData(const std::string& path) const;
    // The value of the first "----" item with this name (byte for byte), depth-first.
    std::string findFreeformData(const std::string& name) const;
    // Sets the atom at the path, creating what is missing; an empty value creates
    // nothing. typeCode for a final "data": 1 text, 21 integer, 0 track/disc pair.
    bool setData(const std::string& path, const std::string& value, int typeCode);
    bool setFreeformText(const std::string& name, const std::string& value,
                         const std::string& domain);
    // Resizes the first "free" atom (depth-first) that can take the difference.
    bool absorbSizeChange(int64_t difference);
    uint64_t computeSize();
    std::string serialize();

    M4ABox* child(const std::string& type) const;
    M4ABox* addChild(const std::string& type);

    uint64_t size = 0;
    std::string type;
    std::vector<M4ABox*> children;
    std::string data;
    std::string extra;
};

class M4ATag {
public:
    M4ATag();
    virtual ~M4ATag();
    M4ATag(const M4ATag&) = delete;
    M4ATag& operator=(const M4ATag&) = delete;

    // Reading mode reads the "moov" atom wherever it is; writing mode reads every
    // top-level atom up to "mdat". False when the file cannot be opened.
    bool readFile(const std::string& path, int64_t* fileSize, bool forWriting);
    std::string getData(const std::string& path) const { return root_.getData(path); }
    std::string getFreeformText(const std::string& name) const {
        return root_.findFreeformData(name);
    }
    M4ABox& root() { return root_; }
    // The total size of the top-level atoms read.
    uint64_t getSize();
    // Rewrites the file with the changed atoms in front of the untouched rest, through
    // a safe whole-file write; false (file untouched) when the size change cannot be
    // absorbed, or when no "moov" was read in writing mode.
    bool writeFile(const std::string& path, uint64_t oldSize);

    static void parseAtoms(M4ABox& box, const uint8_t* body, uint64_t length, bool insideIlst,
                           int depth = 0);

private:
    M4ABox root_;
    bool moovRead_ = false;
};
