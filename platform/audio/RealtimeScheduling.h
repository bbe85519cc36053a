#pragma once
// The audio threads' scheduling class: SCHED_FIFO where the system permits it (an
// rtprio limit, CAP_SYS_NICE or root), else the thread keeps its priority and the
// caller logs the reason.
#include <string>

namespace platform_audio {

// Moves the calling thread into SCHED_FIFO at a priority above ordinary real-time
// work but below the system's own threads. Returns a token for leave; token < 0
// means refused, and *reason says why.
int enterProAudioScheduling(std::string* reason);
// Puts the calling thread back to the policy it had before enter.
void leaveProAudioScheduling(int token);

}  // namespace platform_audio
