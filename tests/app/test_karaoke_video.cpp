// A deck that stands still without video shows the karaoke next-up picture while karaoke
// mode is on, drawn on the reference rasteriser.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/Corvane.h"
#include "platform/secret/MemorySecretStore.h"
#include "tests/support/TestSupport.h"
#include "tests/video/DrawTestUtil.h"

TEST(KaraokeVideo, AStillDeckShowsWhoSingsNext) {
    testsupport::TempDir dir{"cvn-karaoke-video"};
    auto device = drawtest::referenceDevice();
    auto c = std::make_unique<corvane::Corvane>(dir.file("user"), dir.file("program"));
    c->secretStore = std::make_unique<secret::MemorySecretStore>();
    const std::string track = dir.file("song.wav");
    int status = -1;
    testsupport::runCommand("sox -n -r 8000 -c 1 '" + track + "' synth 0.1 sine 440 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string list = dir.file("karaoke.m3u");
    std::ofstream(list) << track << "\n";
    c->automix.listPath = list;

    drawtest::Target t(*device, 64, 36);
    CorvanePlayer& deck = *c->players[0];
    deck.drawVideoFrame(&t.picture, 0, 0, 64, 36, 1, 0);
    EXPECT_EQ(t.at(32, 30), 0xFF000000u);  // karaoke mode off: nothing drawn
    c->karaokeMode = true;
    deck.drawVideoFrame(&t.picture, 0, 0, 64, 36, 1, 0);
    // The next-up picture's dark blue background, scaled into the frame.
    EXPECT_EQ(t.at(32, 30), 0xFF000080u);
}
