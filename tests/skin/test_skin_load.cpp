// Reading skin files: includes, the settings, window definitions through the loader
// pool, default visibility, the playlist's resize grip and the load-time line.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <regex>

#include "SkinLoadSupport.h"
#include "common/Files.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "common/Threads.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "video/Picture.h"

namespace {

using skintest::LogLines;
using skintest::sized;
using skintest::SkinFolder;
using skintest::window;

// The names of the skin's own windows (the built-in ones start with "_").
std::vector<std::string> ownWindowNames(const Skin& skin) {
    // Keeps the order of the skin's window list, which the tests compare. A window without a name
    // counts as the skin's own.
    std::vector<std::string> names;
    for (const auto& w : skin.windows)
        if (w->name.empty() || w->name[0] != '_') names.push_back(w->name);
    return names;
}

// Counts exact matches, so a window loaded twice shows up as 2 where a plain search would find the
// first and stop.
int countWindows(const Skin& skin, const std::string& name) {
    int n = 0;
    for (const auto& w : skin.windows) n += w->name == name;
    return n;
}

TEST(SkinLoad, IncludesFromSubFoldersMissingRepeatedAndSkipped) {
    struct Case {
        const char* why;
        std::string skinText;
        // The expected windows, repeated names included.
        std::vector<std::string> windows;  // in queue order: one loader thread
    };
    const std::string deck = window("deck");
    const Case cases[] = {
        {"an include in a sub-folder, written with either separator",
         "<include>parts/deck.xml</include><include>parts\\other.xml</include>",
         {"deck", "other"}},
        {"a missing include disappears",
         "<include>nothere.xml</include>" + window("after"),
         {"after"}},
        {"so does one naming a folder, or with a NUL byte in its name",
         "<include>parts</include><include>w.xml" + std::string(1, '\0') + "x</include>" +
             window("after"),
         {"after"}},
        {"the first occurrence is replaced each time, so both are expanded",
         "<include>w.xml</include><include>w.xml</include>",
         {"w", "w"}},
        {"the search resumes past the next include when a missing one was removed",
         "<include>gone.xml</include><include>w.xml</include>",
         {}},
        {"the search resumes at the old end, so a far enough include is expanded",
         "<include>gone.xml</include>" + std::string(30, ' ') + "<include>w.xml</include>",
         {"w"}},
    };
    for (const Case& c : cases) {
        // A new folder for each row, so no file or window of one case reaches the next.
        SkinFolder f;
        f.writeSkinFile("parts/deck.xml", deck);
        f.writeSkinFile("parts/other.xml", window("other"));
        // Longer than its include element, as the repeated case needs.
        f.writeSkinFile("w.xml", window("w") + std::string(40, ' '));
        Skin skin(&f.ui);
        // The limit outlives this test, so a test that depends on the order of its windows sets it
        // itself. One thread builds them in the order they were queued.
        setMaxLoaderThreads(1);
        skin.load(f.writeSkin(c.skinText));
        // For the last two rows: the element for gone.xml is 27 characters and leaves nothing
        // behind, yet the search goes on 27 characters further. The next include is only 24 long
        // and now starts at 0, so it is passed over. With 30 spaces before it, it starts at 30 and
        // is found.
        EXPECT_EQ(ownWindowNames(skin), c.windows) << c.why;
    }
}

TEST(SkinLoad, IncludeCyclesStopAndTheRestLoads) {
    // Runs once with a file that includes itself and once with two files that include each other.
    for (const bool mutual : {false, true}) {
        SkinFolder f;
        LogLines log;
        // Padding longer than the element, so every expansion finds the next include.
        const std::string pad(40, ' ');
        if (mutual) {
            f.writeSkinFile("a.xml", pad + "<include>b.xml</include>");
            f.writeSkinFile("b.xml", pad + "<include>a.xml</include>");
        } else {
            f.writeSkinFile("a.xml", pad + "<include>a.xml</include>");
        }
        Skin skin(&f.ui);
        // The window stands before the include, so it is complete whatever happens to the cycle
        // after it.
        skin.load(f.writeSkin(window("main") + "<include>a.xml</include>"));
        EXPECT_TRUE(skin.loaded);
        EXPECT_NE(skin.findWindow("main"), nullptr);
        // Reaching the limit is logged once, not once for each include left over.
        ASSERT_EQ(log.lines().size(), 1u) << mutual;
        EXPECT_NE(log.lines()[0].find("includes stopped"), std::string::npos);
    }
}

// The include expansion as it first was, searching the whole text again for every
// include: slow, but plainly what the order of the splices is.
void expandIncludesByRescanning(const std::string& folder, std::string& text,
                                std::string& lowered) {
    // The search moves these two along: it starts from the first and reports where the value lay.
    size_t start = 0, end = 0;
    std::string value = findTagValueInLowered(text, lowered, "include", start, end);
    // An empty value ends the loop, whether no include is left or one has nothing in it. Otherwise
    // it stops after 1,000, so a cycle ends too.
    for (int count = 1; !value.empty() && count <= 1000; ++count) {
        const std::string file = folder + value;
        // A missing file or a folder counts as empty text, so its element simply disappears.
        const std::string included = isRegularFile(file) ? readFileToString(file) : "";
        // Lowercased to match the text it is looked for in. The file name above keeps its case,
        // which matters on a case-sensitive file system.
        const std::string element = "<include>" + toLowerCase(value) + "</include>";
        // Looks from the very start and not from where the value was found, so an equal element
        // that was passed over earlier is the one replaced.
        const size_t at = lowered.find(element);
        text.replace(at, element.size(), included);
        // Both texts get the same splice at the same place. Offsets found in one are used in the
        // other, so they have to stay equally long.
        lowered.replace(at, element.size(), toLowerCase(included));
        // Moves on by the length of the element, not of what replaced it. Text spliced in beyond
        // that length is searched again, and after a shorter splice some following text is
        // skipped.
        start = std::min(at + element.size(), text.size());
        value = findTagValueInLowered(text, lowered, "include", start, end);
    }
}

TEST(SkinLoad, IncludesSpliceInTheOrderOfARescanOfTheWholeText) {
    // Pieces whose mixes pass includes over, repeat them, miss their files, leave tags
    // open and splice tags together at the edges of what is spliced in.
    const std::vector<std::string> pieces = {
        "<include>a.xml</include>", "<include>B.xml</include>", "<include>gone</include>",
        "<include>", "</include>", "<inc", "lude>", "a.xml", "x", std::string(12, ' '),
        std::string(30, ' ')};
    testsupport::TempDir dir("cvn-includes");
    const std::string folder = dir.path() + "/";
    // A fixed seed, so a failing input comes back on the next run.
    std::mt19937 random(72);
    // Joins between none and the given number of pieces, picked at random, repeats allowed.
    const auto mix = [&](size_t most) {
        std::string text;
        for (size_t n = random() % (most + 1); n > 0; --n)
            text += pieces[random() % pieces.size()];
        return text;
    };
    int differentFromTheInput = 0;
    for (int round = 0; round < 1000; ++round) {
        // New files every 20 rounds, so 50 pairs of files each meet 20 inputs. "gone" is never
        // written and stays the missing one.
        if (round % 20 == 0) {
            skintest::writeText(folder + "a.xml", mix(4));
            skintest::writeText(folder + "B.xml", mix(3));
        }
        const std::string input = mix(8);
        std::string expected = input, expectedLowered = toLowerCase(input);
        expandIncludesByRescanning(folder, expected, expectedLowered);
        std::string text = input, lowered = toLowerCase(input);
        {
            // The inner scope ends the capture before the comparisons below.
            LogLines quiet;  // cycles end at the cap, with their line
            Skin::expandIncludes(folder, text, lowered);
        }
        ASSERT_EQ(text, expected) << "input: " << input;
        ASSERT_EQ(lowered, expectedLowered) << "input: " << input;
        // Counts the rounds in which an include was really expanded.
        differentFromTheInput += text != input;
    }
    // Without this the test could pass on inputs that had nothing to expand, where the two ways
    // agree trivially.
    EXPECT_GT(differentFromTheInput, 300);
}

TEST(SkinLoad, ASkinThatIncludesItselfStopsAtTheCap) {
    // 20 KB included 1,000 times: searching the whole text again for each include took
    // minutes; spliced in one pass, it is done before the test's time-out could near.
    SkinFolder f;
    LogLines log;
    // The spaces make the file longer than its include element, so the next include always lies
    // ahead of the search. At the cap the text has grown to about 20 million characters.
    f.writeSkinFile("self.xml", std::string(20000, ' ') + "<include>self.xml</include>");
    Skin skin(&f.ui);
    skin.load(f.writeSkin(window("main") + "<include>self.xml</include>"));
    EXPECT_TRUE(skin.loaded);
    // Stopping at the cap gives up the remaining includes, not the skin.
    EXPECT_NE(skin.findWindow("main"), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("includes stopped after 1000 files"), std::string::npos)
        << log.lines()[0];
}

TEST(SkinLoad, SettingsAndTheirDefaults) {
    SkinFolder f;
    Skin skin(&f.ui);
    // The element is there but empty, so the values below are the defaults for missing settings.
    skin.load(f.writeSkin("<general></general>"));
    EXPECT_EQ(skin.name, "");
    EXPECT_EQ(skin.minimalBuild, 2000);
    EXPECT_EQ(skin.players, 2);
    EXPECT_TRUE(skin.showBackground);
    EXPECT_TRUE(skin.showEffects);
    EXPECT_EQ(skin.resolutionWidth, 1024);
    EXPECT_EQ(skin.resolutionHeight, 768);
    EXPECT_EQ(skin.background, nullptr);

    SkinFolder g;
    skintest::writeText(g.root.path() + "/skins/club/bg.bmp", "");
    Skin club(&g.ui);
    // The tags are written in mixed case and are still found.
    club.load(
        g.writeSkin("<info><name>Club</name><minimalbuild>2100</minimalbuild></info>"
                    "<GENERAL><players>4</players><show-background>no</show-background>"
                    "<Resolution-Width>1280</Resolution-Width>"
                    "<resolution-height>800</resolution-height></GENERAL>"
                    "<colors><color><name>hi</name><r>1</r></color>"
                    "<color><name>lo</name><b>2</b></color></colors>"
                    "<songcolors><songcolor><name>played</name><g>3</g></songcolor>"
                    "</songcolors><fonts><font><name>big</name><size>20</size></font>"
                    "</fonts>",
                    "club"));
    EXPECT_EQ(club.name, "Club");
    EXPECT_EQ(club.minimalBuild, 2100);
    EXPECT_EQ(club.players, 4);
    EXPECT_FALSE(club.showBackground);
    EXPECT_EQ(club.resolutionWidth, 1280);
    EXPECT_EQ(club.resolutionHeight, 800);
    ASSERT_EQ(club.colors.size(), 2u);
    EXPECT_EQ(club.colors[1]->name, "lo");
    ASSERT_EQ(club.songColors.size(), 1u);
    // Green is the second byte of the colour, so 3 becomes 0x300, and the missing red and blue
    // count as 0.
    EXPECT_EQ(club.songColors[0]->value, 0x300u);
    ASSERT_FALSE(club.fonts.empty());
    EXPECT_EQ(club.fonts[0]->name, "big");
}

TEST(SkinLoad, ElementsNeedTheirPicture) {
    CVN_NEED_TOOL("convert");
    SkinFolder f;
    // The converter does not create folders, so the skin's folder has to exist before the picture
    // is written into it.
    std::filesystem::create_directories(f.root.path() + "/skins/test");
    skintest::runCommand("convert -size 40x20 xc:red '" + f.root.path() + "/skins/test/knobs.png'");
    Skin skin(&f.ui);
    // The picture is named without its extension. Of the four elements k1 and k2 stay, k2 even
    // without a position. k3 names a picture that is not there and k4 names none, so both are
    // dropped.
    skin.load(f.writeSkin(
        "<elements><picture>knobs</picture><element><name>k1</name><position><x>0</x><y>0</y>"
        "<width>20</width><height>20</height></position></element><element><name>k2</name>"
        "</element></elements><elements><picture>missing</picture><element><name>k3</name>"
        "</element></elements><elements><element><name>k4</name></element></elements>"));
    ASSERT_EQ(skin.imageRefs.size(), 2u);
    EXPECT_EQ(skin.imageRefs[0]->name, "k1");
    EXPECT_EQ(skin.imageRefs[1]->name, "k2");
    ASSERT_NE(skin.imageRefs[0]->picture, nullptr);
    // The width of the whole picture, not the 20 of the element cut from it.
    EXPECT_EQ(skin.imageRefs[0]->picture->width, 40);
}

TEST(SkinLoad, WindowsQueueInOrderUnderTheirGivenNames) {
    SkinFolder f;
    Skin skin(&f.ui);
    setMaxLoaderThreads(1);
    // The counter runs on for the whole process, so just the difference from here on says anything
    // about this load.
    const int before = getLoaderThreadsStarted();
    // Out of order in the file; the names given replace the definitions' own; an empty
    // definition queues nothing; only the first <main> counts, but a <window> inside a
    // later one is a window of its own.
    skin.load(f.writeSkin("<playlist><name>x</name></playlist>" + window("one") +
                          "<fxwindow></fxwindow><main><name>y</name></main>" + window("two") +
                          "<playerwindow><x>1</x></playerwindow><main>" + window("inner") +
                          "</main>"));
    // The fixed windows come in their own order, player and main first and the playlist last, with
    // the plain windows between them as they stand in the file.
    EXPECT_EQ(ownWindowNames(skin),
              (std::vector<std::string>{"player", "main", "one", "two", "inner", "playlist"}));
    // At least one more, so the windows were not built on the calling thread alone.
    EXPECT_GE(getLoaderThreadsStarted(), before + 1);
    // The skin's own search compares the case too, so the name has to be given as "main".
    EXPECT_EQ(skin.findWindow("Main"), nullptr);
}

TEST(SkinLoad, ManyWindowsOnManyThreads) {
    SkinFolder f;
    Skin skin(&f.ui);
    // With eight threads the order is not checked: the test asks that each of the 200 windows is
    // there and that none is there twice.
    setMaxLoaderThreads(8);
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += window("w" + std::to_string(i),
                       "<object><type>button</type><position><x>1</x><y>2</y><width>3</width>"
                       "<height>4</height></position></object>");
    skin.load(f.writeSkin(text));
    EXPECT_EQ(ownWindowNames(skin).size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_NE(skin.findWindow("w" + std::to_string(i)), nullptr);
}

TEST(SkinLoad, DefaultVisibilityByPlayersAndEffects) {
    struct Case {
        // Settings placed inside <general>. The other two fields say how many instances of each
        // window should be shown.
        const char* general;
        int playersWanted;
        int fxWanted;
    };
    // Without settings two players are shown, and 6 is held at the four instances a window has.
    // The effect windows follow the number of players unless they are switched off.
    const Case cases[] = {
        {"", 2, 2},
        {"<players>4</players>", 4, 4},
        {"<players>6</players>", 4, 4},
        {"<players>4</players><show-effects>no</show-effects>", 4, 0},
        {"<players>0</players>", 0, 0},
    };
    for (const Case& c : cases) {
        // A new folder and skin for each row, as a second load would mix with the first.
        SkinFolder f;
        Skin skin(&f.ui);
        skin.load(f.writeSkin(
            "<general>" + std::string(c.general) + "</general><main>" + sized(50, 50) +
            "</main><playerwindow>" + sized(300, 120, 10, 20) +
            "<startposition_2><x>400</x><y>20</y></startposition_2></playerwindow><fxwindow>" +
            sized(300, 50) + "</fxwindow><playlist><x>1</x></playlist>" + window("other") +
            window("MixerWindow-1280")));
        const SkinWindow* player = skin.findWindow("player");
        const SkinWindow* fx = skin.findWindow("fx");
        ASSERT_TRUE(player && fx);
        for (int i = 0; i < 4; ++i) {
            // The instances below the count are shown and the rest are not, so the shown ones have
            // no gaps.
            EXPECT_EQ(player->instances[i]->wanted, i < c.playersWanted) << c.general << i;
            EXPECT_EQ(fx->instances[i]->wanted, i < c.fxWanted) << c.general << i;
            EXPECT_EQ(fx->instances[i]->separateWindow, i < c.fxWanted) << c.general << i;
        }
        EXPECT_TRUE(skin.findWindow("main")->instances[0]->wanted);
        EXPECT_FALSE(skin.findWindow("main")->instances[1]->wanted);
        EXPECT_TRUE(skin.findWindow("playlist")->instances[0]->wanted);
        // The mixer window is shown from the start, while a window with an ordinary name waits
        // until it is asked for.
        EXPECT_TRUE(skin.findWindow("MixerWindow-1280")->instances[0]->wanted);
        EXPECT_FALSE(skin.findWindow("other")->instances[0]->wanted);
        // Both positions are checked, so the rows without effect windows are left out.
        if (c.fxWanted >= 2) {
            // Placed under the player instance of the same number.
            EXPECT_EQ(fx->instances[0]->x, 10);
            EXPECT_EQ(fx->instances[0]->y, 20 + 120);
            // The second player has its own start position, 400,20, and its effect window goes 120
            // below that, the height of the player window.
            EXPECT_EQ(fx->instances[1]->x, 400);
            EXPECT_EQ(fx->instances[1]->y, 20 + 120);
        }
    }
}

TEST(SkinLoad, SmallPlaylistGetsItsGripAndIsLaidOutLarger) {
    struct Case {
        int w, h;
        float laidW, laidH;
    };
    // Width and height are judged separately: 640 wide is kept while a height of 100 becomes 400,
    // and 300 by 250 is kept as it is.
    for (const Case& c :
         {Case{100, 100, 1024, 400}, Case{640, 100, 640, 400}, Case{300, 250, 300, 250}}) {
        SkinFolder f;
        Skin skin(&f.ui);
        // A title bar keeps the move bar out, so the grip is the only added object.
        skin.load(f.writeSkin("<playlist>" + sized(c.w, c.h) +
                              "<object><type>titlebar</type></object></playlist>"));
        SkinWindow* playlist = skin.findWindow("playlist");
        ASSERT_NE(playlist, nullptr);
        EXPECT_EQ(playlist->width, c.laidW);
        EXPECT_EQ(playlist->height, c.laidH);
        SkinTab& tab = *playlist->tabGroups[0]->tabs[0];
        // The title bar and the added grip. The grip is fetched by index below, so any other count
        // ends the test here.
        ASSERT_EQ(tab.getObjectCount(), 2);
        // In the bottom-right corner of the laid-out window.
        const SkinRect& grip = *tab.getObject(1)->position;
        // The grip is 15 px square and placed after the enlargement: at 1024 by 400 it starts at
        // 1009,385 and not inside the 100 by 100 the skin asked for.
        EXPECT_EQ(grip.x, c.laidW - 15);
        EXPECT_EQ(grip.x2, c.laidW);
        EXPECT_EQ(grip.y, c.laidH - 15);
        EXPECT_EQ(grip.y2, c.laidH);
    }
}

TEST(SkinLoad, FolderBesideTheFileAndZipHandedOn) {
    SkinFolder f;
    Skin skin(&f.ui);
    // The extension is in capitals and still has to be cut off to get the folder's name.
    skintest::writeText(f.root.path() + "/skins/x.XML", "");
    skin.load(f.root.path() + "/skins/x.XML");
    EXPECT_EQ(skin.folder, f.root.path() + "/skins/x/");

    Skin named(&f.ui);
    named.load(f.writeSkin("<folder>elsewhere\\sub</folder>", "y"));  // written on Windows
    // The folder named in the skin replaces the one taken from the file name. It is still looked
    // for beside the skin file, and the backslash becomes a slash.
    EXPECT_EQ(named.folder, f.root.path() + "/skins/elsewhere/sub/");

    Skin zipped(&f.ui);
    std::string handed;
    zipped.zipImport = [&](Skin& s, const std::string& path) {
        EXPECT_EQ(&s, &zipped);
        handed = path;
    };
    // The zip file is never written, so the path alone decides. It is handed over unchanged, and
    // the load ends there with nothing loaded.
    zipped.load(f.root.path() + "/skins/Foreign.ZIP");
    EXPECT_EQ(handed, f.root.path() + "/skins/Foreign.ZIP");
    EXPECT_FALSE(zipped.loaded);
    EXPECT_TRUE(zipped.windows.empty());
}

TEST(SkinLoad, MissingFileGivesDefaultsAndBuiltInsOnly) {
    SkinFolder f;
    Skin skin(&f.ui);
    // No file of this name is written. A missing skin file reads as an empty one and is not an
    // error.
    skin.load(f.skinPath("absent"));
    EXPECT_TRUE(skin.loaded);
    EXPECT_EQ(skin.players, 2);
    EXPECT_TRUE(ownWindowNames(skin).empty());
    EXPECT_EQ(countWindows(skin, "_popupwindow"), 1);
}

TEST(SkinLoad, LoadTimeGoesToTheLogAsPlainText) {
    SkinFolder f;
    // Format directives in the path must come out as they stand.
    const std::string path = f.writeSkin(window("main"), "odd %s%n%d");
    Skin skin(&f.ui);
    // Static, so the lambda given to the log can reach it without a capture. It keeps its lines if
    // the test is repeated, hence the clear below.
    static std::vector<std::string> logged;
    logged.clear();
    // Set after the skin is made and taken away again before the checks, so the lines collected
    // are those of the load.
    setLogSink([](const std::string& line) { logged.push_back(line); });
    testing::internal::CaptureStdout();
    skin.load(path);
    const std::string out = testing::internal::GetCapturedStdout();
    setLogSink(nullptr);
    EXPECT_EQ(out, "") << "the terminal stays quiet";
    // A time with two decimals, the fixed words, and then the path as a group of its own, so the
    // directives in it can be compared character by character.
    const std::regex line(R"(^\d+\.\d\d ms to load skin from (.*)$)");
    std::smatch m;
    int matches = 0;
    for (const std::string& l : logged)
        if (std::regex_match(l, m, line)) {
            ++matches;
            EXPECT_EQ(m[1].str(), path);
        }
    // Exactly one such line, however many others the load writes. On failure the whole log is
    // printed.
    EXPECT_EQ(matches, 1) << testing::PrintToString(logged);
}

TEST(SkinLoad, UnloadEmptiesWhatTheLoadMade) {
    SkinFolder f;
    Skin skin(&f.ui);
    // Unloading before any load has to be harmless, and the load after it has to work as usual.
    skin.unload();  // not loaded: nothing to do
    skin.load(f.writeSkin(window("main") + "<colors><color><name>a</name></color></colors>"));
    // Makes sure there was something to empty, as otherwise the checks below would prove nothing.
    ASSERT_FALSE(skin.windows.empty());
    skin.unload();
    EXPECT_FALSE(skin.loaded);
    EXPECT_TRUE(skin.windows.empty());
    EXPECT_TRUE(skin.colors.empty());
    EXPECT_TRUE(skin.fonts.empty());
}

}  // namespace

namespace {

// Records, for every type name an object asks for, the thread that asked.
class ThreadRecordingInterface : public skintest::LoadFakeInterface {
public:
    int32_t objectTypeFromName(const std::string& name) override {
        // The loader threads call this while they build their windows, so the list needs the lock.
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({name, getCurrentThreadName()});
        // Answers that no type is known. The test needs only the question, not a working object.
        return 0;
    }
    struct Call {
        std::string typeName, threadName;
    };
    std::mutex mutex;
    // In the order the calls came in. The test reads it without the lock, once the load has
    // returned.
    std::vector<Call> calls;
};

TEST(SkinLoad, OneLoaderThreadBuildsWindowsInQueueOrder) {
    SkinFolder f;
    ThreadRecordingInterface ui;
    Skin skin(&ui);
    setMaxLoaderThreads(1);
    std::string text;
    std::vector<std::string> queued;
    // Each window gets one object with a type name of its own, so the order of the lookups shows
    // the order in which the windows were built.
    for (int i = 0; i < 12; ++i) {
        queued.push_back("t" + std::to_string(i));
        text +=
            window("w" + std::to_string(i), "<object><type>" + queued.back() + "</type></object>");
    }
    skin.load(f.writeSkin(text));
    std::vector<std::string> seen;
    for (const auto& call : ui.calls) {
        // Names that do not start with 't', and empty ones, are not from this test's windows and
        // are passed over.
        if (call.typeName.empty() || call.typeName[0] != 't') continue;
        seen.push_back(call.typeName);
        // Linux keeps 15 characters of a thread's name, so both sides are cut to that length.
        EXPECT_EQ(call.threadName.substr(0, 15), std::string("LoadWindowThread").substr(0, 15));
    }
    EXPECT_EQ(seen, queued);
    // The windows also stand in the list in queue order, ahead of any others, so they can be
    // checked by index.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(skin.windows[i]->name, "w" + std::to_string(i));
}

}  // namespace

// A name the skin's author got wrong is said in the log, once for each place it stands;
// names that resolve, empty names and "none" say nothing.
TEST(SkinLoad, NamesThatResolveToNothingAreLogged) {
    SkinFolder f;
    // Windows are built on loader threads and may log from there, so each write to the list is
    // locked.
    std::mutex mutex;
    std::vector<std::string> log;
    f.ui.logMessage = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(text);
    };
    Skin skin(&f.ui);
    // One wrong name of each kind: picture, type, value and action. Beside them stand "play",
    // which resolves, the action "none" and an empty value, and these must leave no line.
    skin.load(f.writeSkin(
        "<main><background>nowhere</background>"
        "<object><type>button</type><value>play</value><left-action>play</left-action>"
        "<right-action>none</right-action></object>"
        "<object><type>buton</type><value>plya</value><left-action>ply</left-action></object>"
        "<object><type>text</type><value></value></object></main>"));
    // The fake knows no "popupmenu", which the built-in popup window names.
    std::erase(log, std::string("Unknown skin value: popupmenu"));
    // The order of the lines depends on which thread gets there first, so they are sorted before
    // comparing. An exact comparison also catches a line logged twice.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"Skin picture not found: nowhere",
                                             "Unknown action: ply", "Unknown object type: buton",
                                             "Unknown skin value: plya"}));
}
