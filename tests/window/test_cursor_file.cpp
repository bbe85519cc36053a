// Cursor files: a ".cur" made by ImageMagick reads back with its pixels and the hot spot
// of its directory entry, and on an X server of the test's own the cursor X shows
// (XFixes, from a second connection) is that picture with that hot spot.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/window/CursorFile.h"
#include "platform/window/SdlWindowSystem.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/window/OwnX11.h"

// Last: Xlib's macros (None, Window) clash with the window layer's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

// A 24 x 24 magenta cursor with its hot spot at (3, 5), written as ImageMagick writes it.
std::string makeCursor(testsupport::TempDir& dir) {
    const std::string png = dir.file("x.png"), cur = dir.file("x.cur");
    int status = -1;
    const std::string out = testsupport::runCommand(
        "/usr/bin/convert -size 24x24 xc:magenta '" + png + "' && /usr/bin/convert '" + png +
            "' '" + cur + "' 2>&1",
        &status);
    if (status != 0) return std::string();
    std::ifstream in(cur, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 22) return std::string();
    bytes[10] = 3, bytes[11] = 0, bytes[12] = 5, bytes[13] = 0;
    std::ofstream(cur, std::ios::binary | std::ios::trunc) << bytes;
    return cur;
}

}  // namespace

TEST(CursorFile, ReadsPixelsAndHotSpotAndRefusesOtherFiles) {
    if (system("command -v /usr/bin/convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
    testsupport::TempDir dir;
    const std::string cur = makeCursor(dir);
    ASSERT_FALSE(cur.empty());
    win::CursorImage image;
    ASSERT_TRUE(win::readCursorFile(cur, image));
    EXPECT_EQ(image.width, 24);
    EXPECT_EQ(image.height, 24);
    EXPECT_EQ(image.hotX, 3);
    EXPECT_EQ(image.hotY, 5);
    ASSERT_EQ(image.pixels.size(), 24u * 24u);
    EXPECT_EQ(image.pixels[0], 0xFFFF00FFu);
    EXPECT_EQ(image.pixels[24 * 24 - 1], 0xFFFF00FFu);
    EXPECT_FALSE(win::readCursorFile(dir.file("x.png"), image));
    EXPECT_FALSE(win::readCursorFile(dir.file("missing.cur"), image));
    EXPECT_TRUE(image.pixels.empty());
}

TEST(CursorFile, XShowsTheDragCursor) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    if (system("command -v Xvfb >/dev/null 2>&1 && command -v /usr/bin/convert >/dev/null 2>&1") !=
        0)
        GTEST_SKIP() << "no Xvfb or ImageMagick";
    testsupport::TempDir dir;
    const std::string cur = makeCursor(dir);
    ASSERT_FALSE(cur.empty());
    win::CursorImage image;
    ASSERT_TRUE(win::readCursorFile(cur, image));
    OwnX11 own;
    ASSERT_TRUE(own.start()) << own.error;
    const testsupport::VirtualDisplay& x = own.x;
    auto& ws = own.ws;
    const win::WindowId id = ws->createWindow({"drag", 0, 0, 320, 200, win::WindowStyle::AppWindow});
    ws->showWindow(id, win::ShowCommand::Show);
    Display* other = XOpenDisplay(x.display.c_str());
    ASSERT_NE(other, nullptr);
    // The pointer over the window (at 0, 0 without a window manager).
    XWarpPointer(other, 0, DefaultRootWindow(other), 0, 0, 0, 0, 50, 60);
    XSync(other, False);
    XFixesCursorImage* shown = nullptr;
    // The server takes the cursor once SDL's requests reach it; the bound is generous.
    // The window takes the cursor once SDL knows the pointer is over it.
    for (int i = 0; i < 200; ++i) {
        SDL_PumpEvents();
        ASSERT_TRUE(ws->setColorCursor(image.pixels.data(), image.width, image.height,
                                       image.hotX, image.hotY));
        XSync(other, False);
        if (shown) XFree(shown);
        shown = XFixesGetCursorImage(other);
        if (shown && shown->width == 24 && shown->xhot == 3) break;
        SDL_Delay(10);
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->width, 24);
    EXPECT_EQ(shown->height, 24);
    EXPECT_EQ(shown->xhot, 3);
    EXPECT_EQ(shown->yhot, 5);
    EXPECT_EQ(uint32_t(shown->pixels[0]), 0xFFFF00FFu);
    XFree(shown);
    XCloseDisplay(other);
    ws->destroyWindow(id);
}

TEST(CursorFile, WindowIconFromAnIcoFile) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    if (system("command -v Xvfb >/dev/null 2>&1 && command -v xprop >/dev/null 2>&1 && "
               "command -v /usr/bin/convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no Xvfb, xprop or ImageMagick";
    testsupport::TempDir dir;
    const std::string ico = dir.file("x.ico");
    int status = -1;
    testsupport::runCommand("/usr/bin/convert -size 16x16 xc:magenta '" + ico + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    OwnX11 own;
    ASSERT_TRUE(own.start()) << own.error;
    const testsupport::VirtualDisplay& x = own.x;
    auto& ws = own.ws;
    const win::WindowId id = ws->createWindow({"icon", 0, 0, 100, 100, win::WindowStyle::AppWindow});
    EXPECT_FALSE(ws->setIconFromFile(id, dir.file("missing.ico")));
    ASSERT_TRUE(ws->setIconFromFile(id, ico));
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(ws->x11WindowId(id)));
    const std::string prop = testsupport::runCommand("DISPLAY=" + x.display + " xprop -id " +
                                                     hex + " _NET_WM_ICON 2>&1");
    EXPECT_NE(prop.find("Icon (16 x 16)"), std::string::npos) << prop;
    // The program's own icon keeps its pictures as PNG entries: the largest is shown.
    ASSERT_TRUE(ws->setIconFromFile(id, std::string(CVN_SOURCE_DIR) + "/data/Corvane.ico"));
    const std::string shipped = testsupport::runCommand("DISPLAY=" + x.display + " xprop -id " +
                                                        hex + " _NET_WM_ICON 2>&1");
    EXPECT_NE(shipped.find("Icon (64 x 64)"), std::string::npos) << shipped;
    ws->destroyWindow(id);
}

// Icons whose entries hold PNG files: the largest entry's picture; an entry that points
// outside the file or whose PNG is cut short gives no picture, and nothing is read beyond
// the file.
TEST(CursorFile, IconsWithPngEntries) {
    std::ifstream in(std::string(CVN_SOURCE_DIR) + "/data/Corvane.ico", std::ios::binary);
    const std::string shipped((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    ASSERT_EQ(shipped.size(), 2369u + 554u);  // the 64-pixel picture ends the file
    win::CursorImage image;
    testsupport::TempDir dir;
    const std::string ico = dir.file("x.ico");
    std::ofstream(ico, std::ios::binary) << shipped;
    ASSERT_TRUE(win::readCursorFile(ico, image));
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 64);
    ASSERT_EQ(image.pixels.size(), 64u * 64u);
    size_t opaque = 0;
    for (uint32_t p : image.pixels) opaque += (p >> 24) == 0xFF;
    EXPECT_GT(opaque, 64u * 64u / 4) << "a picture of mostly nothing";

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string outside = shipped;
    outside[6 + 2 * 16 + 12] = char(0xF0);  // the 64-pixel entry's offset, far past the end
    const Case cases[] = {
        {"cut inside the largest picture", shipped.substr(0, 2369 + 300)},
        {"the largest entry points outside the file", outside},
    };
    for (const Case& c : cases) {
        std::ofstream(ico, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_FALSE(win::readCursorFile(ico, image)) << c.what;
        EXPECT_TRUE(image.pixels.empty()) << c.what;
    }
}
