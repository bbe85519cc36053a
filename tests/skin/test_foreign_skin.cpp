// Zipped skins of the foreign layout format: archives made here with Info-ZIP's zip and
// pictures made by ImageMagick, layout texts written from the format's description.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "SkinTestSupport.h"
#include "common/Files.h"
#include "common/LogHook.h"
#include "platform/zip/Zip.h"
#include "skin/ForeignSkin.h"
#include "video/Picture.h"

namespace {

using skintest::runCommand;
using skintest::TempDir;

// The application's ids for the names the import asks for.
constexpr skintest::NameId kForeignValues[] = {
    {"play", 50},
    {"pitch", 77},
    {"volume_player", 64},
    {"volume_master", 61},
    {"loop", 114},
    {"timeelapsed", 104},
    {"trackinfotitle", 111},
    {"disc", 91},
    {"dropbox", 246},
    {"videomix", 178},
    {"playervideo", 177},
    {"waveformcomplete", 159},
    {"bothwaveforms", 161},
};

// Answers the skin code's questions about value names from the table above, so ids such as 50 or
// 77 expected in the tests trace back to a row there. A new name in a test dictionary needs a row
// here too before it can yield an id.
struct ForeignUi : skintest::FakeSkinInterface {
    int32_t valueIdFromName(const std::string& name) override {
        return lookup(name, kForeignValues, std::size(kForeignValues));
    }
};

// The dictionary the conversion tests read.
constexpr char kTestDictionary[] =
    "play,play\r\n"
    "pitch,pitch\n"
    "deck master volume, volume_master \n"
    "time,timeelapsed\n"
    "\"vol,ume\",volume_player,\"a, b\",ignored\n"
    "lonely\n"
    "loop,loop,%\n"
    "%title,trackinfotitle\n";

// The declaration order matters. The folder comes first because the constructor builds paths in
// it, and ui stands before skin because skin is given its address and is destroyed first. The
// monitors callback captures this, so a fixture must stay where it was built and must not be
// copied or moved.
struct ForeignFixture {
    TempDir root{"cvn-foreign"};
    ForeignUi ui;
    Skin skin{&ui};
    // Read each time the monitors callback runs, so a test may change the screen size after
    // construction as long as it does so before loading the skin.
    int screenWidth = 1280, screenHeight = 1024;

    // Passing false still makes the support folder but leaves dict.lst out of it, so action
    // lookups start without a dictionary.
    explicit ForeignFixture(bool dictionary = true) {
        ui.programFolder = root.path() + "/program";
        std::filesystem::create_directories(ui.programFolder + "/support");
        if (dictionary) write(ui.programFolder + "/support/dict.lst", kTestDictionary);
        // Reports a single primary monitor whose work area equals its full area, so the outcome
        // does not depend on the machine that runs the tests or on space taken by a task bar.
        skin.monitors = [this] {
            win::MonitorInfo m;
            m.full = {0, 0, screenWidth, screenHeight};
            m.work = m.full;
            m.primary = true;
            return std::vector<win::MonitorInfo>{m};
        };
    }
    // Binary mode keeps the bytes as given, which matters for the \r\n in the test dictionary and
    // for the archive that is patched and written back. The stream is a temporary, so the file is
    // flushed and closed before the next statement reads it.
    static void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // An archive of the files, in the given order; each is (entry name, content) and a
    // content "picture:WxH" is made by ImageMagick: red with a blue 100 x 50 corner.
    std::string zip(const std::string& archive,
                    const std::vector<std::pair<std::string, std::string>>& files) {
        // A stage folder per archive name keeps the files of two archives made by one fixture
        // apart.
        const std::string stage = root.path() + "/stage-" + archive;
        std::string names;
        for (const auto& [name, content] : files) {
            const std::string path = stage + "/" + name;
            // The prefix "picture:" is 8 characters long, so "picture:500x400" leaves 500x400 as
            // the size. The drawn corners 0,0 and 99,49 are both inclusive, which gives the 100 x
            // 50 blue area.
            if (startsWith(content, "picture:")) {
                std::filesystem::create_directories(std::filesystem::path(path).parent_path());
                int status = 0;
                runCommand("convert -size " + content.substr(8) +
                               " xc:red -fill blue -draw 'rectangle 0,0 99,49' '" + path + "'",
                           &status);
                EXPECT_EQ(status, 0) << path;
            } else {
                write(path, content);
            }
            // Entries are listed one by one rather than by folder, because the listing order
            // becomes the archive order that some tests depend on. The single quotes protect
            // spaces, so a name must not contain a single quote itself.
            names += " '" + name + "'";
        }
        const std::string path = root.path() + "/skins/" + archive;
        std::filesystem::create_directories(root.path() + "/skins");
        int status = 0;
        // Changing into the stage folder makes the entry names relative to it, and the archive
        // path therefore has to be absolute. The skins folder must exist already, since zip does
        // not create it. Zip adds to an archive that is already there, so use a new archive name
        // for each call within one fixture.
        runCommand("cd '" + stage + "' && zip -q -X '" + path + "'" + names, &status);
        // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
        // function that returns a string.
        EXPECT_EQ(status, 0);
        return path;
    }
    // A window built straight from a layout text (the skin's name finds the picture).
    std::unique_ptr<SkinWindow> window(const std::string& text) {
        // No archive is involved, so tests that use this need no external tool. The window is
        // handed a pointer to the fixture's skin, so the fixture must outlive it; declaring the
        // window after the fixture ensures that.
        return std::make_unique<SkinWindow>(&skin, ForeignLayout{text}, "main");
    }
};

std::vector<std::string> tabNames(const SkinTabGroup& group) {
    std::vector<std::string> names;
    for (const auto& t : group.tabs) names.push_back(t->name);
    return names;
}

// Lists subfolders as well as files, by bare name. The directory iterator gives no fixed order, so
// the names are sorted to make comparison with a literal list possible.
std::vector<std::string> folderFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The choice needs only entry names and a screen size, so no archive is made. The size is taken
// from the name: a layout fits when neither side exceeds the screen, and an exact match counts as
// fitting.
TEST(ForeignSkin, LayoutChoice) {
    struct Case {
        int screenW, screenH;
        std::vector<std::string> entries;
        std::string chosen;
        const char* why;
    };
    // For 1920 x 1080 the first two entries fit and 1920 is the wider. For 1280 x 720 the layout
    // 1024x768 is narrow enough, but 768 exceeds 720, so it does not fit. Each side is also
    // limited on its own: 20000x600 fails by its width and 1280x17000 by its height.
    const Case cases[] = {
        {1920,
         1080,
         {"800x600.xml", "1920x1080.xml", "2560x1440.xml"},
         "1920x1080",
         "the widest that fits"},
        {1024,
         768,
         {"1280x1024.xml", "1600x1200.xml"},
         "1280x1024",
         "the narrowest of those that do not fit"},
        {1024, 768, {"1600x1200.xml", "1280x1024.xml"}, "1280x1024", "in either order"},
        {1280, 1024, {"1024x600.xml", "1024x768.xml"}, "1024x600", "equal widths keep the first"},
        {1280,
         720,
         {"1280x720.xml", "1024x768.xml"},
         "1280x720",
         "a fitting layout beats a narrower one that is too tall"},
        {1280, 720, {"1024x768.xml", "1280x720.xml"}, "1280x720", "met after it too"},
        {1024, 768, {"2000x100.xml", "800x600.xml"}, "800x600", "fits beats does not fit"},
        {1280,
         1024,
         {"skin/1024x768.xml", "Layout1024x768.xml"},
         "",
         "a width that does not parse is 0 and never chosen"},
        {1280,
         1024,
         {"800x600x2.xml", "800.xml", "800x600.XML", "800x600.png"},
         "",
         "no two pieces, or no layout entry"},
        {1280,
         1024,
         {"../1024x768.xml", "/1024x768.xml", "1024x768/../../evil.xml"},
         "",
         "names outside the archive's own folder are no layouts"},
        {1024,
         768,
         {"100000x100000.xml", "20000x600.xml", "1280x17000.xml"},
         "",
         "larger than a picture may be"},
        {1024, 768, {"100000x100000.xml", "1280x1024.xml"}, "1280x1024", "the huge one is skipped"},
        {0, 0, {"800x600.xml", "640x480.xml"}, "640x480", "no monitor: nothing fits"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseForeignLayout(c.entries, c.screenW, c.screenH), c.chosen) << c.why;
}

TEST(ForeignSkin, PictureChoice) {
    // A picture belongs to a layout when its name begins with the layout's name, and of two that
    // do, the later one in the archive is taken.
    EXPECT_EQ(
        chooseForeignPicture({"1024x768.xml", "1024x768.png", "1024x768_knobs.bmp"}, "1024x768"),
        "1024x768_knobs.bmp");
    // The png has another layout's name and the txt is no picture, so the result falls back to the
    // layout's name with .bmp, even though the archive has no such entry.
    EXPECT_EQ(chooseForeignPicture({"1024x768.xml", "800x600.png", "1024x768.txt"}, "1024x768"),
              "1024x768.bmp");
    // The picture extension matches in any letter case and the entry's own spelling is returned.
    // Layout entries differ: there 800x600.XML is refused.
    EXPECT_EQ(chooseForeignPicture({"1024x768.JPEG", "1024x768.xml"}, "1024x768"), "1024x768.JPEG");
    // No layout: the last picture of the archive.
    EXPECT_EQ(chooseForeignPicture({"a.png", "b.gif", "c.xml"}, ""), "b.gif");
}

TEST(ForeignSkin, ImportBuildsTheFittingLayout) {
    CVN_NEED_TOOL("zip");
    CVN_NEED_TOOL("convert");
    ForeignFixture f;
    // The fractional width checks that the window keeps 400.5 while its background has whole
    // pixels. The button both sits inside the panel and names it.
    const std::string layout =
        "<skin name=\"Night\" width=\"400.5\" height=\"300\"><pannel id=\"p\">"
        "<button pannel=\"p\" action=\"play\"><pos x=\"10\" y=\"20\"/><size width=\"30\" "
        "height=\"40\"/>"
        "</button></pannel></skin>";
    // On the default 1280 x 1024 screen the first layout fits but is narrower, and 1920x1200 does
    // not fit. The picture is larger than the layout, so the background has to be a cut from it
    // and not the whole.
    const std::string path = f.zip("Night.zip", {{"800x600.xml", "<skin width=\"8\" height=\"6\">"},
                                                 {"1280x1024.xml", layout},
                                                 {"1280x1024.png", "picture:500x400"},
                                                 {"1920x1200.xml", "<skin width=\"9\">"}});
    f.skin.load(path);
    ASSERT_TRUE(f.skin.loaded);
    // The name joins the archive's file name without its extension and the chosen layout's name in
    // brackets.
    EXPECT_EQ(f.skin.name, "Night(1280x1024)");
    EXPECT_EQ(f.skin.resolutionWidth, 1280);
    EXPECT_EQ(f.skin.resolutionHeight, 1024);
    EXPECT_TRUE(endsWith(f.skin.folder, "/Night.zip/")) << f.skin.folder;
    // Exactly the layout and its picture are unpacked, into a private folder.
    EXPECT_EQ(folderFiles(f.skin.folder),
              (std::vector<std::string>{"1280x1024.png", "1280x1024.xml"}));
    // The folder ends in a slash, which is cut off first so that getFolder yields the parent. That
    // parent must carry exactly the owner's read, write and search rights, with nothing for group
    // or others.
    EXPECT_EQ(std::filesystem::status(getFolder(f.skin.folder.substr(0, f.skin.folder.size() - 1)))
                      .permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    ASSERT_FALSE(f.skin.windows.empty());
    SkinWindow& main = *f.skin.windows[0];
    EXPECT_EQ(main.name, "main");
    EXPECT_EQ(main.width, 400.5f);
    EXPECT_EQ(main.height, 300.f);
    EXPECT_EQ(main.instances[0]->wanted, 1);
    EXPECT_EQ(main.instances[1]->wanted, 0);
    EXPECT_NE(f.skin.findWindow("_popupwindow"), nullptr);
    // The background is the picture's top-left 400 x 300: blue corner, red beyond it.
    ASSERT_NE(main.backgroundPicture, nullptr);
    // The window's width of 400.5 gives 400 whole pixels; the fraction is dropped.
    EXPECT_EQ(main.backgroundPicture->width, 400);
    EXPECT_EQ(main.backgroundPicture->height, 300);
    // Pixels take four bytes in the order blue, green, red, alpha, so 255, 0, 0 is blue. Position
    // (99, 49) is the last pixel of the blue corner, and (100, 50) below is the first one past it
    // in both directions.
    const uint8_t* corner = main.backgroundPicture->row(49) + 99 * 4;
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{255, 0, 0}));
    const uint8_t* beyond = main.backgroundPicture->row(50) + 100 * 4;
    EXPECT_EQ((std::vector<int>{beyond[0], beyond[1], beyond[2]}), (std::vector<int>{0, 0, 255}));
    ASSERT_EQ(f.skin.picturePaths.size(), 2u);  // the layout picture, then the background
    EXPECT_EQ(f.skin.picturePaths[1], "background");

    // The button names the panel it belongs to; being inside it is not enough.
    SkinTab* tab = main.findTabByName("p");
    ASSERT_NE(tab, nullptr);
    // The panel itself is the first object of its tab and the button the second.
    ASSERT_EQ(tab->objects.size(), 2u);
    EXPECT_EQ(tab->objects[1]->value, 50);
    // The edges are given as left, right, top, bottom, then width and height: 10 + 30 = 40 and 20
    // + 40 = 60.
    skintest::expectEdges(*tab->objects[1]->position, 10, 40, 20, 60, 30, 40);
}

TEST(ForeignSkin, FittingLayoutWinsInEitherArchiveOrder) {
    CVN_NEED_TOOL("zip");
    for (bool fitFirst : {true, false}) {
        // Each turn needs a fixture of its own. In a shared folder the second zip call would
        // update the existing Order.zip, whose entries would stay in the first turn's order.
        ForeignFixture f;
        f.screenWidth = 1280;
        f.screenHeight = 720;
        // Both texts lack a closing tag, and the width is still expected to be read. Only 1280x720
        // fits this screen, since 768 is more than 720.
        std::vector<std::pair<std::string, std::string>> files = {
            {"1280x720.xml", "<skin width=\"1280\" height=\"720\">"},
            {"1024x768.xml", "<skin width=\"1024\" height=\"768\">"}};
        if (!fitFirst) std::swap(files[0], files[1]);
        f.skin.load(f.zip("Order.zip", files));
        EXPECT_EQ(f.skin.name, "Order(1280x720)") << fitFirst;
        ASSERT_FALSE(f.skin.windows.empty());
        EXPECT_EQ(f.skin.windows[0]->width, 1280.f);
    }
}

TEST(ForeignSkin, PanelGroupsAndTabs) {
    ForeignFixture f;
    // The first panel creates group g, which starts with a tab named after its pannel attribute
    // plus "_empty", followed by the tab for its id. The third panel repeats the id mixer, so it
    // joins the existing tab instead of adding another. Children find their tab through their own
    // pannel attribute.
    const auto w = f.window(
        "<skin width=\"200\" height=\"100\">"
        "<pannel group=\"g\" id=\"mixer\" pannel=\"fx\"></pannel>"
        "<pannel group=\"g\" id=\"eq\" pannel=\"fx\"></pannel>"
        "<pannel group=\"g\" id=\"mixer\"></pannel>"
        "<pannel></pannel>"
        "<slider pannel=\"mixer\" action=\"pitch\"></slider>"
        "<button pannel=\"nowhere\"></button>"
        "<slider pannel=\"mixer\" action=\"volume\"></slider>"
        "<button pannel=\"mixer\" action=\"play\"></button>"
        "</skin>");
    // The window's own group comes first, at index 0, and groups named in the layout follow it.
    ASSERT_EQ(w->tabGroups.size(), 2u);
    const SkinTabGroup& own = *w->tabGroups[0];
    const SkinTabGroup& g = *w->tabGroups[1];
    EXPECT_EQ(g.groupName, "g");
    EXPECT_EQ(tabNames(g), (std::vector<std::string>{"fx_empty", "mixer", "eq"}));
    // One saved tab order entry per tab, each tab at its own place.
    EXPECT_EQ(g.tabOrder, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(tabNames(own), (std::vector<std::string>{""}));
    EXPECT_EQ(own.tabOrder, (std::vector<int32_t>{0}));

    // The panel without group or id went to the default tab, with the button whose
    // panel does not exist.
    ASSERT_EQ(own.tabs[0]->objects.size(), 2u);
    EXPECT_EQ(own.tabs[0]->objects[0]->drawType, -1);  // the panel
    EXPECT_EQ(own.tabs[0]->objects[1]->type, kObjectButton);

    // Panels first, then by kind: the button before both sliders, sliders in text order.
    const SkinTab& mixer = *g.tabs[1];
    // Two panels with the id mixer, one button and two sliders make five. In the text the button
    // comes last, yet it is expected ahead of both sliders, so the position in the text decides
    // only among objects of the same kind.
    ASSERT_EQ(mixer.objects.size(), 5u);
    EXPECT_EQ(mixer.objects[0]->drawType, -1);
    EXPECT_EQ(mixer.objects[1]->drawType, -1);
    EXPECT_EQ(mixer.objects[2]->value, 50);  // play
    EXPECT_EQ(mixer.objects[3]->value, 77);  // pitch
    EXPECT_EQ(mixer.objects[4]->value, 0);   // "volume" is not in the dictionary
    EXPECT_TRUE(g.tabs[0]->objects.empty());
    EXPECT_EQ(g.tabs[2]->objects.size(), 1u);
}

TEST(ForeignSkin, PanelInTheDefaultGroupKeepsTheDefaultTab) {
    ForeignFixture f;
    // A panel without a group attribute joins the window's own group. The "_empty" tab goes in
    // front of the unnamed default tab, which moves from index 0 to 1, and the panel's tab follows
    // it. Code that takes index 0 for the default tab would be wrong here.
    const auto w = f.window(
        "<skin width=\"50\" height=\"50\"><pannel pannel=\"deck\" id=\"a\"></pannel>"
        "<button></button></skin>");
    const SkinTabGroup& own = *w->tabGroups[0];
    EXPECT_EQ(tabNames(own), (std::vector<std::string>{"deck_empty", "", "a"}));
    EXPECT_EQ(own.tabOrder, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(own.tabs[1]->objects.size(), 1u);  // the button, in the window's own tab
}

TEST(ForeignSkin, ElementKinds) {
    ForeignFixture f;
    // An empty layout text still gives a window with its own group and one default tab, which is
    // all that the objects built by hand below need. The tab pointer is borrowed from the window.
    const auto w = f.window("");
    SkinTab* tab = w->tabGroups[0]->tabs[0].get();
    // A type of 0 means that no kind was recognised. Decks and channels count from 1 in the layout
    // but from 0 in player, so chan="2" is expected as 1, and -1 means none was named.
    struct Case {
        const char* element;
        const char* attributes;
        const char* value;
        int32_t type, valueId, drawType, player, leftAction;
    };
    constexpr int D = kActionDefault;
    // Some rows differ from a neighbour in one detail. A panel becomes a button only when its down
    // picture is away from 0,0. "Vertical" with a capital matches no orientation, so that slider
    // gets no type. A rotation visual is the disc for "deck 2 rotation" but a knob for pitch. With
    // os="mac" the type stays 0 although the value is still looked up.
    const Case cases[] = {
        {"button", " action=\"play\"", "", kObjectButton, 50, 1, -1, D},
        {"pannel", "", "", 0, 0, -1, -1, 0},
        {"pannel", "", "<down x=\"0\" y=\"0\"/>", 0, 0, -1, -1, 0},
        {"pannel", "", "<down x=\"30\" y=\"0\"/>", kObjectButton, 0, 1, -1, 0},
        {"dropzone", " chan=\"2\"", "", kObjectSpecial, 246, -1, 1, D},
        {"grabzone", " action=\"play\"", "", kObjectTitleBar, 0, -1, -1, D},
        {"slider", " orientation=\"vertical\" action=\"pitch\"", "", kObjectSlider, 77, 1, -1, D},
        {"slider", " orientation=\"horizontal\"", "", kObjectSlider, 0, 1, -1, D},
        {"slider", " orientation=\"round\" action=\"pitch\"", "", kObjectKnob, 77, 0, -1, D},
        {"slider", " orientation=\"Vertical\" action=\"pitch\"", "", 0, 77, 0, -1, 0},
        {"video", " source=\"master\"", "", kObjectSpecial, 178, 0, -1, 0},
        {"video", " source=\"channel\" chan=\"3\"", "", kObjectSpecial, 177, 0, 2, 0},
        {"video", " source=\"other\"", "", kObjectSpecial, 0, 0, -1, 0},
        {"songpos", " waveform=\"Yes\" deck=\"2\"", "", kObjectSpecial, 159, 3, 1, D},
        {"songpos", " action=\"pitch\"", "", 0, 77, -1, -1, 0},
        {"rhythm", " deck=\"1\"", "", kObjectSpecial, 161, 1, 0, 0},
        {"visual", " type=\"linear\" action=\"pitch\"", "", kObjectSlider, 77, 6, -1, 0},
        {"visual", " type=\"rotation\" action=\"deck 2 rotation\"", "", kObjectSpecial, 91, 1, 1,
         D},
        {"visual", " type=\"rotation\" action=\"pitch\"", "", kObjectKnob, 77, 1, -1, 0},
        {"visual", " type=\"bar\" action=\"pitch\"", "", 0, 77, -1, -1, 0},
        {"textzone", " chan=\"2\"", "<text format=\"%title\"/>", kObjectText, 111, 5, 1, 0},
        {"textzone", " deck=\"3\"", "<text format=\"nothing\"/>", kObjectText, 0, -1, 2, 0},
        {"button", " action=\"play\" os=\"mac\"", "", 0, 50, -1, -1, D},
        {"textzone", " os=\"mac\"", "<text format=\"%title\"/>", 0, 111, -1, -1, 0},
    };
    for (const Case& c : cases) {
        // The constructor takes the inner text before the attributes, the reverse of the table's
        // columns. Both are strings, so swapping them would compile and merely give wrong results.
        SkinObject o(c.element, c.value, c.attributes, nullptr, w.get(), tab);
        const std::string what = std::string(c.element) + c.attributes + c.value;
        EXPECT_EQ(o.type, c.type) << what;
        EXPECT_EQ(o.value, c.valueId) << what;
        EXPECT_EQ(o.drawType, c.drawType) << what;
        EXPECT_EQ(o.player, c.player) << what;
        EXPECT_EQ(o.leftAction, c.leftAction) << what;
    }
}

TEST(ForeignSkin, KindDetails) {
    ForeignFixture f;
    const auto w = f.window("");
    SkinTab* tab = w->tabGroups[0]->tabs[0].get();
    // Takes the attributes before the inner text, as the tables do, and swaps them for the
    // constructor.
    const auto make = [&](const char* element, const char* attributes, const char* value) {
        return std::make_unique<SkinObject>(element, value, attributes, nullptr, w.get(), tab);
    };
    // A button without picture sub-elements has no pictures; with them, one per slot.
    const auto plain = make("button", "", "<size width=\"20\" height=\"10\"/>");
    for (const auto& p : plain->additionalPictures) EXPECT_EQ(p, nullptr);
    // An object wider than it is high, here 20 x 10, is horizontal. Equal sides count as vertical,
    // which is why the button without a size further down expects 1.
    EXPECT_EQ(plain->position->vertical, 0);
    const auto full =
        make("button", " rightclick=\"reset\" dblclick=\"reset\"",
             "<over x=\"1\" y=\"2\"/><down x=\"3\"/><selected x=\"5\"/><up x=\"7\"/>");
    // Slot 0 holds the over picture and slot 3 the up picture, as the two coordinates checked next
    // show. ASSERT stops the test before an empty slot is dereferenced.
    for (int i = 0; i < 4; ++i) ASSERT_NE(full->additionalPictures[i], nullptr) << i;
    EXPECT_EQ(full->additionalPictures[0]->rect->y, 2.f);
    EXPECT_EQ(full->additionalPictures[3]->rect->x, 7.f);
    EXPECT_EQ(full->rightAction, kActionReset);
    EXPECT_EQ(full->doubleClickAction, kActionReset);
    EXPECT_EQ(full->position->vertical, 1);  // 0 wide, 0 high

    // The fader's x has no sign and is absolute: 300 to 308 with its width of 8. Its y of +4 is
    // relative to the slider's top, so 10 + 4 = 14. The missing height comes from the slider's 20,
    // which puts the bottom at 34.
    const auto slider = make("slider", " orientation=\"horizontal\" direction=\"down\"",
                             "<pos x=\"10\" y=\"10\"/><size width=\"100\" height=\"20\"/>"
                             "<fader><pos x=\"300\" y=\"+4\"/><size width=\"8\"/></fader>");
    EXPECT_TRUE(slider->invert);
    EXPECT_EQ(slider->position->vertical, 0);
    ASSERT_NE(slider->additionalPictures[0], nullptr);
    skintest::expectEdges(*slider->additionalPictures[0]->rect, 300, 308, 14, 34, 8, 20);
    // A round slider becomes a knob, and its fader is not stored as a picture.
    const auto knob = make("slider", " orientation=\"round\"", "<fader x=\"1\"></fader>");
    EXPECT_EQ(knob->typeVariable, 1.0);
    EXPECT_EQ(knob->additionalPictures[0], nullptr);

    const auto rhythm = make("rhythm", "", "");
    // Colours hold red in the lowest byte and blue in the third, so 0x00FF0000 is blue. These are
    // defaults, and a default leaves colorSet false so that it can be told apart from a colour
    // given in the layout.
    EXPECT_EQ(rhythm->colors[0], 0x00FF0000u);  // blue
    EXPECT_EQ(rhythm->colors[1], 0x000000FFu);  // red
    EXPECT_FALSE(rhythm->colorSet[0]);

    const auto text = make("textzone", "",
                           "<text format=\"%title\" color=\"#00ff00\" font=\"Sans\" size=\"12\" "
                           "weight=\"bold\"/>");
    EXPECT_TRUE(text->colorSet[0]);
    // Green is the middle byte, so this value reads the same in either byte order.
    EXPECT_EQ(text->colors[0], 0x00ff00u);
    ASSERT_NE(text->font, nullptr);
    EXPECT_EQ(text->font->face, "Sans");
    EXPECT_GT(text->font->weight, 400.f);
}

TEST(ForeignSkin, TextZoneDrawTypes) {
    ForeignFixture f;
    const auto w = f.window("");
    SkinTab* tab = w->tabGroups[0]->tabs[0].get();
    struct Case {
        const char* align;
        const char* scroll;
        int32_t drawType;
    };
    // Scrolling turns 4 into 9 for right-aligned text and 5 into 3 for left-aligned text. The
    // scroll values yes, 1 and TRUE all switch it on, while no and an empty value do not.
    // Alignment is compared exactly, so "Right" is treated like left and gives 5.
    const Case cases[] = {
        {"right", "yes", 9}, {"right", "no", 4},  {"middle", "1", 8}, {"center", "", 2},
        {"", "yes", 3},      {"left", "TRUE", 3}, {"left", "", 5},    {"Right", "", 5},
    };
    for (const Case& c : cases) {
        const std::string value = std::string("<text format=\"%title\" align=\"") + c.align +
                                  "\" scroll=\"" + c.scroll + "\"/>";
        SkinObject o("textzone", value, "", nullptr, w.get(), tab);
        EXPECT_EQ(o.drawType, c.drawType) << c.align << " " << c.scroll;
    }
}

TEST(ForeignSkin, ActionTexts) {
    ForeignFixture f;
    const auto w = f.window("");
    SkinTab* tab = w->tabGroups[0]->tabs[0].get();
    // A deck prefix is taken off before the lookup: "deck 2 play" gives player 1 and looks up
    // "play". Left and right stand for players 0 and 1. A leading "get" is dropped as well, also
    // after a deck, so "deck 3 get time" finds the row "time" with player 2.
    struct Case {
        const char* action;
        int32_t value;
        const char* specifier;
        int32_t player;
    };
    // The specifier has three sources. A row ending in % passes on the word after its key, so
    // "loop 4" gives "4", but two words give none. A row with a plain third field supplies that
    // text, as "a, b". The panel and page actions take the text between single quotes, and an
    // unclosed quote gives none.
    const Case cases[] = {
        {"deck 2 play", 50, "", 1},
        {"deck right pitch", 77, "", 1},
        {"deck left pitch", 77, "", 0},
        {"deck master volume", 61, "", -1},  // no deck rule: the whole text is the key
        {"get time", 104, "", -1},
        {"deck 3 get time", 104, "", 2},
        {"skin_pannel 'fx' on", 2, "fx", -1},
        {"skin_pannel 'fx' off", 2, "", -1},
        {"skin_pannel ' on", 2, "", -1},
        {"page 'two'", 2, "two", -1},
        {"page 'open", 2, "", -1},
        {"loop 4", 114, "4", -1},
        {"loop 4 8", 114, "", -1},
        {"vol,ume", 64, "a, b", -1},  // quoted fields hold commas
        {"deck 2", 0, "", 1},         // nothing left after the deck
        {"deck ", 0, "", -1},
        {"lonely", 0, "", -1},  // a line of one field is no entry
        {"Play", 0, "", -1},    // keys compare exactly
    };
    for (const Case& c : cases) {
        SkinObject o("button", "", std::string(" action=\"") + c.action + "\"", nullptr, w.get(),
                     tab);
        EXPECT_EQ(o.value, c.value) << c.action;
        EXPECT_EQ(o.valueSpecifier, c.specifier) << c.action;
        EXPECT_EQ(o.player, c.player) << c.action;
    }
    // "source" stands in for a missing action; format keys only count in a format.
    SkinObject source("button", "", " source=\"play\"", nullptr, w.get(), tab);
    EXPECT_EQ(source.value, 50);
    SkinObject notFormat("button", "", " action=\"%artist - %title\"", nullptr, w.get(), tab);
    // The dictionary does have a row for %title, but a key beginning with % is not applied to an
    // action.
    EXPECT_EQ(notFormat.value, 0);
    SkinObject format("textzone", "<text format=\"%artist - %title\"/>", "", nullptr, w.get(), tab);
    // The dictionary has no row for %artist, so the id comes from %title later in the text: a
    // format key need not stand at the start.
    EXPECT_EQ(format.value, 111);
}

TEST(ForeignSkin, MissingDictionaryIsReadOnce) {
    ForeignFixture f(false);
    const auto w = f.window("");
    SkinTab* tab = w->tabGroups[0]->tabs[0].get();
    // This first lookup triggers the only attempt to read the dictionary. The flag that records it
    // is set even though the file is missing, and it lives in the interface, not in the object or
    // the window.
    SkinObject before("button", "", " action=\"play\"", nullptr, w.get(), tab);
    EXPECT_EQ(before.value, 0);
    EXPECT_TRUE(f.ui.foreignActionsLoaded);
    // The file now exists, yet the next lookup still finds nothing, which shows that a failed read
    // is not repeated for the same interface.
    ForeignFixture::write(f.ui.programFolder + "/support/dict.lst", kTestDictionary);
    SkinObject after("button", "", " action=\"play\"", nullptr, w.get(), tab);
    EXPECT_EQ(after.value, 0);
    // The panel rule needs no dictionary.
    SkinObject panel("button", "", " action=\"skin_pannel 'fx' on\"", nullptr, w.get(), tab);
    EXPECT_EQ(panel.value, 2);
    EXPECT_EQ(panel.valueSpecifier, "fx");
}

TEST(ForeignSkin, BrowserSplitsIntoTwoLists) {
    ForeignFixture f;
    const auto w = f.window(
        "<skin width=\"800\" height=\"600\"><browser><pos x=\"100\" y=\"50\"/>"
        "<size width=\"500\" height=\"200\"/><text font=\"Sans\" size=\"11\"/></browser></skin>");
    const SkinTab& tab = *w->tabGroups[0]->tabs[0];
    ASSERT_EQ(tab.objects.size(), 2u);
    // The file list is stored ahead of the folder list, although it lies to the right of it.
    const SkinObject& files = *tab.objects[0];
    const SkinObject& folders = *tab.objects[1];
    EXPECT_EQ(folders.value, kValueFolders);
    EXPECT_EQ(files.value, kValueFiles);
    for (const SkinObject* o : {&files, &folders}) {
        EXPECT_EQ(o->type, kObjectListBox);
        EXPECT_EQ(o->drawType, 0);
        EXPECT_EQ(o->leftAction, kActionDefault);
        EXPECT_EQ(o->centerAction, kActionDefault);
        EXPECT_EQ(o->rightAction, kActionDefault);
        EXPECT_EQ(o->doubleClickAction, kActionDefault);
    }
    // 20 % and 80 % of 500, the file list 10 pixels to the right of the folder list.
    skintest::expectEdges(*folders.position, 100, 200, 50, 250, 100, 200);
    // The folder list ends at 100 + 100 = 200, so the file list starts at 210. It keeps its full
    // 80 %, 400 pixels, and so ends at 610, ten past the element's own right edge at 600.
    skintest::expectEdges(*files.position, 210, 610, 50, 250, 400, 200);
    ASSERT_NE(folders.font, nullptr);
    // Both lists refer to one and the same font made from the single text element.
    EXPECT_EQ(files.font, folders.font);
    EXPECT_EQ(folders.font->face, "Sans");
}

TEST(ForeignSkin, ImageRectangles) {
    SkinRect object;
    object.x = 100;
    object.y = 200;
    object.width = 30;
    object.height = 40;
    struct Case {
        const char* image;
        float x, y, width, height;
    };
    // A sign makes a coordinate relative to the object: 100 + 5 = 105 and 200 - 6 = 194. Without a
    // sign it is a position in the picture. A missing size is taken from the object, but a missing
    // position is 0 and not the object's own.
    const Case cases[] = {
        {" x=\"5\" y=\"6\"", 5, 6, 30, 40},
        {" x=\"+5\" y=\"-6\" width=\"7\" height=\"8\"", 105, 194, 7, 8},
        {"", 0, 0, 30, 40},
    };
    for (const Case& c : cases) {
        // The second argument is the mask and the third the image. Both are attribute strings, so
        // the compiler does not notice a swap.
        const auto ref = makeForeignImageRef(object, "", c.image, nullptr);
        skintest::expectEdges(*ref->rect, c.x, c.x + c.width, c.y, c.y + c.height, c.width,
                              c.height);
        EXPECT_EQ(ref->picture, nullptr);
    }
}

TEST(ForeignSkin, MaskSetsAlphaFromItsRed) {
    // A 40 x 20 picture: the image on the left half, the mask on the right half.
    Picture picture;
    picture.create(40, 20);
    // Writes one pixel in memory order blue, green, red, alpha. The alpha of 7 is a marker: the
    // mask yields no 7 in this test, so a pixel that still has it was not written.
    const auto set = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = picture.row(y) + x * 4;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 7;
    };
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) set(x, y, 200, 100, 50);
    set(20, 0, 120, 0, 0);  // mask red 120 over a bright pixel
    set(21, 0, 0, 0, 5);    // dark mask ...
    set(1, 0, 5, 5, 5);     // ... over a dark pixel: fully 255
    set(22, 0, 3, 2, 1);    // dark mask over a bright pixel: its red
    set(23, 0, 6, 0, 0);    // red 6 is no longer dark
    set(3, 0, 0, 0, 0);
    SkinRect object;
    object.x = 0;
    object.y = 0;
    // The rectangle stores its size and its far edges separately, so both are set and have to
    // agree.
    object.width = object.x2 = 20;
    object.height = object.y2 = 20;
    // Mask column 20 + i supplies the alpha for image column i. The call has three effects: it
    // rewrites alpha in the picture, returns the image rectangle, and shrinks the object passed
    // in.
    const auto ref = makeForeignImageRef(object, " x=\"20\" y=\"0\"", " x=\"0\" y=\"0\"", &picture);
    EXPECT_EQ(picture.row(0)[0 * 4 + 3], 120);
    // The darkness limit lies between 5 and 6. Here every channel of both pixels is at most 5, so
    // the pixel becomes opaque. Column 2 has a dark mask but a bright image and keeps the mask's
    // red of 3; column 3 has a dark image but a mask red of 6, and gets 6.
    EXPECT_EQ(picture.row(0)[1 * 4 + 3], 255);
    EXPECT_EQ(picture.row(0)[2 * 4 + 3], 3);
    EXPECT_EQ(picture.row(0)[3 * 4 + 3], 6);
    EXPECT_EQ(picture.row(5)[5 * 4 + 3], 200);
    EXPECT_EQ(picture.row(5)[25 * 4 + 3], 7);  // the mask itself is not touched
    EXPECT_EQ(picture.alphaState, PictureAlpha::premultiplied);
    // Both rectangles lose 6 pixels on every side.
    skintest::expectEdges(*ref->rect, 6, 14, 6, 14, 8, 8);
    // The object shrinks along with the image, from 0..20 to 6..14, so that what is drawn and
    // where it is drawn keep the same size.
    skintest::expectEdges(object, 6, 14, 6, 14, 8, 8);
}

TEST(ForeignSkin, MaskOutsideThePictureOrWithoutOne) {
    Picture picture;
    picture.create(10, 10);
    // Each pixel's red encodes its own position, so the alpha copied from it tells which mask
    // pixel was read. Alpha is not set here, and the 0 expected for unreached pixels relies on a
    // new picture starting with zero alpha.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) picture.row(y)[x * 4 + 2] = static_cast<uint8_t>(x * 10 + y);
    SkinRect object;
    object.width = object.x2 = 20;
    object.height = object.y2 = 20;
    // The mask starts at (6, 6) and the image at (-2, 0): only the pixels where both
    // lie on the picture change.
    makeForeignImageRef(object, " x=\"6\" y=\"6\"", " x=\"-2\" y=\"0\"", &picture);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // The image starts at column -2, so picture column x is rectangle column x + 2. Pixel
            // (1, 2) takes its alpha from mask pixel (9, 8), whose red is 98. Pixel (2, 0) would
            // need mask column 10, which is past the edge, and stays 0.
            const int i = x + 2, j = y;  // column and row within the rectangles
            const bool both = 6 + i < 10 && 6 + j < 10;
            const int expected = both ? (6 + i) * 10 + (6 + j) : 0;
            EXPECT_EQ(picture.row(y)[x * 4 + 3], expected) << x << "," << y;
        }
    // Wholly outside, or huge: nothing to change, nothing read out of bounds.
    makeForeignImageRef(object, " x=\"5000\" y=\"-5000\"", " x=\"0\"", &picture);
    // The width 1e12 does not fit in an int, and 2000000000 is close to the largest one, so
    // clipping must not overflow. Nothing is compared afterwards: these calls only have to return.
    makeForeignImageRef(object, " x=\"0\"", " x=\"2000000000\" width=\"1e12\"", &picture);
    // Without a picture the mask step does nothing at all.
    SkinRect alone;
    alone.width = alone.x2 = 20;
    const auto ref = makeForeignImageRef(alone, " x=\"1\"", " x=\"2\"", nullptr);
    // The inset of 6 pixels belongs to the mask step, so without a picture the object keeps its
    // edges and the image spans 2 to 22.
    skintest::expectEdges(alone, 0, 20, 0, 0, 20, 0);
    skintest::expectEdges(*ref->rect, 2, 22, 0, 0, 20, 0);
}

TEST(ForeignSkin, DictionaryFileRows) {
    // Three of the six lines that hold text or are blank give rows. Spaces and the carriage return
    // are trimmed, a fourth field is ignored, and a trailing comma gives an empty specifier. A
    // lone field, an empty key and a blank line give no row.
    const auto rows =
        parseForeignActions("a , b\r\n\"c,d\",e,\"%x\",more\nonly\n,nokey\n\n x,y,\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].key, "a");
    EXPECT_EQ(rows[0].valueName, "b");
    EXPECT_EQ(rows[0].specifier, "");
    EXPECT_EQ(rows[1].key, "c,d");
    EXPECT_EQ(rows[1].specifier, "%x");
    EXPECT_EQ(rows[2].key, "x");
    EXPECT_EQ(rows[2].specifier, "");
}

// The shipped dictionary: every row has a key and a value name, and no prefix row hides
// a later row whose key begins with it (the walk stops at the first row that applies).
TEST(ForeignSkin, ShippedDictionary) {
    const std::string text =
        readFileToString(std::string(CVN_SOURCE_DIR) + "/data/support/dict.lst");
    const auto rows = parseForeignActions(text);
    // Stops the test if the file could not be read, since with no rows the loops below would pass
    // without checking anything.
    ASSERT_GT(rows.size(), 20u);
    // The parser drops lines it cannot use without a word. Equal counts show that none was
    // dropped, and they also require the file to have no blank lines and to end in a newline.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i].valueName.empty()) << rows[i].key;
        for (size_t j = i + 1; j < rows.size(); ++j) {
            EXPECT_NE(rows[i].key, rows[j].key);
            // A specifier starting with % makes the row match by prefix. With such a row for
            // "loop", a later key "loop in" would never be reached. Only later rows are compared,
            // so the longer key may stand first.
            if (startsWith(rows[i].specifier, "%")) {
                EXPECT_FALSE(startsWith(rows[j].key, rows[i].key))
                    << rows[i].key << " hides " << rows[j].key;
            }
        }
    }
}

TEST(ForeignSkin, HostileArchives) {
    CVN_NEED_TOOL("zip");
    CVN_NEED_TOOL("convert");
    ForeignFixture f;
    // Entry names that climb out of the folder or are absolute: zip stores them only
    // under a stand-in name of the same length, changed in the archive's bytes.
    const std::string path = f.zip(
        "Hostile.zip", {{"ZZ/640x480.xml", "<skin width=\"640\" height=\"480\">"},
                        {"ZZ/640x480.png", "picture:640x480"},
                        {"Ztmp/640x480.bmp", "picture:10x10"},
                        {"800x600.xml", "<skin width=\"80\" height=\"60\"><button/></skin>"}});
    // A name is stored twice in an archive, in front of the entry's data and in the central
    // directory, and replaceAll changes both. Equal lengths keep every stored offset valid, and
    // the entry checksum covers only the content, so the result is still a well-formed archive.
    std::string bytes = readFileToString(path);
    bytes = replaceAll(bytes, "ZZ/640x480", "../640x480");
    bytes = replaceAll(bytes, "Ztmp/640x480", "/tmp/640x480");
    ForeignFixture::write(path, bytes);
    // Shows that the patched archive can still be read with all its entries. Otherwise the missing
    // files checked below could simply mean that nothing was unpacked.
    ASSERT_EQ(listZipEntries(path).size(), 4u);
    f.skin.load(path);
    ASSERT_TRUE(f.skin.loaded);
    EXPECT_EQ(f.skin.name, "Hostile(800x600)");
    // The window's size comes from the layout text, 80, and not from the 800 in the entry's name.
    EXPECT_EQ(f.skin.windows[0]->width, 80.f);
    EXPECT_EQ(folderFiles(f.skin.folder), (std::vector<std::string>{"800x600.xml"}));
    const std::string privateRoot = getFolder(f.skin.folder.substr(0, f.skin.folder.size() - 1));
    // The private folder holds only the folders of the archives unpacked so far.
    for (const std::string& name : folderFiles(privateRoot))
        EXPECT_TRUE(endsWith(name, ".zip")) << name;
    // This path lies outside the fixture's folder, so a file of that name left there by something
    // else would fail the check too.
    EXPECT_FALSE(fileExists("/tmp/640x480.bmp"));
    // Unpacking goes to a folder directly under the private one, so an entry starting with "../"
    // would land in the private folder itself. The folders further up and the one with the archive
    // are searched as well.
    for (const std::string& folder :
         {privateRoot, getFolder(privateRoot.substr(0, privateRoot.size() - 1)),
          f.root.path() + "/", f.root.path() + "/skins/"})
        for (const char* name : {"640x480.xml", "640x480.png", "640x480.bmp"})
            EXPECT_FALSE(fileExists(folder + name)) << folder << name;
}

TEST(ForeignSkin, HugeLayoutNoPictureAndNoLayout) {
    CVN_NEED_TOOL("zip");
    ForeignFixture f;
    // A size that would ask for a 40 GB background: treated as no usable layout.
    f.skin.load(f.zip("Huge.zip", {{"1024x768.xml",
                                    "<skin width=\"100000\" height=\"100000\">"
                                    "<button><size width=\"9\" height=\"9\"/></button></skin>"}}));
    ASSERT_TRUE(f.skin.loaded);
    SkinWindow& huge = *f.skin.windows[0];
    EXPECT_EQ(huge.width, 1.f);  // 0 raised to the smallest window
    EXPECT_EQ(huge.tabGroups.size(), 1u);
    // The button is dropped together with the oversized layout.
    EXPECT_TRUE(huge.tabGroups[0]->tabs[0]->objects.empty());
    ASSERT_NE(huge.backgroundPicture, nullptr);
    EXPECT_EQ(huge.backgroundPicture->width, 1);

    // No picture: a blank background of the layout's size, pictures on no picture.
    ForeignFixture g;
    g.skin.load(
        g.zip("Bare.zip", {{"300x200.xml",
                            "<skin width=\"300\" height=\"200\"><button>"
                            "<over x=\"1\" y=\"1\"/><size width=\"9\"/></button></skin>"}}));
    SkinWindow& bare = *g.skin.windows[0];
    EXPECT_EQ(bare.width, 300.f);
    ASSERT_NE(bare.backgroundPicture, nullptr);
    EXPECT_EQ(bare.backgroundPicture->width, 300);
    const SkinObject& button = *bare.tabGroups[0]->tabs[0]->objects[0];
    ASSERT_NE(button.additionalPictures[0], nullptr);
    // The picture slot exists because the layout names an over picture, but it refers to no
    // picture. Drawing code has to allow for both an empty slot and a slot without a picture.
    EXPECT_EQ(button.additionalPictures[0]->picture, nullptr);

    // Not an archive at all: the main window from nothing and the built-in windows.
    ForeignFixture h;
    // Loading must succeed even here, so callers always get a main window. The empty brackets in
    // the expected name mean that no layout was chosen.
    ForeignFixture::write(h.root.path() + "/Broken.zip", "not a zip");
    h.skin.load(h.root.path() + "/Broken.zip");
    ASSERT_TRUE(h.skin.loaded);
    EXPECT_EQ(h.skin.name, "Broken()");
    EXPECT_EQ(h.skin.windows[0]->name, "main");
    EXPECT_EQ(h.skin.windows[0]->width, 1.f);
}

TEST(ForeignSkin, PictureEntryPastTheCapIsNotUnpacked) {
    // A zip bomb from the fuzz corpus: the layout's picture inflates to 300 MiB from a few
    // hundred bytes. Only the layout is unpacked, and a log line says why.
    ForeignFixture f;
    const std::string path = f.root.path() + "/Bomb.zip";
    std::filesystem::copy_file(
        std::string(CVN_SOURCE_DIR) + "/tests/fuzz/corpus/foreign_skin/picture-bomb.zip", path);
    // Being static, the string can be used by a lambda that captures nothing. It also keeps its
    // text when the test is repeated in one process, so it is cleared first.
    static std::string logged;
    logged.clear();
    setLogSink([](const std::string& line) { logged += line + "\n"; });
    f.skin.load(path);
    // The sink is removed before the first ASSERT, which could leave the test early and keep the
    // sink in place for later tests.
    setLogSink(nullptr);
    ASSERT_TRUE(f.skin.loaded);
    EXPECT_EQ(f.skin.name, "Bomb(800x600)");
    EXPECT_EQ(folderFiles(f.skin.folder), (std::vector<std::string>{"800x600.xml"}));
    // The figure is 257 MiB, less than the 300 MiB the entry inflates to, so the message gives a
    // lower bound and not the real size.
    EXPECT_NE(logged.find("800x600.bmp is 269484032 bytes or larger; not unpacked"),
              std::string::npos)
        << logged;
    EXPECT_EQ(f.skin.windows[0]->width, 8.f);
}
