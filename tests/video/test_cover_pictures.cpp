// Covers from tags become pictures through the loader the application registers.
#include <gtest/gtest.h>

#include "PictureTestUtil.h"
#include "tags/ID3v2Tag.h"
#include "video/CoverPictures.h"

using namespace pictest;

namespace {

std::string apic(const std::string& mime, const std::string& picture) {
    // The length 8 is given because the piece starts with a zero byte, where a plain C string
    // would end: zero, 3, five letters, zero. The literal is split so that the c of cover is not
    // read as a further hex digit of \x03.
    return std::string(1, '\0') + mime +
           std::string(
               "\0\x03"
               "cover\0",
               8) +
           picture;
}

class CoverPictures : public ::testing::Test {
protected:
    void SetUp() override {
        CVN_NEED_TOOL("convert");
        setCoverPictureLoader(&pictureCoverLoader());
    }
    // The loader is set for the whole process, so it is taken out again and later tests start
    // without one.
    void TearDown() override { setCoverPictureLoader(nullptr); }
    TempDir dir{"cvn-covers"};
};

}  // namespace

TEST_F(CoverPictures, FramesAndFilesBesideTheAudioBecomePictures) {
    const std::string png = dir.file("cover.png");
    run("convert rose: -resize 400% PNG24:'" + png + "'");  // 280 x 184
    CID3v2Tag tag;
    // The first frame holds no image, so a cover can come only from the second: one bad frame must
    // not end the search.
    tag.addFrame(new CID3Frame("APIC", apic("image/jpeg", "not a picture")));
    tag.addFrame(new CID3Frame("APIC", apic("image/png", readAll(png))));
    CoverPicture* small = tag.getCoverPicture(140, 140);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->getWidth(), 140);
    // Halving 280 to fit 140 also halves 184 to 92, so the sides keep their ratio.
    EXPECT_EQ(small->getHeight(), 92);
    Picture* picture = coverPicture(small);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->hasPixels());
    // Whole size: the picture as decoded.
    CoverPicture* whole = tag.getCoverPicture(1000, 1000);
    ASSERT_NE(whole, nullptr);
    expectSamePixels(*coverPicture(whole), magickBgra(png), false, 1, "cover");

    // No frame: a picture file beside the audio file.
    const std::string audio = dir.file("track.mp3");
    writeAll(audio, "");
    run("convert rose: '" + dir.file("track.jpg") + "'");
    CID3v2Tag besides;
    besides.path = audio;
    CoverPicture* found = besides.getCoverPicture(500, 500);
    ASSERT_NE(found, nullptr);
    // The built-in rose is 70 pixels wide, and the 500 x 500 limit does not enlarge it.
    EXPECT_EQ(found->getWidth(), 70);

    // Nothing that decodes: no cover.
    CID3v2Tag broken;
    broken.addFrame(new CID3Frame("APIC", apic("image/png", "\x89PNG\r\n\x1a\n broken")));
    EXPECT_EQ(broken.getCoverPicture(100, 100), nullptr);
}
