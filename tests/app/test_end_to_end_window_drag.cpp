// The real program on a virtual X display: the pointer drags a skin's titlebar object and
// its resize grip; the X server reports the window's new place and size, and the layout
// stored at exit holds them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/Files.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;

namespace {

// One window at 100,100 of 400 x 300: a titlebar across its top 30 pixels and a resize
// grip in its bottom-right corner.
const char* const kGripSkin =
    "<info><name>grip</name></info>"
    "<general><resolution-width>400</resolution-width><resolution-height>300"
    "</resolution-height></general>"
    "<window><name>main</name><startposition_1><x>100</x><y>100</y><width>400</width>"
    "<height>300</height><minwidth>200</minwidth><minheight>150</minheight></startposition_1>"
    "<object><type>movewindow</type><position><x>0</x><y>0</y><width>400</width><height>30"
    "</height></position><left-action>default</left-action></object>"
    "<object><type>resizewindow</type><position><x>380</x><y>280</y><width>20</width><height>20"
    "</height></position><left-action>default</left-action></object>"
    "</window>";

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

Geometry mainWindow(const RemoteProgram& program) {
    const std::string info =
        runCommand("DISPLAY=" + program.display() + " xwininfo -name Corvane 2>&1");
    const auto field = [&](const char* name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(name));
    };
    if (info.find("IsViewable") == std::string::npos) return {};
    return {field("Absolute upper-left X: "), field("Absolute upper-left Y: "), field("Width: "),
            field("Height: ")};
}

// Presses the left button at x,y, moves by dx,dy in four steps and lets go. Each step waits
// until the window stands where that step puts it (`after(step)`, step 1 to 4): a busy
// program that took several moves at once would read them against a window that had moved
// meanwhile, and a release seen before the moves would end the drag early.
void drag(RemoteProgram& program, int x, int y, int dx, int dy,
          const std::function<bool(const Geometry&, int)>& after) {
    const std::string xdotool = "DISPLAY=" + program.display() + " xdotool ";
    runCommand(xdotool + "mousemove " + std::to_string(x) + " " + std::to_string(y) +
               " mousedown 1");
    for (int i = 1; i <= 4; ++i) {
        runCommand(xdotool + "mousemove " + std::to_string(x + dx * i / 4) + " " +
                   std::to_string(y + dy * i / 4));
        program.waitFor([&] { return after(mainWindow(program), i); }, 30000);
    }
    runCommand(xdotool + "mouseup 1");
}

}  // namespace

TEST(EndToEndWindowDrag, TitlebarAndResizeGripMoveAndSizeTheWindow) {
    for (const char* tool : {"xdotool", "xwininfo"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "no " << tool;
    RemoteProgram::Options options;
    options.jack = false;
    options.settings = "<SKINRESIZE>1.000</SKINRESIZE>";
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    const std::string skins = program.userFolder() + "/skins/";
    ASSERT_TRUE(makeDirectories(skins));
    ASSERT_TRUE(writeFileAtomic(skins + "Grip.xml", kGripSkin));
    ASSERT_TRUE(program.send("loadskin Grip"));
    Geometry g;
    ASSERT_TRUE(program.waitFor([&] {
        g = mainWindow(program);
        return g.x == 100 && g.y == 100 && g.width == 400 && g.height == 300;
    })) << g.x << "," << g.y << " " << g.width << "x" << g.height << "\n"
        << program.log();

    // The titlebar: the window follows the pointer.
    drag(program, 300, 115, 60, 40, [](const Geometry& now, int step) {
        return now.x == 100 + 60 * step / 4 && now.y == 100 + 40 * step / 4;
    });
    EXPECT_TRUE(program.waitFor([&] {
        g = mainWindow(program);
        return g.x == 160 && g.y == 140;
    })) << g.x << "," << g.y;
    EXPECT_EQ(g.width, 400);
    EXPECT_EQ(g.height, 300);

    // The grip: the window grows by the pointer's way and keeps its place.
    drag(program, g.x + 390, g.y + 290, 80, 50, [](const Geometry& now, int step) {
        return now.width == 400 + 80 * step / 4 && now.height == 300 + 50 * step / 4;
    });
    EXPECT_TRUE(program.waitFor([&] {
        g = mainWindow(program);
        return g.width == 480 && g.height == 350;
    })) << g.width << "x" << g.height;
    EXPECT_EQ(g.x, 160);
    EXPECT_EQ(g.y, 140);

    EXPECT_EQ(program.quit(), 0) << program.log() << program.output();
    const std::string saved = readFileToString(program.userFolder() + "/config.xml");
    for (const char* value : {"<WINDOW_POSX_0>160</WINDOW_POSX_0>",
                              "<WINDOW_POSY_0>140</WINDOW_POSY_0>",
                              "<WINDOW_WIDTH_0>480</WINDOW_WIDTH_0>",
                              "<WINDOW_HEIGHT_0>350</WINDOW_HEIGHT_0>"})
        EXPECT_NE(saved.find(value), std::string::npos) << value << "\n" << saved;
}
