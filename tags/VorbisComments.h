#pragma once
// The mapping between a Vorbis comment list (FLAC and Ogg Vorbis files) and the tag
// model. Both containers are converted to and from VorbisCommentList, so the mapping
// exists once. Names match without regard to ASCII case; values are UTF-8.
#include <cstdint>
#include <string>
#include <vector>

class CID3v2Tag;

struct VorbisCommentList {
    std::string vendor;                // never changed by the mapping
    std::vector<std::string> entries;  // "NAME=value", in file order
};

// Value of the first entry that begins with name + "=" (case ignored); empty when none.
std::string getVorbisComment(const VorbisCommentList& list, const std::string& name);
// Replaces the first entry of that name, or appends one. Later duplicates stay.
void setVorbisComment(VorbisCommentList& list, const std::string& name, const std::string& value);
// Removes every entry of that name.
void removeVorbisComments(VorbisCommentList& list, const std::string& name);
// The part of an entry after its first "="; empty when there is none.
std::string commentValue(const std::string& entry);
void copyFrameToComment(const CID3v2Tag& tag, const std::string& frameId, VorbisCommentList& list,
                        const std::string& name);

// Fills the tag from the list: texts, the program's cue points, loops, beats, rating and
// colour, ReplayGain and a METADATA_BLOCK_PICTURE. Adds, never removes. LENGTH is read
// only for Ogg files (FLAC has its length in the stream information).
void readVorbisComments(const VorbisCommentList& list, CID3v2Tag& tag, bool readLength);
// Sets the list from the tag. An entry that reads as the tag's value stays byte for byte
// (other programs' ReplayGain texts, ratings, fractional times). Entries the tag no longer
// has are removed: a mapped name whose frame was cleared, and the program's numbered
// entries (CUEPOINTn, ...) beyond the tag's current counts, so deleted cue points do not
// come back.
void writeVorbisComments(CID3v2Tag& tag, VorbisCommentList& list);

// The APIC frame body made from the fields of a FLAC picture.
std::string makeApicFromPicture(uint32_t pictureType, const std::string& mime,
                                const std::string& description, const std::string& data);
// A FLAC picture structure (as in a METADATA_BLOCK_PICTURE comment) to an APIC body;
// false when its MIME type or description runs past the end of the bytes.
bool apicFromFlacPictureBytes(const std::string& bytes, std::string& apicBody);
