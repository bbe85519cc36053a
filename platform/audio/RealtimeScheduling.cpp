#include "platform/audio/RealtimeScheduling.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace platform_audio {
namespace {

// Above JACK's default of 10 for its clients' process threads would starve the
// server; this sits just under the JACK server's own thread.
constexpr int kProAudioPriority = 9;

}  // namespace

int enterProAudioScheduling(std::string* reason) {
    int oldPolicy = 0;
    sched_param old{};
    if (pthread_getschedparam(pthread_self(), &oldPolicy, &old) != 0) oldPolicy = SCHED_OTHER;
    sched_param param{};
    param.sched_priority = kProAudioPriority;
    const int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (err != 0) {
        if (reason) *reason = std::string("SCHED_FIFO refused: ") + std::strerror(err);
        return -1;
    }
    // The token keeps the old policy and priority for leave.
    return (oldPolicy << 8) | (old.sched_priority & 0xff);
}

void leaveProAudioScheduling(int token) {
    if (token < 0) return;
    sched_param param{};
    param.sched_priority = token & 0xff;
    pthread_setschedparam(pthread_self(), token >> 8, &param);
}

}  // namespace platform_audio
