// The skin layout survives a restart: what the user moved is in the settings file at
// exit and back in place at the next start.
#include "tests/app/AppHarness.h"

#include <gtest/gtest.h>

#include "skin/Skin.h"
#include "skin/SkinWindow.h"

using apptest::Harness;

TEST(SkinLayout, SurvivesARestart) {
    Harness h;
    h.installShippedSkin();
    win::MonitorInfo screen;
    // The screen is large enough that a window at 120, 80 lies well inside it.
    screen.full = screen.work = {0, 0, 1920, 1080};
    screen.primary = true;
    h.windows.setMonitors({screen});

    h.env.onTick = [&](corvane::Application& app) {
        if (app.iterations() != 2) return;
        SkinWindow* main = app.skin()->findWindow("main");
        ASSERT_NE(main, nullptr);
        // Moves the window through its skin instance, as the saved layout is taken from there.
        main->instances[0]->x = 120;
        main->instances[0]->y = 80;
        app.skinInterface()->quitRequested = true;
    };
    ASSERT_EQ(corvane::runApplication(h.env), 0);

    float x = -1, y = -1;
    int placedX = -1, placedY = -1;
    // The same harness keeps the user folder, so the second run reads what the first one saved.
    h.env.onTick = [&](corvane::Application& app) {
        SkinWindow* main = app.skin()->findWindow("main");
        ASSERT_NE(main, nullptr);
        x = main->instances[0]->x;
        y = main->instances[0]->y;
        // Checks the real window too, since restored skin coordinates alone would not show that
        // the window was placed there.
        const win::WindowParams p = h.windows.paramsOf(app.mainWindow()->id());
        placedX = p.x;
        placedY = p.y;
        app.skinInterface()->quitRequested = true;
    };
    ASSERT_EQ(corvane::runApplication(h.env), 0);
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 80);
    EXPECT_EQ(placedX, 120);
    EXPECT_EQ(placedY, 80);
}
