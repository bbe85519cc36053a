// The libburn back end. libburn keeps process-wide state: it is initialised for one burner
// at a time and finished when that burner goes.
#include <fcntl.h>
#include <libburn/libburn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/Files.h"
#include "audio_io/burner/DiscBurner.h"

namespace burn {
namespace {

// Each step leaves behind what the next one needs: the drive list, the grabbed drive, the disc,
// session and track objects, then the staging file that write hands to libburn as the track's
// source. A step that fails records its reason and leaves its resources in place, and the
// destructor releases whatever exists at that point.
class LibburnBurner : public DiscBurner {
public:
    explicit LibburnBurner(std::string address) : address_(std::move(address)) {}

    ~LibburnBurner() override {
        // The order matters: the disc objects and the drive go back while libburn is still
        // running, and burn_finish comes last. After a completed write drive_ is already null, so
        // the drive is not released twice.
        freeDisc();
        if (drive_) burn_drive_release(drive_, 0);
        if (infos_) burn_drive_info_free(infos_);
        if (staging_ >= 0) close(staging_);
        if (!stagingFolder_.empty()) removeTree(stagingFolder_);
        if (initialised_) burn_finish();
    }

    bool initialise() override {
        if (burn_initialize() != 1) return fail("the burning library cannot start");
        // Set only after a successful start, so that burn_finish is not called for a library that
        // never started.
        initialised_ = true;
        // Quiet on stderr; our own log says what failed.
        burn_msgs_set_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"),
                                 const_cast<char*>(""));
        return true;
    }

    bool scanDrives() override {
        if (!address_.empty()) return true;  // the grab looks at that one drive
        unsigned int count = 0;
        // The scan runs on libburn's own thread; 0 means it has not finished yet.
        int scanned = 0;
        while ((scanned = burn_drive_scan(&infos_, &count)) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (scanned < 0) return fail("the drives cannot be listed");
        driveCount_ = count;
        return true;
    }

    bool grabDrive() override {
        if (!address_.empty()) {
            if (address_.rfind("stdio:", 0) == 0) burn_allow_drive_role_4(1);
            // libburn takes a mutable character pointer, so it gets a copy and address_ stays as
            // given.
            std::string address = address_;
            if (burn_drive_scan_and_grab(&infos_, address.data(), 1) != 1 || !infos_)
                return fail("no drive at " + address_);
            drive_ = infos_[0].drive;
            return true;
        }
        // A drive that cannot be grabbed is passed over for the next one. An empty list, which
        // scanDrives counts as success, falls through to the failure below.
        for (unsigned i = 0; i < driveCount_; ++i) {
            if (burn_drive_grab(infos_[i].drive, 1) == 1) {
                drive_ = infos_[i].drive;
                return true;
            }
        }
        return fail("no drive can be had");
    }

    // Builds the disc, session and track before any audio is staged, so a refusal by the drive
    // comes before the decoding work. write later uses the same objects, once the track has its
    // source.
    bool acceptsAudioTrack() override {
        disc_ = burn_disc_create();
        session_ = burn_session_create();
        track_ = burn_track_create();
        opts_ = burn_write_opts_new(drive_);
        if (!disc_ || !session_ || !track_ || !opts_) return fail("out of memory");
        // No offset and no tail; the 1 asks libburn to pad an incomplete last sector with zeros.
        burn_track_define_data(track_, 0, 0, 1, BURN_AUDIO);
        burn_session_add_track(session_, track_, BURN_POS_END);
        burn_disc_add_session(disc_, session_, BURN_POS_END);
        burn_write_opts_set_write_type(opts_, BURN_WRITE_SAO, BURN_BLOCK_SAO);
        burn_write_opts_set_simulate(opts_, 0);
        burn_write_opts_set_underrun_proof(opts_, 1);
        char reasons[BURN_REASONS_LEN] = {};
        if (burn_precheck_write(opts_, disc_, reasons, 1) <= 0)
            return fail(std::string("the drive refuses an audio track: ") + reasons);
        return true;
    }

    bool beginTrack(int64_t blocks) override {
        blocks_ = blocks;
        // The blocks are staged in a private file, as a whole CD would not fit in memory.
        stagingFolder_ = makePrivateTempFolder("corvane-burn");
        if (stagingFolder_.empty()) return fail("no staging folder");
        stagingPath_ = stagingFolder_ + "/track.raw";
        // O_EXCL refuses a file that already exists, and the mode keeps the audio readable by this
        // user alone.
        staging_ = open(stagingPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // fail returns false, so this records the reason and gives the step's result in one
        // expression.
        return staging_ >= 0 || fail("no staging file");
    }

    bool addBlock(const uint8_t* block) override {
        // A short write counts as a failure, so a staged track is made of whole sectors. The
        // leading :: picks the system call over this class's own write.
        return ::write(staging_, block, kBlockBytes) == kBlockBytes || fail("staging failed");
    }

    bool write(const ProgressFn& progress) override {
        // libburn opens the file again by its path, so the writing descriptor is finished with
        // here; -1 stops the destructor from closing it a second time.
        close(staging_);
        staging_ = -1;
        burn_source* source = burn_file_source_new(stagingPath_.c_str(), nullptr);
        if (!source) return fail("the staged track cannot be read");
        const bool set = burn_track_set_source(track_, source) == BURN_SOURCE_OK;
        burn_source_free(source);  // the track holds its own reference
        if (!set) return fail("the staged track cannot be read");
        burn_disc_write(opts_, disc_);
        burn_progress p{};
        bool closing = false;
        // The write runs on libburn's own thread; its state is polled.
        for (;;) {
            const burn_drive_status status = burn_drive_get_status(drive_, &p);
            // Idle ends the loop after a good write and a failed one alike; burn_drive_wrote_well
            // tells them apart below.
            if (status == BURN_DRIVE_IDLE) break;
            if (status == BURN_DRIVE_WRITING_LEADOUT || status == BURN_DRIVE_CLOSING_SESSION ||
                status == BURN_DRIVE_CLOSING_TRACK) {
                // Track, session and lead-out closing count as one stage, reported once however
                // many polls see it.
                if (!closing) progress(Stage::Closing, blocks_, blocks_);
                closing = true;
            } else if (status == BURN_DRIVE_WRITING && p.sectors > 0) {
                // The drive's sector figure is capped at the track's length: with 1000 blocks, a
                // reading of 1002 is reported as 1000, so a caller's fraction does not pass its
                // full share.
                progress(Stage::Writing, std::min<int64_t>(p.sector, blocks_), blocks_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Asked before the release, since the drive handle must not be used after it.
        const bool well = burn_drive_wrote_well(drive_) == 1;
        burn_drive_release(drive_, 1);  // eject the written disc
        drive_ = nullptr;
        if (!well) return fail("the disc was not written");
        progress(Stage::Done, blocks_, blocks_);
        return true;
    }

    std::string lastError() const override { return error_; }

private:
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }
    void freeDisc() {
        // The null checks let this run after a burner stopped at any step. Each call gives up this
        // object's own reference; libburn counts the references that a disc holds on its session
        // and a session on its track.
        if (opts_) burn_write_opts_free(opts_);
        if (disc_) burn_disc_free(disc_);
        if (session_) burn_session_free(session_);
        if (track_) burn_track_free(track_);
        opts_ = nullptr;
        disc_ = nullptr;
        session_ = nullptr;
        track_ = nullptr;
    }

    std::string address_, error_, stagingFolder_, stagingPath_;
    bool initialised_ = false;
    burn_drive_info* infos_ = nullptr;
    unsigned driveCount_ = 0;
    burn_drive* drive_ = nullptr;
    burn_disc* disc_ = nullptr;
    burn_session* session_ = nullptr;
    burn_track* track_ = nullptr;
    burn_write_opts* opts_ = nullptr;
    // -1 means no file is open, as 0 is a valid descriptor.
    int staging_ = -1;
    int64_t blocks_ = 0;
};

}  // namespace

std::unique_ptr<DiscBurner> makeLibburnBurner(const std::string& driveAddress) {
    return std::make_unique<LibburnBurner>(driveAddress);
}

}  // namespace burn
