// Audio-CD tracks on a CUE/BIN image made by sox, against the image's bytes and the
// table of contents that cd-info reports; the CDDB id, CD-Text and CDDB reply parsing.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"

#include "DecoderTestUtil.h"
#include "utils/modules/AudioDecoder/CdDiscInfo.h"
#include "utils/modules/AudioDecoder/CdTrackPath.h"
#include "platform/cdrom/CdromDevice.h"

namespace {

struct Image {
    TempFolder dir;
    std::string cue, bin;
    std::vector<int> starts;  // absolute frames, as cd-info lists them
    int leadout = 0;

    bool make() {
        cue = dir.file("disc.cue");
        bin = dir.file("disc.bin");
        if (!runTool(std::string(CVN_SOURCE_DIR) + "/tests/fixtures/decoder_make_cd_image.sh " +
                     shellQuote(dir.path())))
            return false;
        std::string listing = dir.file("cd-info.txt");
        if (!runTool("cd-info --no-device-info --no-cddb --cue-file " + shellQuote(cue) + " > " +
                     shellQuote(listing)))
            return false;
        std::string text(reinterpret_cast<const char*>(readBytes(listing).data()),
                         readBytes(listing).size());
        std::regex row(R"(^\s*(\d+): (\d\d):(\d\d):(\d\d)\s+\d+ (audio|data|leadout))");
        std::smatch m;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (!std::regex_search(line, m, row)) continue;
            int frames = (std::stoi(m[2]) * 60 + std::stoi(m[3])) * 75 + std::stoi(m[4]);
            if (m[5] == "leadout")
                leadout = frames;
            else
                starts.push_back(frames);
        }
        return starts.size() == 2 && leadout > 0;
    }
    // Sample frames of a track, from cd-info's table (absolute frames include 150).
    std::vector<int16_t> trackPcm(int track) const {
        std::vector<uint8_t> bytes = readBytes(bin);
        size_t from = size_t(starts[track - 1] - 150) * 2352;
        size_t to = size_t((track < 2 ? starts[track] : leadout) - 150) * 2352;
        std::vector<int16_t> pcm((to - from) / 2);
        std::memcpy(pcm.data(), bytes.data() + from, to - from);
        return pcm;
    }
};

TEST(CdAudio, TracksOfCueImagePlayAndSeek) {
    Image image;
    ASSERT_TRUE(image.make());
    for (int track : {1, 2}) {
        SCOPED_TRACE(track);
        std::vector<int16_t> want = image.trackPcm(track);
        AudioDecoder d;
        ASSERT_EQ(d.open(makeCdTrackPath(image.cue, track), false), 0);
        EXPECT_EQ(d.getKind(), kDecoderCdAudio);
        EXPECT_EQ(d.getChannels(), 2);
        EXPECT_EQ(d.getSampleRate(), 44100.0f);
        std::vector<float> floats(4096);
        EXPECT_EQ(d.readFloat(floats.data()), 0);
        EXPECT_EQ(d.getLength(), want.size() / 2);
        std::vector<int16_t> got = decodeAll(d);
        EXPECT_EQ(got, want);
        // Frame 600 is 12 frames into the track's second sector.
        d.seek(600);
        std::vector<uint8_t> buffer(d.readRoom(4608));
        ASSERT_EQ(d.read(buffer.data(), 4608), 2048);
        EXPECT_EQ(std::memcmp(buffer.data(), want.data() + 1200, 2048), 0);
        EXPECT_EQ(checkRandomSeeks(d, want, 2, 11, 0, 0, 50), 0);
    }
}

// Two tracks open at once: reads go through the 10-second read-ahead store.
TEST(CdAudio, TwoOpenTracksReadAhead) {
    Image image;
    ASSERT_TRUE(image.make());
    AudioDecoder a, b;
    ASSERT_EQ(a.open(makeCdTrackPath(image.cue, 1), false), 0);
    ASSERT_EQ(b.open(makeCdTrackPath(image.cue, 2), false), 0);
    EXPECT_EQ(decodeAll(b), image.trackPcm(2));
    a.seek(44100);
    std::vector<int16_t> want = image.trackPcm(1);
    std::vector<int16_t> got = decodeFrames(a, 44100);
    ASSERT_GE(got.size(), size_t(88200));
    EXPECT_EQ(maxDifference(got, want, 88200), 0);
}

TEST(CdAudio, DiscIdMatchesCddbOfCdInfoTable) {
    Image image;
    ASSERT_TRUE(image.make());
    // The CDDB id worked out from cd-info's table: digit sums of the start seconds,
    // playing time in seconds, track count.
    int checksum = 0;
    for (int start : image.starts)
        for (int s = start / 75; s > 0; s /= 10) checksum += s % 10;
    char expect[16];
    std::snprintf(expect, sizeof expect, "%02x%04x%02x", checksum % 255,
                  image.leadout / 75 - image.starts[0] / 75, 2);
    std::string id;
    std::vector<CdTrackTime> table;
    EXPECT_EQ(computeCddbDiscId(image.cue, id, &table), 2);
    EXPECT_EQ(id, expect);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1].start, image.starts[1]);
    EXPECT_EQ(table[1].minute * 4500 + table[1].second * 75 + table[1].frame, image.starts[1]);
    EXPECT_EQ(table[2].minute * 4500 + table[2].second * 75 + table[2].frame, image.leadout);
    // A track path names the same disc.
    std::string again;
    EXPECT_EQ(computeCddbDiscId(makeCdTrackPath(image.cue, 2), again), 2);
    EXPECT_EQ(again, id);
    EXPECT_EQ(computeCddbDiscId(image.dir.file("none.cue"), again), -1);
}

TEST(CdAudio, BadTrackPathsAndFailingReads) {
    Image image;
    ASSERT_TRUE(image.make());
    for (const std::string& path : std::vector<std::string>{
             makeCdTrackPath(image.cue, 0), makeCdTrackPath(image.cue, 3),
             "cdda:" + image.cue + "/Trackx1.cda", std::string("cdda:/Track01.cda"),
             image.dir.file("Track01.cda")}) {
        SCOPED_TRACE(path);
        AudioDecoder::Format format;
        EXPECT_LT(makeCdAudioBackend()->open(path, false, format), 0);
    }
    // The image loses its second half while track 2 is open: failed reads give 0
    // until the sixth, which ends the track.
    AudioDecoder d;
    ASSERT_EQ(d.open(makeCdTrackPath(image.cue, 2), false), 0);
    ASSERT_EQ(truncate(image.bin.c_str(), 375 * 2352), 0);
    std::vector<uint8_t> buffer(d.readRoom(4608));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.read(buffer.data(), 4608), 0) << i;
    EXPECT_EQ(d.read(buffer.data(), 4608), -1);
}

TEST(CdDiscInfo, CddbIdArithmetic) {
    // Tracks at 0:02 and 3:30, lead-out at 7:00: checksum 2 + (2+1+0) = 5, 418 s.
    EXPECT_EQ(cddbDiscIdFromStarts({2 * 75, 210 * 75}, 420 * 75), "0501a202");
}

// Builds raw CD-Text: a 4-byte header and the packs (type, track, sequence, flags and
// character position, 12 text bytes, 2 CRC bytes).
std::vector<uint8_t> cdText(
    std::initializer_list<std::tuple<uint8_t, uint8_t, uint8_t, std::string>> packs) {
    std::vector<uint8_t> out = {0, 0, 0, 0};
    uint8_t seq = 0;
    for (const auto& [type, track, position, text] : packs) {
        uint8_t pack[18] = {type, track, seq++, position};
        std::memcpy(pack + 4, text.data(), std::min<size_t>(12, text.size()));
        out.insert(out.end(), pack, pack + 18);
    }
    size_t length = out.size() - 2;
    out[0] = uint8_t(length >> 8);
    out[1] = uint8_t(length);
    return out;
}

TEST(CdDiscInfo, CdTextPacks) {
    using namespace std::string_literals;
    std::vector<uint8_t> data = cdText({
        {0x80, 0, 0, "Album\0\0\0\0\0\0\0"s},
        {0x80, 1, 0, "Song One Lon"s},          // track 1's title over two packs:
        {0x80, 1, 12, "g Title\0Song"s},        // continued at character 12, then track 2's
        {0x80, 2, 4, " Two\0\0\0\0\0\0\0\0"s},  // continued at character 4
        {0x81, 0, 0, "Band\0\0\0\0\0\0\0\0"s},  // album performer only
        {0x87, 0, 0, "Pop\0\0\0\0\0\0\0\0\0"s},
        {0x8E, 1, 0, "ISRC12345678"s},  // other pack types are ignored
    });
    CdTextFields one, two;
    parseCdText(data.data(), data.size(), 1, one);
    parseCdText(data.data(), data.size(), 2, two);
    EXPECT_EQ(one.albumTitle, "Album");
    EXPECT_EQ(one.title, "Song One Long Title");
    EXPECT_EQ(one.performer, "Band");  // taken from the album
    EXPECT_EQ(one.genre, "Pop");
    EXPECT_EQ(two.title, "Song Two");
    // 8-bit CD-Text is Windows-1252.
    std::vector<uint8_t> accents = cdText({{0x80, 1, 0, "Caf\xE9\0\0\0\0\0\0\0\0"s}});
    CdTextFields c;
    parseCdText(accents.data(), accents.size(), 1, c);
    EXPECT_EQ(c.title, "Caf\xC3\xA9");
    // Truncated data reads no pack past its end.
    parseCdText(data.data(), 30, 1, c);
}

TEST(CdDiscInfo, CddbReplyFields) {
    struct Case {
        const char* discArtist;
        const char* trackTitle;
        const char* performer;
        const char* title;
    } cases[] = {
        {"Band", "Song", "Band", "Song"},  {"Various", "A - B", "A", "B"},
        {"various", "A - B", "", "A - B"},  // only the exact "Various" splits at " - "
        {"Various", "A/B", "A", "B"},      {"Band", "X / Y", "X", "Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trackTitle);
        std::string reply =
            "DISCID=0501a202\r\nDTITLE=" + std::string(c.discArtist) +
            " / Album\r\nDYEAR=1999\r\nDGENRE=Rock \r\nTTITLE0=Other\r\nTTITLE9=" + c.trackTitle +
            "\r\nEXTD=\r\n";
        CddbTrackFields f;
        ASSERT_TRUE(parseCddbReply(reply, 10, f));  // TTITLE9 is Track10.cda
        EXPECT_EQ(f.performer, c.performer);
        EXPECT_EQ(f.title, c.title);
        EXPECT_EQ(f.album, "Album");
        EXPECT_EQ(f.genre, "Rock");
        EXPECT_EQ(f.year, "1999");
        EXPECT_EQ(f.trackNumber, "10");
    }
    CddbTrackFields f;
    EXPECT_TRUE(parseCddbReply("DTITLE=X / Y\nTTITLE0=First\n", 1, f));  // LF alone too
    EXPECT_EQ(f.title, "First");
    EXPECT_FALSE(parseCddbReply("DTITLE=X / Y\r\nTTITLE0\r\n", 1, f));
}

TEST(CdDiscInfo, CachedReplyAndMissingCdText) {
    Image image;
    ASSERT_TRUE(image.make());
    TempFolder cache;
    setCddbCacheFolder(cache.path());
    std::string id;
    ASSERT_EQ(computeCddbDiscId(image.cue, id), 2);
    writeBytes(
        cache.file(id + "_2.txt"),
        std::vector<uint8_t>({'D', 'T', 'I', 'T', 'L', 'E', '=', 'A', ' ', '/', ' ', 'B', '\n',
                              'T', 'T', 'I', 'T', 'L', 'E', '1', '=', 'T', 'w', 'o', '\n'}));
    CddbTrackFields f;
    EXPECT_TRUE(readCddbCacheFields(makeCdTrackPath(image.cue, 2), f));
    EXPECT_EQ(f.title, "Two");
    EXPECT_EQ(f.performer, "A");
    EXPECT_FALSE(readCddbCacheFields(makeCdTrackPath(image.cue, 1), f));
    // An image's CUE texts come packed as a drive gives them, and are cached once.
    CdTextFields t;
    EXPECT_TRUE(readCdTextFields(makeCdTrackPath(image.cue, 1), t));
    EXPECT_EQ(t.title, "Sine 440");
    EXPECT_EQ(t.performer, "Test Performer");
    EXPECT_EQ(t.albumTitle, "Test Album");
    EXPECT_GT(readBytes(cache.file(id + "_2.toc")).size(), 4u);
    CdTextFields again;
    EXPECT_TRUE(readCdTextFields(makeCdTrackPath(image.cue, 2), again));
    EXPECT_EQ(again.title, "Sine 880");
    setCddbCacheFolder("");
}

}  // namespace

namespace {

// A drive that fails on cue: the n-th open (from 1) finds no drive, the n-th table of
// contents read fails, the first CD-Text reads fail.
struct CdScript {
    int opens = 0, noDriveAtOpen = 0;
    int tocReads = 0, tocFailsAt = 0;
    int textReads = 0, textFailures = 0;
} script;

class ScriptedCd : public CdromDevice {
public:
    bool readToc(CdToc& toc) override {
        if (++script.tocReads == script.tocFailsAt) return false;
        toc.firstTrack = 1;
        toc.lastTrack = 2;
        toc.tracks = {{1, 0, true}, {2, 15000, true}, {0xAA, 30000, false}};
        return true;
    }
    bool readAudioSectors(void*, int32_t, uint32_t) override { return false; }
    bool readCdTextRaw(std::vector<uint8_t>& data) override {
        if (++script.textReads <= script.textFailures) return false;
        // Header (length of what follows the length field), then one title pack of track 1.
        data = {0, 20, 0, 0, 0x80, 1, 0, 0, 'S', 'o', 'n', 'g', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        return true;
    }
};

std::unique_ptr<CdromDevice> openScripted(const std::string&) {
    if (++script.opens == script.noDriveAtOpen) return nullptr;
    return std::make_unique<ScriptedCd>();
}

}  // namespace

// Only a disc whose CD-Text header fails three reads is recorded as having none; a
// missing drive or an unreadable table of contents records nothing, so the disc is asked
// again next time.
TEST(CdDiscInfo, OnlyThreeFailedCdTextReadsMarkTheDisc) {
    struct Case {
        const char* why;
        CdScript script;
        bool read;
        bool marked;
    } cases[] = {
        {"no drive when the CD-Text is asked for", {0, 2, 0, 0, 0, 0}, false, false},
        {"the table of contents does not read", {0, 0, 0, 2, 0, 0}, false, false},
        {"the first CD-Text read fails", {0, 0, 0, 0, 0, 1}, true, false},
        {"two fail", {0, 0, 0, 0, 0, 2}, true, false},
        {"all three fail", {0, 0, 0, 0, 0, 3}, false, true},
    };
    const CdromDevice::Opener previous = CdromDevice::setOpener(openScripted);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempFolder cache;
        setCddbCacheFolder(cache.path());
        script = c.script;
        std::string id;
        ASSERT_EQ(computeCddbDiscId("/dev/scripted", id), 2);
        const std::string marker = cache.file(id + "_2.toc");
        CdTextFields fields;
        EXPECT_EQ(readCdTextFields(makeCdTrackPath("/dev/scripted", 1), fields), c.read);
        EXPECT_EQ(fields.title, c.read ? "Song" : "");
        const bool cached = std::ifstream(marker).good();
        EXPECT_EQ(cached && readBytes(marker).empty(), c.marked);
        if (c.marked) {  // asked once: the next read does not touch the drive's CD-Text
            const int reads = script.textReads;
            EXPECT_FALSE(readCdTextFields(makeCdTrackPath("/dev/scripted", 1), fields));
            EXPECT_EQ(script.textReads, reads);
        }
    }
    setCddbCacheFolder("");
    CdromDevice::setOpener(previous);
}
