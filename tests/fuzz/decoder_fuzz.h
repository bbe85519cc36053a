#pragma once
// Shared body of the decoder fuzz targets: the input becomes a file that one back end
// opens, decodes (a bounded number of reads) and seeks in. Used by decoder_*.cpp only.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"

inline const std::string& decoderFuzzFile(const char* name) {
    static std::string path = [name] {
        char folder[] = "/tmp/cvn-decoder-fuzz-XXXXXX";
        std::string dir = mkdtemp(folder) ? folder : "/tmp";
        static std::string cleanup = dir;
        atexit([] {
            std::remove((cleanup + "/input").c_str());
            rmdir(cleanup.c_str());
        });
        (void)name;
        return dir + "/input";
    }();
    return path;
}

template <typename Make>
int fuzzDecoderBackend(const uint8_t* data, size_t size, Make make, bool exact = false) {
    const std::string& path = decoderFuzzFile("input");
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) fwrite(data, 1, size, f);
    fclose(f);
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
