/*
 * Gives steady-clock time as fractional milliseconds, meaningful only as differences between
 * readings.
 */
#include "platform/midi/MidiSystem.h"

#include <chrono>

namespace platform_midi {

double steadyMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace platform_midi
