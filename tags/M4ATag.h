#pragma once
// The atom tree of MP4-family files (.m4a, .mp4, .m4v, .mov, .f4v), enough to read and
// rewrite the iTunes metadata under "moov.udta.meta.ilst". Atoms are addressed by
// dotted paths of atom types ("moov.udta.meta.ilst.trkn.data"); the iTunes item types
// that begin with 0xA9 are written as that byte and three letters.
//
// A rewrite changes only "moov" and the "free" atoms beside it; every other byte of the
// file goes back as it was, and an atom this code does not understand is kept whole.
// When a "free" atom can take the size change nothing else moves; otherwise the file is
// rewritten with the new "moov" and room for the next edit, and the chunk offsets of
// every track that point past it move by the change. What cannot be done safely (a
// chain of atoms that does not add up to the file, a fragmented file, offsets that
// would pass 32 bits) is refused, with the reason in whyNotWritten().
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
    // Bytes after the last child that form no atom: the 32-bit zero that ends a
    // QuickTime "udta", or zero padding. Written back after the children.
    std::string trailer;
    // A container whose body did not divide into atoms when read for writing: its
    // body is kept in data and goes back as it came; nothing may be added to it.
    bool keptWhole = false;
};

class M4ATag {
public:
    M4ATag();
    virtual ~M4ATag();
    M4ATag(const M4ATag&) = delete;
    M4ATag& operator=(const M4ATag&) = delete;

    // Reading mode reads the "moov" atom wherever it is; writing mode reads "moov" and
    // the "free" atoms right before and after it, and checks that the top-level atoms
    // add up to the file. False when the file cannot be opened.
    bool readFile(const std::string& path, int64_t* fileSize, bool forWriting);
    std::string getData(const std::string& path) const { return root_.getData(path); }
    std::string getFreeformText(const std::string& name) const {
        return root_.findFreeformData(name);
    }
    M4ABox& root() { return root_; }
    // The total size of the top-level atoms read.
    uint64_t getSize();
    // Writes the changed atoms in place of those read, through a safe whole-file write
    // (a temporary file renamed over the original). oldSize is getSize() as read. False,
    // with the file untouched and whyNotWritten() set, when it cannot be done safely.
    bool writeFile(const std::string& path, uint64_t oldSize);
    const std::string& whyNotWritten() const { return why_; }

    // Fills box from an atom body. exact (writing): a container whose body does not
    // divide into atoms is kept whole; otherwise (reading) a child that runs past its
    // parent is skipped by 8 bytes and the scan goes on.
    static void parseAtoms(M4ABox& box, const uint8_t* body, uint64_t length, bool insideIlst,
                           bool exact = false, int depth = 0);

private:
    bool refuse(const std::string& why);
    bool moveChunkOffsets(int64_t change);

    M4ABox root_;
    bool writable_ = false;  // read in writing mode, its "moov" and the atoms beside it
    std::string why_;
    // Writing mode: the file's size and the bytes [regionStart_, regionEnd_) that the
    // root's children replace.
    uint64_t fileSize_ = 0;
    uint64_t regionStart_ = 0;
    uint64_t regionEnd_ = 0;
    bool fragmented_ = false;
};
