#pragma once
// An audio CD, in a drive or as a CUE/BIN image: the table of contents, raw CD-DA
// sectors and the CD-Text data, over libcdio. One instance per open; not shared
// between threads.
//
//   auto cd = CdromDevice::open("/dev/sr0");      // or "/music/disc.cue"
//   CdToc toc;
//   if (cd && cd->readToc(toc)) ...;
//   cd->readAudioSectors(buffer, lsn, 1);          // 2352 bytes per sector

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Bytes of one raw CD-DA sector: 588 frames of 16-bit stereo at 44.1 kHz.
constexpr int kCdSectorBytes = 2352;
// Sectors per second, and the two-second lead-in that absolute (MSF) positions count.
constexpr int kCdSectorsPerSecond = 75;
constexpr int kCdLeadInSectors = 150;

struct CdTocTrack {
    int number = 0;   // 1..99; the lead-out entry is 0xAA
    int32_t lsn = 0;  // logical sector of the track's start (index 1)
    bool audio = true;
};

struct CdToc {
    int firstTrack = 0;
    int lastTrack = 0;
    std::vector<CdTocTrack> tracks;  // firstTrack..lastTrack, then the lead-out
};

class CdromDevice {
public:
    // device: a drive's device node, or a CUE sheet (".cue") or cdrdao (".toc") image.
    // Null when nothing readable is there.
    static std::unique_ptr<CdromDevice> open(const std::string& device);
    // Test seam: when set, open() asks it instead of libcdio (a scripted drive that fails
    // on cue). Null in the program; returns the one it replaces.
    using Opener = std::unique_ptr<CdromDevice> (*)(const std::string& device);
    static Opener setOpener(Opener opener);
    virtual ~CdromDevice() = default;

    virtual bool readToc(CdToc& toc) = 0;
    // `count` raw little-endian CD-DA sectors from `lsn` into buffer.
    virtual bool readAudioSectors(void* buffer, int32_t lsn, uint32_t count) = 0;
    // The disc's raw CD-Text as a drive returns it: a 4-byte header (big-endian length
    // of what follows the length field, 2 reserved bytes), then 18-byte packs. False
    // when the disc has none or the source cannot give it raw.
    virtual bool readCdTextRaw(std::vector<uint8_t>& data) = 0;
};
