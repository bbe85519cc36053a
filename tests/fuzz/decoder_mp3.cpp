// Fuzz target: the mp3 back end of the audio decoder on hostile files.
#include "tests/fuzz/decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzDecoderBackend(data, size, makeMp3Backend, true);
}
