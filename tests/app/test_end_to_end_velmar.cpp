// The real program on a virtual X display with its default skin "velmar", drawn by the
// reference rasteriser: the main window matches its golden picture at 1280 x 720 and,
// zoomed, at 1920 x 1080 (clock, processor load, meters and spectra masked), so does every
// other window opened in turn through the remote session, and the log
// never says that the skin named a picture, value, object type or action that does not exist.
//
// Every text of the main window (text fields, the search field with text typed into it, button
// captions) stands out from what is behind it by a contrast of at least 4.5 to 1, measured on
// the screenshot's pixels in each object's box, at both sizes.
//
// Golden pictures are in tests/fixtures/skin_velmar. A mismatch leaves the screenshot as
// <name>.actual.png in the build folder; CVN_UPDATE_GOLDEN=1 writes the goldens afresh.
//
// One run of the program at each size makes every check of that size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/Strings.h"
#include "tests/app/VelmarControls.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::runCommand;

namespace {

const std::string kGolden = std::string(CVN_SOURCE_DIR) + "/tests/fixtures/skin_velmar/";

// A share of the pixels may differ by more than the fuzz before a picture counts as
// changed: font hinting and rounding of the zoom move single pixels, a misplaced or
// missing control moves thousands.
constexpr double kTolerance = 0.004;
constexpr const char* kFuzz = "12%";

// Regions whose contents change by themselves, in 1280 x 720 skin units: the clock and the
// processor load, the per-deck meters and spectra, the master meter and spectrum, and the
// folder tree (it lists the run's private home folder, whose name is new each time).
struct Box {
    int x, y, w, h;
};
constexpr Box kMasks[] = {
    {1076, 0, 116, 28}, {454, 270, 300, 120}, {750, 200, 76, 170}, {0, 452, 212, 268}};

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

struct Shot {
    testsupport::RemoteProgram& program;
    std::string command(const std::string& tail) const {
        return "DISPLAY=" + program.display() + " " + tail + " 2>&1";
    }
    // The whole screen as a PNG, masked.
    bool take(const std::string& path, double scale) const {
        std::string draw;
        for (const Box& b : kMasks)
            draw += " -draw 'rectangle " + std::to_string(int(b.x * scale)) + "," +
                    std::to_string(int(b.y * scale)) + " " +
                    std::to_string(int((b.x + b.w) * scale)) + "," +
                    std::to_string(int((b.y + b.h) * scale)) + "'";
        runCommand(command("import -window root " + shellQuoted(path + ".raw.png")));
        return std::system(("convert " + shellQuoted(path + ".raw.png") + " -fill black" + draw + " " +
                            shellQuoted(path))
                               .c_str()) == 0;
    }
    // The share of pixels that differ from the golden picture, or -1 when none is there.
    double difference(const std::string& shot, const std::string& golden) const {
        if (!fileExists(golden)) return -1;
        const std::string out = runCommand("compare -metric AE -fuzz " + std::string(kFuzz) + " " +
                                           shellQuoted(shot) + " " + shellQuoted(golden) + " null: 2>&1");
        const std::string size = runCommand("identify -format '%w %h' " + shellQuoted(golden));
        int w = 0, h = 0;
        if (std::sscanf(size.c_str(), "%d %d", &w, &h) != 2 || w * h == 0) return 1;
        return std::atof(out.c_str()) / (double(w) * h);
    }
};

// A screenshot's pixels, 8-bit RGB.
struct Pixels {
    int w = 0, h = 0;
    std::string rgb;
    uint32_t at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
        return uint32_t(uint8_t(rgb[i])) << 16 | uint32_t(uint8_t(rgb[i + 1])) << 8 |
               uint8_t(rgb[i + 2]);
    }
};

Pixels readPixels(const std::string& png) {
    Pixels p;
    const std::string size = runCommand("identify -format '%w %h' " + shellQuoted(png));
    if (std::sscanf(size.c_str(), "%d %d", &p.w, &p.h) != 2) return {};
    p.rgb = runCommand("convert " + shellQuoted(png) + " -depth 8 rgb:-");
    if (p.rgb.size() != size_t(p.w) * size_t(p.h) * 3) return {};
    return p;
}

// The relative luminance of a colour and the contrast ratio of two, as WCAG defines them.
double luminance(uint32_t c) {
    const auto channel = [](uint32_t v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c >> 16 & 255) + 0.7152 * channel(c >> 8 & 255) +
           0.0722 * channel(c & 255);
}

double contrast(uint32_t a, uint32_t b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text in a box of the screenshot: the ground is the colour most of its
// pixels have, the text the pixel farthest from it in luminance (a glyph's core; its edges
// are blends). 0 when the box is of one colour: nothing is written there.
double textContrast(const Pixels& p, const Box& b) {
    std::map<uint32_t, int> counts;
    for (int y = std::max(0, b.y); y < std::min(p.h, b.y + b.h); ++y)
        for (int x = std::max(0, b.x); x < std::min(p.w, b.x + b.w); ++x) ++counts[p.at(x, y)];
    if (counts.size() < 2) return 0;
    uint32_t ground = counts.begin()->first;
    for (const auto& [colour, n] : counts)
        if (n > counts[ground]) ground = colour;
    double best = 1;
    for (const auto& entry : counts) best = std::max(best, contrast(entry.first, ground));
    return best;
}

bool overlapsMask(const Box& b) {
    for (const Box& m : kMasks)
        if (b.x < m.x + m.w && m.x < b.x + b.w && b.y < m.y + m.h && m.y < b.y + b.h) return true;
    return false;
}

// The box of a control on a screen zoomed by `scale`, one pixel inside its edges (a
// neighbour's antialiased rim may reach in).
Box screenBox(const velmartest::SkinControl& c, double scale) {
    return {int(std::ceil(c.at.x * scale)) + 1, int(std::ceil(c.at.y * scale)) + 1,
            int(c.at.w * scale) - 2, int(c.at.h * scale) - 2};
}

// Texts of the main window whose contrast is below 4.5 : 1, each with its ratio; `checked`
// counts the boxes that held a text.
std::vector<std::string> poorContrast(const std::string& png, double scale, int* checked) {
    const Pixels pixels = readPixels(png);
    std::vector<std::string> poor;
    if (pixels.rgb.empty()) return {"the screenshot could not be read"};
    for (const velmartest::SkinControl& c : velmartest::velmarObjects()) {
        if (c.percent || (c.type != "text" && c.type != "textbox" && c.type != "button")) continue;
        if (overlapsMask(Box{c.at.x, c.at.y, c.at.w, c.at.h})) continue;
        const double ratio = textContrast(pixels, screenBox(c, scale));
        if (ratio == 0) continue;
        ++*checked;
        if (ratio < 4.5) poor.push_back(c.name() + ": " + std::to_string(ratio));
    }
    return poor;
}

bool toolsPresent(std::string& missing) {
    for (const char* tool : {"Xvfb", "import", "convert", "compare", "identify", "xdotool"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
            missing = tool;
            return false;
        }
    return true;
}

void checkLog(const std::string& log) {
    for (const char* fault : {"Skin picture not found: ", "Unknown skin value: ",
                              "Unknown object type: ", "Unknown action: "})
        EXPECT_EQ(log.find(fault), std::string::npos) << fault << "\n" << log;
}

// The program with velmar on the reference rasteriser, on a screen of the size, at scale 1
// or zoomed to fit.
testsupport::RemoteProgram::Options velmarOn(const char* screen, double scale) {
    testsupport::RemoteProgram::Options options;
    options.screen = screen;
    options.environment = {"CVN_GRAPHICS_DEVICE=reference"};
    options.settings = "<SKIN>velmar</SKIN>\n<SKINRESIZE>" +
                       std::string(scale == 1 ? "1.000" : "-2.000") + "</SKINRESIZE>";
    return options;
}

// The main window's first whole frame matches the golden picture of that name, and every
// text stands out from its ground.
void mainWindowMatches(testsupport::RemoteProgram& program, const Shot& shot, double scale,
                       const std::string& name) {
    const std::string path = program.folder().file(name + ".png");
    const std::string golden = kGolden + name + ".png";
    const bool update = std::getenv("CVN_UPDATE_GOLDEN") != nullptr;
    // Frames may still be on their way: take pictures until two in a row are the same
    // and show more than one colour.
    std::string previous = program.folder().file("previous.png");
    const bool settled = program.waitFor(
        [&] {
            if (!shot.take(path, scale)) return false;
            if (trimSpaces(runCommand("identify -format '%k' " + shellQuoted(path))) == "1")
                return false;
            const std::string out =
                runCommand("compare -metric AE " + shellQuoted(path) + " " + shellQuoted(previous) +
                           " null: 2>&1");
            std::system(("cp " + shellQuoted(path) + " " + shellQuoted(previous)).c_str());
            return trimSpaces(out) == "0";
        },
        60000);
    EXPECT_TRUE(settled);
    if (update) {
        makeDirectories(kGolden);
        std::system(("cp " + shellQuoted(path) + " " + shellQuoted(golden)).c_str());
    }
    const double differing = shot.difference(path, golden);
    const std::string actual = std::string(CVN_BINARY_DIR) + "/" + name + ".actual.png";
    if (differing < 0 || differing > kTolerance)
        std::system(("cp " + shellQuoted(path) + " " + shellQuoted(actual)).c_str());
    EXPECT_GE(differing, 0) << "no golden picture " << golden;
    EXPECT_LE(differing, kTolerance) << "see " << actual;

    // Every text readable against its ground.
    int checked = 0;
    EXPECT_EQ(poorContrast(path, scale, &checked), std::vector<std::string>());
    EXPECT_GT(checked, 150) << "too few texts were found on the screen";
}

// The other windows, the skin's own and the built-in ones, opened in turn through the
// remote session: each one opens, draws (its picture matches its golden picture) and
// closes again the same way.
void otherWindowsMatch(testsupport::RemoteProgram& program, const Shot& shot, double scale,
                       const std::string& suffix) {
    const bool update = std::getenv("CVN_UPDATE_GOLDEN") != nullptr;
    // CVN_WINDOW_GOLDENS=0 looks only at whether each window opens, draws and closes.
    const char* windowGoldens = std::getenv("CVN_WINDOW_GOLDENS");
    const bool comparePictures = !windowGoldens || std::strcmp(windowGoldens, "0") != 0;
    const auto viewable = [&](const std::string& name) {
        const std::string info = runCommand(shot.command("xwininfo -name " + name));
        return info.find("IsViewable") != std::string::npos ? info : std::string();
    };
    for (const char* window : {"_sampler", "_options", "_midieditor", "_tageditor",
                               "_purchasewindow", "_shoutcast", "_spleditor"}) {
        SCOPED_TRACE(window);
        const std::string name = std::string(window + 1) + "-" + suffix;
        const std::string path = program.folder().file(name + ".png");
        const std::string previous = program.folder().file("previous-" + name + ".png");
        // The screen before the window opens: until the window has drawn itself, its
        // place shows what was beneath.
        const std::string beneath = program.folder().file("beneath-" + name + ".png");
        runCommand(shot.command("import -window root " + shellQuoted(beneath)));
        ASSERT_TRUE(program.send(std::string("click showwindow,") + window));
        std::string info;
        ASSERT_TRUE(program.waitFor([&] { return !(info = viewable(window)).empty(); }, 30000))
            << "the window did not open";
        const auto field = [&](const std::string& key) {
            const size_t at = info.find(key);
            return at == std::string::npos ? std::string()
                                            : trimSpaces(info.substr(at + key.size(),
                                                                     info.find('\n', at) - at -
                                                                         key.size()));
        };
        const std::string id = field("Window id:").substr(0, field("Window id:").find(' '));
        ASSERT_FALSE(id.empty()) << info;
        runCommand("convert " + shellQuoted(beneath) + " -crop " + field("Width:") + "x" +
                   field("Height:") + "+" + field("Absolute upper-left X:") + "+" +
                   field("Absolute upper-left Y:") + " +repage " + shellQuoted(beneath));
        const auto differs = [&](const std::string& a, const std::string& b) {
            return trimSpaces(runCommand("compare -metric AE " + shellQuoted(a) + " " +
                                         shellQuoted(b) + " null: 2>&1")) != "0";
        };
        // Settled once it shows something else than what was beneath, the same twice.
        const bool settled = program.waitFor(
            [&] {
                runCommand(shot.command("import -window " + id + " " + shellQuoted(path)));
                if (!differs(path, beneath)) return false;
                const bool same = !differs(path, previous);
                std::system(("cp " + shellQuoted(path) + " " + shellQuoted(previous)).c_str());
                return same;
            },
            comparePictures ? 60000 : 15000);
        if (comparePictures) {
            EXPECT_TRUE(settled);
        }
        // The options window names the run's private sound server, new each time, and
        // lights its apply button while the chosen devices differ from the running ones.
        if (std::strcmp(window, "_options") == 0) {
            const auto box = [&](int l, int t, int r, int b) {
                return " -draw 'rectangle " + std::to_string(int(l * scale)) + "," +
                       std::to_string(int(t * scale)) + " " + std::to_string(int(r * scale)) +
                       "," + std::to_string(int(b * scale)) + "'";
            };
            runCommand("convert " + shellQuoted(path) + " -fill black" + box(108, 60, 412, 86) +
                       box(10, 268, 194, 296) + " " + shellQuoted(path));
        }
        const std::string golden = kGolden + name + ".png";
        if (update) std::system(("cp " + shellQuoted(path) + " " + shellQuoted(golden)).c_str());
        const double differing = shot.difference(path, golden);
        const std::string actual = std::string(CVN_BINARY_DIR) + "/" + name + ".actual.png";
        if (differing < 0 || differing > kTolerance)
            std::system(("cp " + shellQuoted(path) + " " + shellQuoted(actual)).c_str());
        if (comparePictures) {
            EXPECT_GE(differing, 0) << "no golden picture " << golden;
            EXPECT_LE(differing, kTolerance) << "see " << actual;
        }
        ASSERT_TRUE(program.send(std::string("click showwindow,") + window));
        EXPECT_TRUE(program.waitFor([&] { return viewable(window).empty(); }, 30000))
            << "the window did not close";
    }
}

// Text typed into the search field stands out from the field as well.
void typedSearchStandsOut(testsupport::RemoteProgram& program, const Shot& shot, double scale) {
    const std::vector<velmartest::SkinControl> objects = velmartest::velmarObjects();
    const velmartest::SkinControl* search = nullptr;
    for (const velmartest::SkinControl& c : objects)
        if (c.type == "textbox" && c.value == "searchfield") search = &c;
    ASSERT_NE(search, nullptr);
    const Box field = screenBox(*search, scale);
    runCommand(shot.command("xdotool mousemove " + std::to_string(field.x + field.w / 2) + " " +
                            std::to_string(field.y + field.h / 2) + " click 1 type zzz"));
    const std::string typed = program.folder().file("typed.png");
    double ratio = 0;
    EXPECT_TRUE(program.waitFor(
        [&] {
            runCommand(shot.command("import -window root " + shellQuoted(typed)));
            ratio = textContrast(readPixels(typed), field);
            return ratio >= 4.5;
        },
        30000))
        << "the typed search text stands out from its field only by " << ratio << " : 1";
}

// One run of the program for every check at a screen size: the main window's first frame,
// text typed into the search field, then each other window opened and closed in turn; the
// log names nothing that does not exist.
void everyWindowMatches(const char* screen, double scale, const std::string& suffix) {
    std::string missing;
    if (!toolsPresent(missing)) GTEST_SKIP() << "no " << missing;
    testsupport::RemoteProgram program(velmarOn(screen, scale));
    CVN_START_OR_SKIP(program);
    Shot shot{program};

    // The main window is mapped once the main loop shows it.
    std::string info;
    ASSERT_TRUE(program.waitFor(
        [&] {
            info = runCommand(shot.command("xwininfo -name Corvane"));
            return info.find("IsViewable") != std::string::npos;
        },
        60000))
        << info;
    // The pointer rests in an empty corner of the browser, where it raises no tooltip.
    runCommand(shot.command("xdotool mousemove " + std::to_string(int(1276 * scale)) + " " +
                            std::to_string(int(716 * scale))));
    {
        SCOPED_TRACE("the main window");
        mainWindowMatches(program, shot, scale, "main-" + suffix);
    }
    // Typed into while the main window still has the focus: the other windows take it.
    {
        SCOPED_TRACE("the search field");
        typedSearchStandsOut(program, shot, scale);
    }
    {
        SCOPED_TRACE("the other windows");
        otherWindowsMatch(program, shot, scale, suffix);
    }
    EXPECT_EQ(program.quit(), 0) << program.log();
    checkLog(program.log());
}

}  // namespace

TEST(EndToEndVelmar, DrawsEveryWindowAt1280x720) {
    everyWindowMatches("1280x720x24", 1.0, "1280x720");
}

TEST(EndToEndVelmar, DrawsEveryWindowZoomedTo1920x1080) {
    everyWindowMatches("1920x1080x24", 1.5, "1920x1080");
}
