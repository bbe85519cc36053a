#pragma once
// Shared body of the decoder fuzz targets: the input becomes a file that one back end
// opens, decodes (a bounded number of reads) and seeks in. Used by decoder_*.cpp only.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzInputFile.h"
#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"

template <typename Make>
int fuzzDecoderBackend(const uint8_t* data, size_t size, Make make, bool exact = false) {
    static const FuzzInputFile input("cvn-decoder-fuzz", "input");
    if (!input.write(data, size)) return 0;
    const std::string& path = input.path();
    std::unique_ptr<AudioDecoderBackend> backend = make();
    AudioDecoder::Format format;
    if (backend->open(path, exact, format) != 0) return 0;
    std::vector<uint8_t> buffer(size_t(backend->readRoom(4608)) + 16);
    auto readSome = [&](int reads) {
        for (int i = 0; i < reads; ++i) {
            int got = backend->read(buffer.data(), 4608);
            if (got < 0) break;
            if (got > backend->readRoom(4608)) abort();  // wrote past what it promised
        }
    };
    readSome(64);
    backend->seek(format.length / 2);
    readSome(4);
    backend->seek(format.length + 100);
    readSome(2);
    backend->seek(0);
    readSome(2);
    return 0;
}
