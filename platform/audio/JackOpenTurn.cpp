#include "platform/audio/JackOpenTurn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>


namespace platform_audio {

double jackTurnClockMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

JackOpenTurn::JackOpenTurn(const std::string& folder)
    : base_(folder + "/cvn-jack-open-" + std::to_string(getuid()) + "-") {
    for (int i = 0; i < kFiles; ++i) {
        fds_[i] = -1;
        seen_[i] = 0;
    }
}

JackOpenTurn::~JackOpenTurn() {
    release();
}

bool JackOpenTurn::tryTake(double nowMs) {
    if (done_) return true;
    for (int i = 0; i < kFiles; ++i) {
        if (fds_[i] < 0) {
            const std::string path = base_ + std::to_string(i) + ".lock";
            fds_[i] = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fds_[i] < 0) break;  // no files to take turns on: go without
        }
        if (flock(fds_[i], LOCK_EX | LOCK_NB) == 0) {
            // The holder's time goes in before anything else it does.
            (void)!pwrite(fds_[i], &nowMs, sizeof nowMs, 0);
            held_ = i;
            break;
        }
        double since = 0;
        if (pread(fds_[i], &since, sizeof since, 0) != sizeof since) since = 0;
        // 0: the holder has not written its time yet, or is giving the file back.
        const bool stuck = since != 0 && since == seen_[i] && nowMs - since > kStuckAfterMs;
        seen_[i] = since;
        if (!stuck) return false;  // a working open holds it: wait for it
    }
    done_ = true;
    for (int i = 0; i < kFiles; ++i)
        if (i != held_ && fds_[i] >= 0) {
            close(fds_[i]);
            fds_[i] = -1;
        }
    return true;
}

void JackOpenTurn::release() {
    if (held_ >= 0) {
        // Cleared before the unlock: a time left in a free file would be read as that of
        // the next holder for the moment before it writes its own.
        const double none = 0;
        (void)!pwrite(fds_[held_], &none, sizeof none, 0);
        close(fds_[held_]);  // unlocks
        fds_[held_] = -1;
        held_ = -1;
    }
    for (int i = 0; i < kFiles; ++i)
        if (fds_[i] >= 0) {
            close(fds_[i]);
            fds_[i] = -1;
        }
    done_ = true;
}

}  // namespace platform_audio
