#pragma once
// Writing one audio track to a blank CD: a drive is found and grabbed, the medium is asked
// whether it takes an audio track written session-at-once, the track's 2352-byte blocks
// are staged, then the disc is written and ejected. Two back ends: libburn for real
// drives, and an image burner that writes the staged blocks as a CUE/BIN pair (no drive
// can be had in tests, and libburn's file pseudo-drive takes data tracks only).
//
// One burner serves one disc, on one thread; progress reports come on that thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace burn {

constexpr int kBlockBytes = 2352;   // one Red Book audio sector
constexpr int kBlockFrames = 588;   // 16-bit stereo frames in a sector

// What a write reports as it goes.
enum class Stage { Writing, Closing, Done };
using ProgressFn = std::function<void(Stage stage, int64_t blocksDone, int64_t blocks)>;

class DiscBurner {
public:
    virtual ~DiscBurner() = default;
    // The burning library can be used at all.
    virtual bool initialise() = 0;
    // The drives can be listed (none found is still a success).
    virtual bool scanDrives() = 0;
    // Takes the first drive that can be had for this process alone.
    virtual bool grabDrive() = 0;
    // The grabbed drive and its medium accept one audio track written session-at-once.
    virtual bool acceptsAudioTrack() = 0;
    // Starts staging an audio track of exactly `blocks` sectors.
    virtual bool beginTrack(int64_t blocks) = 0;
    // Stages the next sector (kBlockBytes bytes).
    virtual bool addBlock(const uint8_t* block) = 0;
    // Writes the staged track (no simulation) and ejects the disc; blocks until done.
    virtual bool write(const ProgressFn& progress) = 0;
    // Why the last step failed, for the log.
    virtual std::string lastError() const = 0;
};

// libburn. An empty address scans for drives and takes the first that can be grabbed;
// otherwise only that address (e.g. "/dev/sr0", or "stdio:<file>" for the pseudo-drive).
std::unique_ptr<DiscBurner> makeLibburnBurner(const std::string& driveAddress = "");

// The image burner: `cuePath` and the BIN beside it (same name, ".bin") receive the
// track. failAt names a step that fails, for tests ("initialise", "scan", "grab",
// "accept", "track", "write"), or is empty.
std::unique_ptr<DiscBurner> makeImageBurner(const std::string& cuePath,
                                            const std::string& failAt = "");

}  // namespace burn
