// Runs a fuzz target without libFuzzer: every file of the seed corpus as it is, then
// a bounded number of deterministic mutations of each (bit flips, truncations, byte
// runs, inserted bytes). Under AddressSanitizer this catches the crashes and overruns
// a parser's first hostile inputs find; longer searches use the libFuzzer build.
//
// Usage: fuzz_<name> <corpus folder or file>... [--rounds N]
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        collect(path + "/" + e->d_name, files);
    }
    closedir(dir);
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void run(const std::vector<uint8_t>& bytes) {
    // A copy of exactly the input's size, so reads past its end are caught.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

std::vector<uint8_t> mutate(const std::vector<uint8_t>& in, std::mt19937& rng) {
    std::vector<uint8_t> out(in);
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits; ++i) {
        size_t n = out.size();
        switch (rng() % 6) {
            case 0:  // flip a bit
                if (n) out[rng() % n] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // truncate
                if (n) out.resize(rng() % n);
                break;
            case 2:  // an interesting byte value
                if (n) {
                    static const uint8_t kValues[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
                    out[rng() % n] = kValues[rng() % sizeof kValues];
                }
                break;
            case 3:  // a run of 0xFF (sizes, sync words)
                if (n) {
                    size_t at = rng() % n;
                    size_t len = 1 + rng() % 8;
                    for (size_t k = at; k < n && k < at + len; ++k) out[k] = 0xFF;
                }
                break;
            case 4:  // insert bytes
                out.insert(out.begin() + static_cast<long>(n ? rng() % n : 0), 1 + rng() % 16,
                           static_cast<uint8_t>(rng()));
                break;
            case 5:  // duplicate a slice
                if (n > 2) {
                    size_t a = rng() % n, len = 1 + rng() % (n - a);
                    std::vector<uint8_t> slice(out.begin() + static_cast<long>(a),
                                               out.begin() + static_cast<long>(a + len));
                    out.insert(out.begin() + static_cast<long>(rng() % n), slice.begin(),
                               slice.end());
                }
                break;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    int rounds = 300;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            collect(argv[i], files);
        }
    }
    std::mt19937 rng(12345);
    run({});
    size_t runs = 1;
    for (const std::string& f : files) {
        std::vector<uint8_t> seed = readAll(f);
        run(seed);
        ++runs;
        for (int r = 0; r < rounds; ++r, ++runs) run(mutate(seed, rng));
    }
    std::printf("%zu inputs from %zu seed files ran without a fault\n", runs, files.size());
    return 0;
}
