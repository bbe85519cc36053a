// Picture files that ask for more memory than any picture may take: a header claiming a
// huge size, a GIF of many huge images, a file of another kind named like a picture. Each
// is refused with a log line before its pixels are allocated; ordinary files still load.
// The files are the hostile inputs of the picture fuzz corpora.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "PictureTestUtil.h"
#include "common/LogHook.h"
#include "video/GifDecoder.h"

using namespace pictest;

namespace {

std::string corpus(const std::string& name) {
    return std::string(CVN_SOURCE_DIR) + "/tests/fuzz/corpus/" + name;
}

std::string& logged() {
    static std::string lines;
    return lines;
}

// Collects the log for the length of a scope.
struct LogCapture {
    LogCapture() {
        logged().clear();
        setLogSink([](const std::string& line) { logged() += line + "\n"; });
    }
    ~LogCapture() { setLogSink(nullptr); }
};

// How far the process's peak resident memory grows, in MiB, while `work` runs in a
// forked child (so that what the test program touched before does not count).
template <typename Work>
long peakGrowthMiB(Work work) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        work();
        getrusage(RUSAGE_SELF, &after);
        const long kib = after.ru_maxrss - before.ru_maxrss;
        const bool sent = write(fds[1], &kib, sizeof kib) == sizeof kib;
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    long kib = -1024;
    if (pid < 0 || read(fds[0], &kib, sizeof kib) != sizeof kib) kib = -1024;
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return kib / 1024;
}

// The peak growth of touching `mib` MiB of fresh memory: the measure of a bound in this
// build, whose sanitizer may keep shadow memory beside every page the program touches.
long touchedMiB(size_t mib) {
    return peakGrowthMiB([mib] {
        std::vector<char> block(mib << 20);
        std::memset(block.data(), 1, block.size());
        asm volatile("" : : "r"(block.data()) : "memory");  // the pages stay touched
    });
}

}  // namespace

TEST(HostilePictures, HugeClaimsAreRefusedWithALogLineInBoundedMemory) {
    const struct {
        const char* file;
        const char* logs;  // what the log line says
        int width;         // of the picture loaded: 0 for none
    } hostile[] = {
        {"picture_gif/claims-16384-screen.gif", "larger than any picture", 0},
        {"picture_gif/forty-huge-images.gif", "larger than any picture", 0},
        // Its 1 x 1 screen, with the images that would not fit left out.
        {"picture_gif/huge-images-small-screen.gif", "larger than any picture", 1},
        {"picture_gif/no-signature.gif", "no GIF signature", 0},
        {"picture_jpeg/claims-16384.jpg", "larger than any picture", 0},
        {"picture_jpeg/claims-100-megapixels.jpg", "larger than any picture", 0},
        {"picture_png/claims-16384.png", "larger than any picture", 0},
        {"picture_png/claims-100-megapixels.png", "larger than any picture", 0},
        {"picture_bmp/claims-16384.bmp", "larger than any picture", 0},
        {"picture_bmp/claims-100-megapixels.bmp", "larger than any picture", 0},
    };
    for (const auto& h : hostile) {
        const std::string path = corpus(h.file);
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        LogCapture log;
        Picture p;
        p.loadFile(path);
        EXPECT_EQ(p.width, h.width) << h.file;
        EXPECT_NE(logged().find(h.logs), std::string::npos) << h.file << ": " << logged();
        // Before, each of these took from 256 MiB to gigabytes.
        EXPECT_LT(peakGrowthMiB([&] {
                      Picture q;
                      q.loadFile(path);
                  }),
                  32)
            << h.file;
    }
    // A bitmap over the budget is not made either, whoever asks.
    LogCapture log;
    Picture p(2, 2);
    p.create(16384, 16384);
    EXPECT_FALSE(p.hasPixels());
    EXPECT_NE(logged().find("A picture of 16384 x 16384 pixels is larger"), std::string::npos)
        << logged();

    // The seeds beside them are ordinary pictures and still load.
    for (const char* seed : {"picture_gif/plain.gif", "picture_jpeg/baseline.jpg",
                             "picture_png/rgb.png", "picture_bmp/rgb24.bmp"}) {
        Picture q;
        q.loadFile(corpus(seed));
        EXPECT_TRUE(q.hasPixels()) << seed;
    }
}

namespace {

std::string le16(int v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)};
}

// A GIF of `count` images of w x h on a w x h screen, with two colours and LZW data that
// gives two pixels (the rest of each image stays at colour 0).
std::string gifOfImages(int count, int w, int h) {
    std::string g = "GIF89a" + le16(w) + le16(h) + std::string("\x80\0\0", 3);
    g += std::string("\0\0\0\xFF\xFF\xFF", 6);
    for (int i = 0; i < count; ++i) {
        g += ',' + le16(0) + le16(0) + le16(w) + le16(h) + '\0';
        // Minimum code size 2; codes clear (4), 1, 1, end (5) in 3 bits each.
        g += std::string("\x02\x02\x4C\x0A\x00", 5);
    }
    return g + ';';
}

}  // namespace

TEST(HostilePictures, GifDecodesOnlyWhatIsUsedAndNoMoreThanOnePictureHolds) {
    // Five images of 16 megapixels: all of them together are more than a picture may hold.
    const std::string bytes = gifOfImages(5, 4096, 4096);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const GifDecoder all(data, bytes.size());
    ASSERT_EQ(all.frames().size(), 5u);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(all.frames()[i].indexes.size(), size_t(4096) * 4096) << i;
        EXPECT_EQ(all.frames()[i].indexes[1], 1) << i;
    }
    EXPECT_TRUE(all.frames()[4].indexes.empty());
    EXPECT_NE(all.problem().find("image 5 is past the pixels"), std::string::npos) << all.problem();

    // What a picture uses: the first image only, the others not even kept.
    const GifDecoder first(data, bytes.size(), 1);
    ASSERT_EQ(first.frames().size(), 1u);
    EXPECT_EQ(first.controls().size(), 1u);
    EXPECT_EQ(first.frames()[0].indexes.size(), size_t(4096) * 4096);
    EXPECT_TRUE(first.problem().empty()) << first.problem();

    TempDir dir("cvn-hostile-gif");
    const std::string path = dir.file("five.gif");
    writeAll(path, bytes);
    Picture p;
    p.loadFile(path);
    ASSERT_EQ(p.width, 4096);
    EXPECT_EQ(pixel(p, 1, 0)[0], 0xFF);
    EXPECT_EQ(pixel(p, 2, 0)[0], 0);
    // Five images' worth of indexes (80 MiB) and the picture (64 MiB) were 144 MiB
    // before; now the one image and the picture, less than 112 MiB touched at once.
    EXPECT_LT(peakGrowthMiB([&] {
                  Picture q;
                  q.loadFile(path);
              }),
              touchedMiB(112));

    // The same bytes after another signature are no GIF.
    const std::string other = "PNG" + bytes.substr(3);
    const GifDecoder refused(reinterpret_cast<const uint8_t*>(other.data()), other.size());
    EXPECT_FALSE(refused.hasScreen());
    EXPECT_TRUE(refused.frames().empty());
}
