// The folder picture over real folders: pictures made by ImageMagick, tracks by sox.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tests/support/TestSupport.h"
#include "video/Picture.h"

namespace {

class FolderPictureTest : public ::testing::Test {
protected:
    void SetUp() override { cache = std::make_unique<TagCache>(dir.file("tagcache.db")); }

    // A folder of `tracks` short sox tones and pictures of the given sizes ("name:WxH").
    TagCacheDirectory* folder(const std::string& name, int tracks,
                              const std::vector<std::pair<std::string, std::string>>& pictures) {
        const std::string path = dir.file(name);
        std::filesystem::create_directories(path);
        int status = -1;
        for (int i = 0; i < tracks; ++i) {
            testsupport::runCommand("sox -n -r 8000 -c 1 '" + path + "/t" + std::to_string(i) +
                                        ".wav' synth 0.05 sine 440 2>&1",
                                    &status);
            EXPECT_EQ(status, 0);
        }
        for (const auto& [file, size] : pictures) {
            testsupport::runCommand(
                "/usr/bin/convert -size " + size + " xc:red '" + path + "/" + file + "' 2>&1",
                &status);
            EXPECT_EQ(status, 0) << file;
        }
        return cache->getDirectory(path + "/", false, true, false, 0);
    }

    testsupport::TempDir dir{"cvn-folderpic"};
    std::unique_ptr<TagCache> cache;
};

}  // namespace

// The cover is chosen by name; a lone picture stands for a folder of a single record only.
TEST_F(FolderPictureTest, ChoiceOfThePicture) {
    struct Case {
        const char* name;
        int tracks;
        std::vector<std::pair<std::string, std::string>> pictures;
        int expectedWidth;  // 0: no picture
    } cases[] = {
        // back.jpg comes first in the listing; Folder.JPG is named as the cover.
        {"named", 2, {{"back.jpg", "40x30"}, {"Folder.JPG", "20x10"}}, 20},
        {"single record", 3, {{"scan1.jpg", "30x30"}}, 30},
        {"six entries", 6, {{"scan1.jpg", "30x30"}}, 0},
        {"no pictures", 1, {}, 0},
    };
    for (const Case& c : cases) {
        TagCacheDirectory* f = folder(c.name, c.tracks, c.pictures);
        ASSERT_EQ(f->getEntryCount(), c.tracks) << c.name;
        Picture* p = f->getFolderPicture(100, 100);
        if (c.expectedWidth == 0) {
            EXPECT_EQ(p, nullptr) << c.name;
        } else {
            ASSERT_NE(p, nullptr) << c.name;
            EXPECT_EQ(p->width, c.expectedWidth) << c.name;
        }
    }
}

// A picture larger than the box is scaled into it keeping its shape, once per box; a
// picture smaller than the box is found again too.
TEST_F(FolderPictureTest, FittedOncePerBox) {
    TagCacheDirectory* wide = folder("wide", 1, {{"front.jpg", "1000x500"}});
    Picture* p = wide->getFolderPicture(100, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 100);
    EXPECT_EQ(p->height, 50);
    EXPECT_EQ(wide->getFolderPicture(100, 100), p);
    Picture* q = wide->getFolderPicture(48, 48);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(q->width, 48);
    EXPECT_EQ(q->height, 24);

    TagCacheDirectory* small = folder("small", 1, {{"album.jpg", "20x10"}});
    Picture* s = small->getFolderPicture(100, 100);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 20);
    EXPECT_EQ(small->getFolderPicture(100, 100), s);
}

// A cover that cannot be read gives no picture.
TEST_F(FolderPictureTest, UnreadableCover) {
    const std::string path = dir.file("broken");
    std::filesystem::create_directories(path);
    testsupport::runCommand("echo not a picture > '" + path + "/folder.jpg'");
    TagCacheDirectory* f = cache->getDirectory(path + "/", false, true, false, 0);
    EXPECT_EQ(f->getFolderPicture(100, 100), nullptr);
}
