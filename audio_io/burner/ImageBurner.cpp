// The image burner: the staged track becomes a BIN file of raw little-endian sectors and
// a CUE sheet naming it, which any CD tool reads back. Each step can be made to fail so
// that callers' error paths can be exercised.
#include <cstdio>
#include <string>

#include "common/Files.h"
#include "audio_io/burner/DiscBurner.h"

namespace burn {
namespace {

// Sectors go straight into the BIN as they are added, and write closes it, checks the count and
// only then writes the CUE sheet. The steps before beginTrack touch no file; they exist to
// succeed, or to fail on request through step.
class ImageBurner : public DiscBurner {
public:
    ImageBurner(std::string cuePath, std::string failAt)
        : cuePath_(std::move(cuePath)), failAt_(std::move(failAt)) {
        // A dot counts as the start of an extension only after the last slash: "/a/disc.cue" gives
        // "/a/disc.bin", while "/a.b/disc" gives "/a.b/disc.bin".
        const size_t dot = cuePath_.rfind('.');
        const size_t slash = cuePath_.rfind('/');
        binPath_ = (dot != std::string::npos && (slash == std::string::npos || dot > slash)
                        ? cuePath_.substr(0, dot)
                        : cuePath_) +
                   ".bin";
    }
    ~ImageBurner() override {
        if (bin_) std::fclose(bin_);
    }

    bool initialise() override { return step("initialise"); }
    bool scanDrives() override { return step("scan"); }
    bool grabDrive() override { return step("grab"); }
    bool acceptsAudioTrack() override { return step("accept"); }
    bool beginTrack(int64_t blocks) override {
        if (!step("track")) return false;
        blocks_ = blocks;
        bin_ = std::fopen(binPath_.c_str(), "wb");
        if (!bin_) error_ = "cannot write " + binPath_;
        return bin_ != nullptr;
    }
    bool addBlock(const uint8_t* block) override {
        // Counts the attempt even when the write fails; write compares this count with the number
        // announced to beginTrack.
        ++added_;
        return bin_ && std::fwrite(block, kBlockBytes, 1, bin_) == 1;
    }
    bool write(const ProgressFn& progress) override {
        // fclose flushes what is still buffered, so a full disk may show up only here. The pointer
        // is cleared whatever the result, so that the destructor does not close the file again.
        const bool written = bin_ && std::fclose(bin_) == 0;
        bin_ = nullptr;
        if (!written || !step("write") || added_ != blocks_) {
            // An earlier reason, such as an injected failure, is kept; the general text covers a
            // wrong sector count or a failed close.
            if (error_.empty()) error_ = "the image was not written";
            return false;
        }
        progress(Stage::Writing, blocks_, blocks_);
        progress(Stage::Closing, blocks_, blocks_);
        // The sheet names the BIN without its folder, so the pair can be moved together.
        const size_t slash = binPath_.rfind('/');
        const std::string binName = slash == std::string::npos ? binPath_ : binPath_.substr(slash + 1);
        const std::string cue = "FILE \"" + binName +
                                "\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n";
        if (!writeFileAtomic(cuePath_, cue)) {
            error_ = "cannot write " + cuePath_;
            return false;
        }
        progress(Stage::Done, blocks_, blocks_);
        return true;
    }
    std::string lastError() const override { return error_; }

private:
    bool step(const char* name) {
        // An empty failAt_ equals no step name, so each step then succeeds.
        if (failAt_ != name) return true;
        error_ = std::string("injected failure: ") + name;
        return false;
    }

    std::string cuePath_, binPath_, failAt_, error_;
    FILE* bin_ = nullptr;
    int64_t blocks_ = 0, added_ = 0;
};

}  // namespace

std::unique_ptr<DiscBurner> makeImageBurner(const std::string& cuePath, const std::string& failAt) {
    return std::make_unique<ImageBurner>(cuePath, failAt);
}

}  // namespace burn
