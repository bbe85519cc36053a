#pragma once
// Audio-CD identification and the texts of a track: the CDDB disc id and track table,
// CD-Text read off the disc (cached per disc), and the cached CDDB reply that the
// browser's online lookup stored. The tag readers turn the fields below into frames.
//
// Cache files live in the CDDB cache folder: disc id, "_", track count, then ".toc"
// (the disc's raw CD-Text followed by 4 zero bytes, or an empty file for a disc without
// CD-Text) or ".txt" (a CDDB reply). While the folder is empty nothing is cached.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One record per track and one for the lead-out: absolute positions (with the
// two-second lead-in) as frame (0-74), second (0-59), minute, and the start in frames.
struct CdTrackTime {
    int frame = 0;
    int second = 0;
    int minute = 0;
    int start = 0;
};

// Process-wide; set by the main object at start-up and by the CDDB lookup.
void setCddbCacheFolder(const std::string& folder);
std::string getCddbCacheFolder();

// "%02x%04x%02x" of checksum mod 255, playing time in seconds and the track count,
// from absolute track starts and the lead-out in frames.
std::string cddbDiscIdFromStarts(const std::vector<int>& startFrames, int leadoutFrames);

// drive: the drive's device or a CUE image, or a "cdda:" track path on it. The track
// count, or -1 when the disc cannot be read. table (optional) gets the track records.
int computeCddbDiscId(const std::string& drive, std::string& discId,
                      std::vector<CdTrackTime>* table = nullptr);

// Texts are UTF-8.
struct CdTextFields {
    std::string albumTitle, albumPerformer, albumGenre;
    std::string title, performer, genre;
};

// Fields of `track` from raw CD-Text (4-byte header, then 18-byte packs); a missing
// track performer or genre takes the album's.
void parseCdText(const uint8_t* data, size_t length, int track, CdTextFields& out);
// CD-Text of a "cdda:" track path, from the cache or the disc; false when the disc has
// none (recorded in the cache, so the disc is asked only once).
bool readCdTextFields(const std::string& trackPath, CdTextFields& out);

struct CddbTrackFields {
    std::string performer;    // TPE1; empty: not set
    std::string title;        // TIT2
    std::string album;        // TALB
    std::string genre;        // TCON
    std::string year;         // TYER
    std::string trackNumber;  // TRCK, two digits
};

// A CDDB track title as performer and title: split at " / ", and for a disc whose
// artist is empty or "Various" also at " - ", then "/"; without two pieces the title is
// whole and the performer the disc artist (none for "Various" in any case).
void splitCddbTrackTitle(const std::string& title, const std::string& discArtist,
                         std::string& performer, std::string& trackTitle);

// The fields of `track` (1-based) from a CDDB reply; false when it has no title line
// for the track.
bool parseCddbReply(const std::string& reply, int track, CddbTrackFields& out);
// The cached reply for a "cdda:" track path; false without a cache folder, a cache
// file or a title for the track.
bool readCddbCacheFields(const std::string& trackPath, CddbTrackFields& out);
