#pragma once
// Helpers of the slide show tests: a folder listing the test controls, pictures made by
// ImageMagick, and a render target on the reference rasteriser that the show draws into
// with a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Strings.h"
#include "tests/support/PeerProgram.h"
#include "tests/video/DrawTestUtil.h"
#include "tests/video/PictureTestUtil.h"
#include "video/PictureFolder.h"
#include "video/PictureSlideShow.h"

namespace slidetest {

// A disk listing whose names never change once listed; shrinking lowers the count only,
// so the loader may read it while the test shrinks it.
class ListedFolder : public PictureFolder {
public:
    ListedFolder(std::string path, std::vector<std::string> names)
        : path_(std::move(path)), names_(std::move(names)) {
        // Listings are sorted without regard to case.
        std::sort(names_.begin(), names_.end(), [](const std::string& a, const std::string& b) {
            return toLowerCase(a) < toLowerCase(b);
        });
        count_ = int(names_.size());
    }
    const std::string& getPath() const override { return path_; }
    int getFileNameCount() const override { return count_; }
    const std::string& getFileName(int index) const override { return names_[size_t(index)]; }
    void shrinkTo(int count) { count_ = count; }

private:
    std::string path_;
    std::vector<std::string> names_;
    std::atomic<int> count_{0};
};

struct Rig {
    testsupport::TempDir dir;
    std::unique_ptr<gfx::Device> device;
    drawtest::Target target;
    double now = 10000;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    // Listings shown by the show; they outlive it, as its owner must see to.
    std::vector<std::unique_ptr<ListedFolder>> listings;
    std::unique_ptr<PictureSlideShow> show;

    // On the reference rasteriser unless a device is given.
    explicit Rig(PictureSlideShow::Options options = {}, std::unique_ptr<gfx::Device> on = nullptr)
        : device(on ? std::move(on) : drawtest::referenceDevice()), target(*device, 160, 120) {
        options.clock = [this] { return now; };
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> hold(logMutex);
            logLines.push_back(line);
        };
        show = std::make_unique<PictureSlideShow>(std::move(options));
    }
    ~Rig() { show.reset(); }

    std::string folderPath() const { return dir.path() + "/"; }
    // A listing of names in the rig's folder that lives until the show is gone.
    ListedFolder& listing(std::vector<std::string> names) {
        listings.push_back(std::make_unique<ListedFolder>(folderPath(), std::move(names)));
        return *listings.back();
    }
    std::string path(const std::string& name) const { return folderPath() + name; }
    // A picture file made by ImageMagick from its arguments ("-size 80x60 xc:red"); an
    // output format ending the arguments ("PNG24:") is put before the file name.
    void make(const std::string& name, const std::string& args) {
        const bool format = !args.empty() && args.back() == ':';
        pictest::run("convert " + args + (format ? "'" : " '") + path(name) + "'");
    }

    // One frame at time t on a cleared (black) target; the pixels as 0xAARRGGBB.
    std::vector<uint32_t> frame(double t, float share = 1) {
        now = t;
        target.bind(0xFF000000u);
        show->draw(&target.picture, 0, 0, 160, 120, share);
        return target.pixels();
    }
    uint32_t at(const std::vector<uint32_t>& pixels, int x, int y) const {
        return pixels[size_t(y) * size_t(target.picture.texture->width()) + size_t(x)];
    }
    // Waits (bounded) until the loader has the picture.
    void waitLoaded(const std::string& name) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return show->hasLoaded(path(name)); }, 20000))
            << name;
    }
    // The first two switches, each once the loader has its picture: at t0 the first
    // picture comes next, 3001 ms later the second does and the first is shown.
    void firstTwoSwitches(const std::string& first, const std::string& second, double t0) {
        waitLoaded(first);
        frame(t0);
        waitLoaded(second);
        frame(t0 + 3001);
    }
    bool logged(const std::string& part) {
        std::lock_guard<std::mutex> hold(logMutex);
        for (const std::string& l : logLines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string nextName() {
        Picture* p = show->getNext();
        return p ? p->fileName.substr(folderPath().size()) : "";
    }
    std::string currentName() {
        Picture* p = show->getCurrent();
        return p ? p->fileName.substr(folderPath().size()) : "";
    }
};

inline int red(uint32_t p) { return int(p >> 16 & 0xFF); }
inline int green(uint32_t p) { return int(p >> 8 & 0xFF); }
inline int blue(uint32_t p) { return int(p & 0xFF); }

}  // namespace slidetest
