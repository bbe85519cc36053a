// Controller screen reports: cover chunks, overview waveform and cue list.
#include <gtest/gtest.h>

#include "common/Files.h"
#include "controllers/ControllerScreens.h"
#include "controllers/HIDDevice.h"
#include "tests/support/TestSupport.h"
#include "video/Picture.h"

using namespace corvane;

namespace {

using Bytes = std::vector<uint8_t>;

// The device is never opened: its report writer is replaced by one that stores a copy of each
// report and returns true, so the send functions run to the end and their output can be read in
// order. The lambda keeps the address of this object, so a Capture must not be copied or moved.
struct Capture {
    Capture() : device(nullptr) {
        device.type = kControllerHid;
        device.writeOutputReport = [this](const Bytes& r) {
            reports.push_back(r);
            return true;
        };
    }
    // The picture data of every chunk, joined.
    std::string pictureData() const {
        // Bytes 0 to 6 of a report are header, which leaves 58 of the 65 bytes for picture data. A
        // report shorter than 7 bytes would make this range invalid.
        std::string data;
        for (const Bytes& r : reports) data.append(r.begin() + 7, r.end());
        return data;
    }
    HIDDevice device;
    std::vector<Bytes> reports;
};

}  // namespace

TEST(ControllerScreens, PictureChunks) {
    Capture c;
    // The pattern repeats every 256 bytes, which is no multiple of the 58-byte chunk, so a lost or
    // swapped chunk changes the joined data.
    std::string jpeg(3000, '\0');
    for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = char(i * 7);
    sendPictureReports(&c.device, jpeg);
    ASSERT_EQ(c.reports.size(), 52u);  // ceil(3002 / 58)
    for (size_t j = 0; j < c.reports.size(); ++j) {
        const Bytes& r = c.reports[j];
        ASSERT_EQ(r.size(), 65u);
        EXPECT_EQ(r[1], 0x12);
        EXPECT_EQ(r[2], 0x30);
        // Chunk numbers start at 1, and each report also carries the total, here 52.
        EXPECT_EQ(r[5], j + 1);
        EXPECT_EQ(r[6], 52);
    }
    // The data starts with the JPEG length, low byte first: 3000 is 0x0BB8. The two length bytes
    // do not count themselves, though they do take room in the first chunk.
    EXPECT_EQ(c.reports[0][7], 0xB8);
    EXPECT_EQ(c.reports[0][8], 0x0B);
    const std::string data = c.pictureData();
    EXPECT_EQ(data.substr(2, 3000), jpeg);
    // 3002 - 51 x 58 = 44 bytes in the last chunk; the rest of that report is zero.
    EXPECT_EQ(data.substr(3002), std::string(58 - 44, '\0'));

    // Too long for 255 single-byte chunk numbers, or nothing: the empty picture chunk.
    for (const std::string& refused : {std::string(kMaxPictureBytes + 1, 'x'), std::string()}) {
        c.reports.clear();
        sendPictureReports(&c.device, refused);
        ASSERT_EQ(c.reports.size(), 1u);
        // The empty picture is still chunk 1 of 1, with a length of zero and no data.
        Bytes empty(65, 0);
        empty[1] = 0x12;
        empty[2] = 0x30;
        empty[5] = 1;
        empty[6] = 1;
        EXPECT_EQ(c.reports[0], empty);
    }
    c.reports.clear();
    // 255 chunks of 58 bytes hold 14790 bytes, two of which are the length.
    sendPictureReports(&c.device, std::string(kMaxPictureBytes, 'x'));
    EXPECT_EQ(c.reports.size(), 255u) << "the longest JPEG that fits";
}

// Needs a shell with djpeg and head on the path, since an outside decoder judges the reassembled
// file.
TEST(ControllerScreens, EncodedCoverReassemblesIntoAJpegDjpegReads) {
    Picture picture(80, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            uint8_t* p = picture.row(y) + x * 4;
            p[0] = uint8_t(x * 3);
            p[1] = uint8_t(y * 4);
            p[2] = uint8_t((x * y) & 0xFF);
            p[3] = 255;
        }
    std::vector<uint8_t> buffer(16000);
    JpegOutputBuffer out;
    // The length goes in as the room in the buffer and comes back as the size of the JPEG.
    out.length = int32_t(buffer.size());
    ASSERT_TRUE(picture.saveJpegToMemory(out, buffer.data()));
    Capture c;
    sendPictureReports(&c.device, std::string(buffer.begin(), buffer.begin() + out.length));
    const std::string data = c.pictureData();
    // The casts matter where char is signed: a byte such as 0xB8 would otherwise turn negative and
    // spoil the sum.
    const size_t n = uint8_t(data[0]) | size_t(uint8_t(data[1])) << 8;
    ASSERT_EQ(n, size_t(out.length));
    testsupport::TempDir dir;
    // Taking exactly n bytes drops the length in front and the zero padding behind.
    ASSERT_TRUE(writeFileAtomic(dir.file("cover.jpg"), data.substr(2, n)));
    int status = -1;
    const std::string header = testsupport::runCommand(
        "djpeg -pnm '" + dir.file("cover.jpg") + "' | head -c 20", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(header.substr(0, 9), "P6\n80 60\n");
}

TEST(ControllerScreens, WaveformBarsAndChunks) {
    const std::vector<float> points{0.0f, 0.5f, 1.0f, 0.25f};
    struct Case {
        int bars, levels, base;
        size_t chunks;
        // Levels of the four quarters: 1, trunc(0.5 (L - 0.5) + 1), L, trunc(0.25 (L - 0.5) + 1).
        uint8_t quarters[4];
    } cases[] = {
        {400, 26, 2, 7, {1 * 8 + 2, 13 * 8 + 2, 210, 7 * 8 + 2}},
        {100, 15, 0, 2, {1 * 8, 8 * 8, 120, 4 * 8}},
    };
    // A bar's byte is its level times 8 plus the base: with 26 levels, 0.5 gives trunc(13.75) =
    // 13, so 13 x 8 + 2 = 106.
    for (const Case& k : cases) {
        const Bytes data = buildWaveformData(points, 1.0, k.bars, k.levels, k.base);
        ASSERT_EQ(data.size(), size_t(k.bars + 1));
        EXPECT_EQ(data[0], 0x80);
        for (int i = 0; i < k.bars; ++i)
            ASSERT_EQ(data[size_t(i + 1)], k.quarters[i * 4 / k.bars]) << "bar " << i;
        Capture c;
        sendWaveformReports(&c.device, data);
        ASSERT_EQ(c.reports.size(), k.chunks);
        Bytes joined;
        for (size_t i = 0; i < k.chunks; ++i) {
            const Bytes& r = c.reports[i];
            EXPECT_EQ(r[1], 0x13);
            EXPECT_EQ(r[2], 0x20);
            // One byte holds both numbers, the chunk in the high half and the count in the low
            // half: the first of 7 is 0x17. The count therefore has to stay below 16.
            EXPECT_EQ(r[3], (i + 1) * 16 + k.chunks);
            joined.insert(joined.end(), r.begin() + 5, r.end());
        }
        EXPECT_TRUE(std::equal(data.begin(), data.end(), joined.begin()));
        EXPECT_TRUE(std::all_of(joined.begin() + long(data.size()), joined.end(),
                                [](uint8_t b) { return b == 0; }));
    }
    // A silent or unanalysed track: every bar at level 1.
    for (const auto& [pts, largest] :
         {std::pair{std::vector<float>{0, 0}, 0.0}, std::pair{std::vector<float>{}, 1.0}}) {
        // Covers a largest value of zero and a list without points, neither of which may lead to a
        // division by zero or a read past the end.
        const Bytes data = buildWaveformData(pts, largest, 100, 15, 0);
        EXPECT_TRUE(std::all_of(data.begin() + 1, data.end(), [](uint8_t b) { return b == 8; }));
    }
}

TEST(ControllerScreens, CueListListsEight) {
    Capture c;
    std::vector<double> starts;
    // Ten cues go in, two more than the report has room for.
    for (int i = 0; i < 10; ++i) starts.push_back(125430.0 + i * 61000);
    sendCueListReport(&c.device, starts, 5, 42, 17);
    ASSERT_EQ(c.reports.size(), 1u);
    const Bytes& r = c.reports[0];
    EXPECT_EQ(r[1], 0x14);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 0x11);
    EXPECT_EQ(r[5], 0x88);
    EXPECT_EQ((Bytes{r[6], r[7], r[8]}), (Bytes{5, 42, 17}));
    // 125430 ms: 2 min 5 s 43 hundredths; each next one 1 min 1 s later.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ((Bytes{r[size_t(9 + 3 * i)], r[size_t(10 + 3 * i)], r[size_t(11 + 3 * i)]}),
                  (Bytes{uint8_t(2 + i + (5 + i) / 60), uint8_t((5 + i) % 60), 43}))
            << i;
    // Eight entries of three bytes from byte 9 end at byte 32, so a ninth cue would show up here.
    EXPECT_TRUE(std::all_of(r.begin() + 33, r.end(), [](uint8_t b) { return b == 0; }));
}
