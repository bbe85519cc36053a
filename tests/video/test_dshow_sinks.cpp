// The graph's sinks: the texture renderer's conversions and media types, the audio sink's
// formats, its hand-over to the engine and its pacing, and the position clock.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "DrawTestUtil.h"
#include "tests/support/TestSupport.h"
#include "video/DirectShowSinks.h"
#include "video/Picture.h"
#include "video/VideoPlayer.h"

using namespace dshow;

namespace {

MediaType videoType(SubType sub, int w, int h, FormatType f = FormatType::VideoInfo) {
    MediaType mt;
    mt.majortype = MajorType::Video;
    mt.subtype = sub;
    mt.formattype = f;
    mt.video.bmiHeader.width = w;
    mt.video.bmiHeader.height = h;
    return mt;
}

MediaType audioType(int channels, int rate, int bits, int tag = kWaveFormatPcm) {
    MediaType mt;
    mt.majortype = MajorType::Audio;
    mt.subtype = SubType::PCM;
    mt.formattype = FormatType::WaveFormatEx;
    // The last field is the block size in bytes: 2 channels of 16 bits give 4, one channel gives
    // 2.
    mt.wave = {tag, channels, rate, bits, channels * bits / 8};
    return mt;
}

// Reads the pixel with memcpy, so the byte buffer needs no particular alignment. On a
// little-endian machine the bytes B, G, R, A come out as 0xAARRGGBB, the form the expected values
// use.
uint32_t texel(const std::vector<uint8_t>& d, int pitch, int x, int y) {
    uint32_t v;
    std::memcpy(&v, d.data() + y * pitch + x * 4, 4);
    return v;
}

}  // namespace

TEST(TextureConversion, Rgb24RowsOfOddWidthComeOutUpright) {
    // Width 322: 80 groups of four and 2 single pixels a row; pitch 968 (966 rounded up).
    const int w = 322, h = 3, pitch = (3 * w + 3) & ~3;
    ASSERT_EQ(pitch, 968);
    // The filler 0xEE stays in the two padding bytes of each row, so a conversion that ran on into
    // them would give visibly wrong colours.
    std::vector<uint8_t> src(size_t(pitch) * h, 0xEE);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = src.data() + row * pitch + x * 3;
            // The column needs two bytes because it passes 255: x = 321 is stored as blue 0x41 and
            // green 1. Red carries the row, so each pixel names its own place in the source.
            p[0] = uint8_t(x), p[1] = uint8_t(x >> 8), p[2] = uint8_t(row);  // B G R
        }
    std::vector<uint8_t> dst(size_t(w) * 4 * h, 0);
    ASSERT_TRUE(sinks::convertFrame(src.data(), pitch, SubType::RGB24, w, h, dst.data(), w * 4,
                                    sinks::kFormatA8R8G8B8));
    for (int y = 0; y < h; ++y)
        for (int x : {0, 3, 4, 319, 320, 321}) {
            // The source's last row is the picture's top row.
            const uint32_t want = 0xFF000000u | uint32_t(h - 1 - y) << 16 | uint32_t(x >> 8) << 8 |
                                  uint32_t(x & 0xFF);
            EXPECT_EQ(texel(dst, w * 4, x, y), want) << x << "," << y;
        }
}

TEST(TextureConversion, Rgb32RowsAreCopiedBottomUp) {
    const int w = 3, h = 2;
    std::vector<uint8_t> src(w * 4 * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
    std::vector<uint8_t> dst(src.size());
    ASSERT_TRUE(sinks::convertFrame(src.data(), w * 4, SubType::RGB32, w, h, dst.data(), w * 4,
                                    sinks::kFormatX8R8G8B8));
    // A row is 3 x 4 = 12 bytes. The second source row must land first and the first one second,
    // with the order inside each row unchanged.
    EXPECT_TRUE(std::equal(src.begin() + 12, src.end(), dst.begin()));  // alpha as delivered
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + 12, dst.begin() + 12));
}

TEST(TextureConversion, Yuy2BlackWhiteAndFfmpegFrame) {
    struct Case {
        uint8_t y, u, v;
        uint32_t want;
    };
    // 16 and 235 are the ends of the video luma range and 128 is neutral chroma, so the results
    // must be exact black and white with full alpha, not dark and light grey.
    for (const Case& c : {Case{16, 128, 128, 0xFF000000u}, Case{235, 128, 128, 0xFFFFFFFFu}}) {
        // Four bytes make two pixels: each has its own luma, and both share the one U and V pair.
        // That is why both texels are checked below.
        const uint8_t src[4] = {c.y, c.u, c.y, c.v};
        std::vector<uint8_t> dst(8);
        sinks::convertFrame(src, 4, SubType::YUY2, 2, 1, dst.data(), 8, sinks::kFormatA8R8G8B8);
        EXPECT_EQ(texel(dst, 8, 0, 0), c.want);
        EXPECT_EQ(texel(dst, 8, 1, 0), c.want);
    }
    // A whole frame made by ffmpeg, against ffmpeg's own conversion to BGRA (its tables
    // round differently from the integer formula by up to 3).
    testsupport::TempDir dir("cvn-yuy2");
    const std::string yuyv = dir.file("f.yuyv"), bgra = dir.file("f.bgra");
    int status = 0;
    // The second command reads the file the first one wrote, so ffmpeg and convertFrame start from
    // the same bytes and only the colour conversion can differ. The && passes a failure of either
    // one on to status.
    testsupport::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48 -frames:v 1 "
                            "-pix_fmt yuyv422 -f rawvideo " + yuyv + " && ffmpeg -v error -y "
                            "-f rawvideo -pix_fmt yuyv422 -s 64x48 -i " + yuyv +
                                " -pix_fmt bgra -f rawvideo " + bgra,
                            &status);
    ASSERT_EQ(status, 0);
    std::ifstream a(yuyv, std::ios::binary), b(bgra, std::ios::binary);
    std::vector<uint8_t> src((std::istreambuf_iterator<char>(a)), {});
    std::vector<uint8_t> want((std::istreambuf_iterator<char>(b)), {});
    // The sizes are checked before converting, since convertFrame gets bare pointers and a short
    // file would be read past its end.
    ASSERT_EQ(src.size(), 64u * 48 * 2);
    ASSERT_EQ(want.size(), 64u * 48 * 4);
    std::vector<uint8_t> dst(want.size());
    // The pitches are 64 x 2 = 128 and 64 x 4 = 256 bytes. The result is compared with ffmpeg's
    // top-down rows as it stands, so YUY2 rows must keep their order, unlike the RGB rows above.
    sinks::convertFrame(src.data(), 128, SubType::YUY2, 64, 48, dst.data(), 256,
                        sinks::kFormatA8R8G8B8);
    int worst = 0;
    // The bytes are promoted to int before the subtraction, so a negative difference does not wrap
    // round.
    for (size_t i = 0; i < dst.size(); ++i) worst = std::max(worst, std::abs(dst[i] - want[i]));
    EXPECT_LE(worst, 3);
}

TEST(TextureConversion, A1R5G5B5PacksRgb24AndIgnoresYuy2) {
    const uint8_t src[6] = {0xFF, 0x00, 0x80, 0x08, 0x10, 0xF8};  // B G R, B G R
    uint16_t dst[2] = {0, 0};
    ASSERT_TRUE(sinks::convertFrame(src, 6, SubType::RGB24, 2, 1, reinterpret_cast<uint8_t*>(dst),
                                    4, sinks::kFormatA1R5G5B5));
    // Each channel keeps its upper five bits and bit 15 is the alpha. Red 0x80 becomes 16 and blue
    // 0xFF becomes 31, which gives 0xC01F; the second pixel gives 0xFC41.
    EXPECT_EQ(dst[0], 0x8000 | (0x80 >> 3) << 10 | 0 << 5 | 0x1F);
    EXPECT_EQ(dst[1], 0x8000 | (0xF8 >> 3) << 10 | (0x10 >> 3) << 5 | (0x08 >> 3));
    // A YUY2 sample holds two bytes a pixel: reading three would run past its end.
    const int w = 16, h = 4;
    std::vector<uint8_t> yuy2(size_t(w) * 2 * h, 0x80);
    // The output starts with a pattern instead of zeros, so even a write of black would be
    // noticed. The source holds 128 bytes, while three bytes a pixel would need 192.
    std::vector<uint8_t> out(size_t(w) * 2 * h, 0xAB);
    EXPECT_FALSE(sinks::convertFrame(yuy2.data(), w * 2, SubType::YUY2, w, h, out.data(), w * 2,
                                     sinks::kFormatA1R5G5B5));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xAB; }));
}

TEST(TextureRenderer, CheckMediaTypeAnswers) {
    // Starts as a failure, so the S_OK below must have been set by the constructor.
    HRESULT hr = E_FAIL;
    CTextureRenderer r(&hr);
    EXPECT_EQ(hr, S_OK);
    struct Case {
        MediaType mt;
        HRESULT want;
    };
    MediaType audio = audioType(2, 44100, 16);
    MediaType noFormat = videoType(SubType::RGB24, 4, 4, FormatType::None);
    // The same unsupported subtype gives different answers: E_FAIL with a VideoInfo format and
    // E_INVALIDARG with VideoInfo2. A change to the order of the checks in CheckMediaType can show
    // up here.
    const Case cases[] = {
        {videoType(SubType::RGB24, 4, 4), S_OK},
        {videoType(SubType::RGB32, 4, 4, FormatType::VideoInfo2), S_OK},
        {videoType(SubType::YUY2, 4, 4), S_OK},
        {videoType(SubType::RGB565, 4, 4), E_FAIL},
        {videoType(SubType::RGB565, 4, 4, FormatType::VideoInfo2), E_INVALIDARG},
        {noFormat, E_INVALIDARG},
        {audio, E_INVALIDARG},
    };
    for (const Case& c : cases) EXPECT_EQ(r.CheckMediaType(&c.mt), c.want);
    EXPECT_EQ(r.CheckMediaType(nullptr), E_POINTER);
}

TEST(TextureRenderer, TextureKeptForSameSizeAndRenewedForNew) {
    // Declared before the renderer, which gets only a bare pointer to it. Locals are destroyed in
    // reverse order, so the device outlives the renderer.
    auto device = drawtest::referenceDevice();
    HRESULT hr;
    CTextureRenderer r(&hr);
    r.setDevice(device.get());
    MediaType small = videoType(SubType::RGB24, 6, 4);
    ASSERT_EQ(r.SetMediaType(&small), S_OK);
    // Six pixels of three bytes are 18, rounded up to a multiple of four.
    EXPECT_EQ(r.getSourcePitch(), 20);
    Picture* first = r.getPicture();
    // Kept only to compare addresses later; ownership stays with the picture.
    gfx::Texture* firstTexture = first->texture.get();
    ASSERT_NE(firstTexture, nullptr);
    EXPECT_FALSE(first->dirty);
    EXPECT_EQ(first->textureWidth, 6.f);
    MediaType same = videoType(SubType::YUY2, 6, -4);  // top-down sizes alike
    ASSERT_EQ(r.SetMediaType(&same), S_OK);
    EXPECT_EQ(r.getPicture(), first);
    EXPECT_EQ(r.getPicture()->texture.get(), firstTexture);
    // The pitch must follow the new subtype, 6 x 2 = 12, even though the texture is kept.
    EXPECT_EQ(r.getSourcePitch(), 12);
    MediaType bigger = videoType(SubType::RGB32, 8, 4, FormatType::VideoInfo2);
    bigger.video.pictureAspectX = 4, bigger.video.pictureAspectY = 1;
    ASSERT_EQ(r.SetMediaType(&bigger), S_OK);
    EXPECT_EQ(r.getPicture()->width, 8);
    EXPECT_DOUBLE_EQ(r.getPixelAspect(), 2.0);  // 4:1 shown on 8 x 4 pixels

    // A frame into the texture: RGB32 rows bottom-up.
    std::vector<uint8_t> frame(8 * 4 * 4, 0);
    // Row 3 starts at byte 3 x 32 = 96, and offset 2 within a pixel is red. As the rows are stored
    // bottom-up, this last row must show up at the top of the texture.
    for (int x = 0; x < 8; ++x) frame[size_t(3 * 32 + x * 4 + 2)] = 0xFF;  // last row red
    MediaSample s;
    s.data = frame.data();
    s.length = long(frame.size());
    ASSERT_EQ(r.DoRenderSample(&s), S_OK);
    EXPECT_EQ(r.getFrameCount(), 1);
    void* bits;
    int pitch;
    ASSERT_TRUE(r.getPicture()->texture->lock(&bits, &pitch));
    uint32_t top, bottom;
    std::memcpy(&top, bits, 4);
    // Uses the pitch returned by lock, because a texture row may be longer than its 32 bytes of
    // pixels.
    std::memcpy(&bottom, static_cast<uint8_t*>(bits) + 3 * pitch, 4);
    r.getPicture()->texture->unlock();
    // The alpha byte is masked out: the frame delivers zero there, and only the colour matters
    // here.
    EXPECT_EQ(top & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(bottom & 0xFFFFFF, 0u);
    EXPECT_EQ(r.DoRenderSample(nullptr), E_POINTER);
}

TEST(TextureRenderer, TextureFormatsOfTheDevice) {
    auto device = drawtest::referenceDevice();
    HRESULT hr;
    // A format the renderer cannot fill refuses the media type.
    CTextureRenderer odd(&hr);
    odd.setDevice(device.get());
    // The format has to be reported before SetMediaType, since that call is the one that accepts
    // or refuses it.
    odd.setReportedFormat(23);  // R5G6B5
    MediaType mt = videoType(SubType::YUY2, 8, 2);
    EXPECT_EQ(odd.SetMediaType(&mt), VFW_E_TYPE_NOT_ACCEPTED);
    // A 16-bit texture takes RGB24 only: a YUY2 sample (two bytes a pixel) writes nothing.
    CTextureRenderer r(&hr);
    r.setDevice(device.get());
    r.setReportedFormat(sinks::kFormatA1R5G5B5);
    ASSERT_EQ(r.SetMediaType(&mt), S_OK);
    std::vector<uint8_t> sample(8 * 2 * 2, 0x80);
    MediaSample s;
    s.data = sample.data();
    s.length = long(sample.size());
    void* bits;
    int pitch;
    ASSERT_TRUE(r.getPicture()->texture->lock(&bits, &pitch));
    // Fills both rows, including any padding, so that the check after rendering can cover every
    // byte of the texture.
    std::memset(bits, 0xAB, size_t(pitch) * 2);
    r.getPicture()->texture->unlock();
    // The sample still counts as handled: the renderer returns S_OK although the conversion writes
    // nothing.
    ASSERT_EQ(r.DoRenderSample(&s), S_OK);
    ASSERT_TRUE(r.getPicture()->texture->lock(&bits, &pitch));
    const auto* b = static_cast<const uint8_t*>(bits);
    EXPECT_TRUE(std::all_of(b, b + size_t(pitch) * 2, [](uint8_t v) { return v == 0xAB; }));
    r.getPicture()->texture->unlock();
}

TEST(AudioSink, AcceptsSixteenBitPcmOfOneOrTwoChannels) {
    HRESULT hr = E_FAIL;
    CAudioRendererDS sink(&hr);
    ASSERT_EQ(hr, S_OK);
    CBasePin* pin = sink.GetPin(0);
    ASSERT_NE(pin, nullptr);
    // The sink has a single input pin, so any other index must give null and not a second pin.
    EXPECT_EQ(sink.GetPin(1), nullptr);
    EXPECT_EQ(pin->name(), "AudioRendererDS Input Pin");
    MediaType noFormat = audioType(2, 44100, 16);
    noFormat.formattype = FormatType::None;
    struct Case {
        MediaType mt;
        HRESULT want;
    };
    // Each refused audio case differs from the accepted 44100 Hz stereo type in one respect, so a
    // wrong answer points to the check that failed.
    const Case cases[] = {
        {audioType(2, 44100, 16), S_OK},     {audioType(1, 48000, 16), S_OK},
        {audioType(2, 44100, 8), E_INVALIDARG}, {audioType(2, 44100, 24), E_INVALIDARG},
        {audioType(2, 44100, 32), E_INVALIDARG}, {audioType(6, 44100, 16), E_INVALIDARG},
        {audioType(2, 44100, 16, 3), E_INVALIDARG}, {noFormat, E_INVALIDARG},
        {videoType(SubType::RGB24, 4, 4), E_INVALIDARG},
    };
    for (const Case& c : cases) EXPECT_EQ(pin->CheckMediaType(&c.mt), c.want);
}

namespace {

// Couples an engine with the sample memory it plays from. The ring is declared first, so it exists
// before the engine is given its address and is freed only after the engine is gone.
struct Engine {
    std::vector<int16_t> ring;
    VideoPlayer engine{nullptr};
    // A frame takes two 16-bit values, one per channel, so 1000 frames need 2000 values.
    explicit Engine(uint32_t frames) : ring(size_t(frames) * 2) {
        engine.openStream(ring.data(), frames, 16, "", 0, 0);
    }
};

}  // namespace

TEST(AudioSink, FormatReachesTheEngine) {
    struct Case {
        int channels, rate;
        double wantRate;
        int wantChannels;
    };
    // An unknown rate (0) keeps the engine's rate; one channel makes the ring mono.
    for (const Case& c : {Case{2, 48000, 48000, 2}, Case{1, 22050, 22050, 1}, Case{2, 0, 44100, 2}}) {
        // A new engine for each case keeps a rate or channel count set by one case from passing
        // for the result of the next. The 44100 expected for rate 0 is therefore the engine's own
        // starting value.
        Engine e(1000);
        HRESULT hr;
        CAudioRendererDS sink(&hr);
        // The fields are filled in before setPlayer, because in this half of the test that call is
        // what hands the format to the engine.
        sink.channels = c.channels;
        sink.sampleRate = c.rate;
        sink.setPlayer(&e.engine);
        EXPECT_EQ(e.engine.getProperty(kPropSourceRate, 0), c.wantRate);
        EXPECT_EQ(e.engine.getChannels(), c.wantChannels);
    }
    // Through the pin: the connected format is copied and handed on.
    Engine e(1000);
    HRESULT hr;
    CAudioRendererDS sink(&hr);
    // Here the order is reversed: the player is known first, and connecting the pin must pass the
    // format on by itself.
    sink.setPlayer(&e.engine);
    MediaType mono = audioType(1, 32000, 16);
    ASSERT_EQ(sink.GetPin(0)->connectWith(mono), S_OK);
    EXPECT_EQ(sink.sampleRate, 32000);
    EXPECT_EQ(sink.blockAlign, 2);
    EXPECT_EQ(e.engine.getProperty(kPropSourceRate, 0), 32000);
    EXPECT_EQ(e.engine.getChannels(), 1);
}

TEST(AudioSink, ReceiveFillsTheRingAndPaces) {
    // Samples of 4410 stereo frames: 100 ms at 44100 Hz, paced 98 ms at pitch 1.
    const uint32_t ringFrames = 40000;
    std::vector<int16_t> block(4410 * 2);
    // The values run from -500 to 499, so neighbouring samples differ and data placed at a wrong
    // offset is noticed.
    for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t(i % 1000 - 500);
    MediaSample sample;
    sample.data = reinterpret_cast<const uint8_t*>(block.data());
    // The length counts bytes: 8820 values of two bytes are 17640.
    sample.length = long(block.size() * 2);

    struct Case {
        const char* name;
        bool playing;
        bool hungry;         // the position lies outside the ring (fill demand 1)
        int hungerAfter;     // 50-ms rounds after which the deck needs data (-1 never)
        double pitch;
        // The sleeps in milliseconds expected from one Receive call, in order.
        std::vector<int> want;
    };
    // While playing with a full ring, Receive waits in rounds of 50 ms, but for no more than 20 of
    // them, one second in all. Then it goes on to the usual pacing sleep.
    std::vector<int> twentyRounds(20, 50);
    std::vector<int> fullPlaying = twentyRounds;
    fullPlaying.push_back(98);
    // The pacing values fit the sample's playing time less 2 ms, halved when the deck is hungry:
    // 100 - 2 = 98, 98 / 2 = 49, and at pitch 2 100 / 2 - 2 = 48. Paused cases have no 50 ms
    // rounds, and hunger ends the rounds early.
    const Case cases[] = {
        {"full, playing", true, false, -1, 1, fullPlaying},
        {"full, paused", false, false, -1, 1, {98}},
        {"hungry, paused", false, true, -1, 1, {49}},
        {"full, playing, hungry after 3 rounds", true, false, 3, 1, {50, 50, 50, 49}},
        {"full, paused, pitch 2", false, false, -1, 2, {48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e(ringFrames);
        HRESULT hr;
        CAudioRendererDS sink(&hr);
        sink.setPlayer(&e.engine);
        ASSERT_EQ(sink.GetPin(0)->connectWith(audioType(2, 44100, 16)), S_OK);
        std::vector<int> slept;
        bool measuring = false;
        // Replaces real waiting, so the test takes no time and sees each requested sleep. It also
        // plays the part of the moving deck: after the given number of sleeps it puts the position
        // outside the ring, which Receive must notice before its next round.
        sink.setSleeper([&](int ms) {
            slept.push_back(ms);
            if (measuring && c.hungerAfter >= 0 && int(slept.size()) == c.hungerAfter)
                e.engine.setPosition(200000);
        });
        // Stopped: the sample is refused and nothing reaches the ring.
        EXPECT_EQ(sink.inputPin()->Receive(&sample), VFW_E_WRONG_STATE);
        EXPECT_EQ(e.engine.getRingEnd(), 0);
        sink.Run();
        // Six samples put 26460 frames into the ring of 40000, and the measured seventh brings it
        // to 30870. The ring never wraps, so frame numbers still match places in it.
        for (int i = 0; i < 6; ++i) ASSERT_EQ(sink.inputPin()->Receive(&sample), S_OK);
        EXPECT_EQ(e.engine.getRingEnd(), 6 * 4410);
        EXPECT_GE(e.engine.getLengthFrames(), 6u * 4410);  // the length grows as data comes
        // Frame 3 of the second sample, channel 1, is value 3 x 2 + 1 = 7 of the block. This shows
        // that the second sample was added behind the first and did not overwrite it.
        EXPECT_EQ(e.engine.getSample(4410 + 3, 1), block[7]);
        // The length is set well past 200000, the position that the hungry cases jump to.
        e.engine.setProperty(kPropLength, 1000000, 0);
        // The cases named full rely on this: with the ring filled, the demand must be close to
        // zero before the state is changed.
        ASSERT_LT(e.engine.refreshFillDemand(), 0.01);
        if (c.playing) e.engine.setProperty(kPropPlaying, 1, 0);
        if (c.hungry) e.engine.setPosition(200000);
        e.engine.setProperty(kPropPitch, c.pitch, 0);
        // The six filling calls have slept too. Their entries are dropped, so the list and the
        // count for hungerAfter both start with the measured call.
        slept.clear();
        measuring = true;
        ASSERT_EQ(sink.inputPin()->Receive(&sample), S_OK);
        EXPECT_EQ(slept, c.want);
        e.engine.setProperty(kPropPlaying, 0, 0);
    }
}

TEST(PositionClock, TellsThePlayPositionIn100ns) {
    Engine e(1000);
    HRESULT hr = E_FAIL;
    FModPlayerClock clock(&hr, &e.engine);
    EXPECT_EQ(hr, S_OK);
    // At 48000 Hz the expected time is a whole number, so the comparison needs no tolerance. It
    // also differs from the engine's starting rate of 44100, so a clock that ignored the source
    // rate would fail.
    e.engine.setProperty(kPropSourceRate, 48000, 0);
    e.engine.setProperty(kPropLength, 100000, 0);
    e.engine.setPosition(12345);
    // Starts at -1, so a GetTime that returned S_OK without storing a time would be caught.
    REFERENCE_TIME t = -1;
    EXPECT_EQ(clock.GetTime(&t), S_OK);
    EXPECT_EQ(t, 2571875);  // 12345 x 10^7 / 48000
    // The position has not moved between the two calls, so both ways of asking must give the same
    // time.
    EXPECT_EQ(clock.GetPrivateTime(), t);
}
