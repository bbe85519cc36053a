// Automix on real decks playing sox-made tracks, with a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "library/TagCacheDirectory.h"
#include "tests/browser/AutomixRig.h"

using namespace automixtest;
using corvane::kAutomixFadingIn;
using corvane::kAutomixWaitingForTrack;

// The fade starts once less than the fade time remains to the audible end: a 4 s tone
// followed by 2 s of silence fades out from 3 s on (1 s before the tone ends), not from 5 s.
TEST(Automix, FadeStartsBeforeTheAudibleEnd) {
    AutomixRig rig;
    const std::string a = rig.track("a", 4, 0, 2), b = rig.track("b", 3);
    // The encoder pads the last MP3 frame (1152 frames at most).
    EXPECT_NEAR(AutomixRig::soxiMs(a), 6000, 60);
    rig.playlist({a, b});
    rig.core.crossfaderSpeed = 1.0;
    rig.automix.setOn(true);
    rig.tick();
    ASSERT_EQ(rig.path(0), a);
    ASSERT_EQ(rig.path(1), b);
    EXPECT_TRUE(rig.deck(0).isPlaying());
    EXPECT_EQ(rig.core.getCrossfader(true), 0.0);

    ASSERT_TRUE(rig.runUntil([&] { return rig.deck(1).automixState == kAutomixFadingIn; }, 8000));
    // The audible end is known within one band of the analysis (25 ms), the step runs once
    // per 20 ms tick.
    EXPECT_NEAR(rig.deck(0).getPositionMs(), 3000, 50);
    EXPECT_TRUE(rig.deck(1).isPlaying());
    EXPECT_EQ(rig.core.getCrossfader(true), 1.0);

    // The glide takes the fade time; then the outgoing deck stops and gets the entry after
    // the incoming one (the list wraps to its start).
    const double fadeStart = rig.now;
    ASSERT_TRUE(rig.runUntil([&] { return rig.core.getCrossfader(false) == 1.0; }, 3000));
    EXPECT_NEAR(rig.now - fadeStart, 1000, 2 * kTickMs);
    rig.tick();
    EXPECT_FALSE(rig.deck(0).isPlaying());
    EXPECT_EQ(rig.path(0), a);
    EXPECT_EQ(rig.deck(1).automixState, corvane::kAutomixOnAir);
    EXPECT_EQ(rig.deck(0).automixState, corvane::kAutomixNext);
}

// A negative fade time is a pause: the fader jumps over in 0.1 s as the on-air track ends
// and the next deck starts 2 s after that end.
TEST(Automix, NegativeFadeTimeIsAPauseBetweenTracks) {
    AutomixRig rig;
    const std::string a = rig.track("a", 2), b = rig.track("b", 2);
    rig.playlist({a, b});
    rig.core.crossfaderSpeed = -2;
    rig.automix.setOn(true);
    rig.tick();
    double ended = -1, jumped = -1;
    ASSERT_TRUE(rig.runUntil(
        [&] {
            if (ended < 0 && !rig.deck(0).isPlaying()) ended = rig.now;
            if (jumped < 0 && rig.core.getCrossfader(false) == 1.0) jumped = rig.now;
            return rig.deck(1).isPlaying();
        },
        8000));
    ASSERT_GT(ended, 0);
    ASSERT_GT(jumped, 0);
    // The jump starts less than 100 ms before the end and lasts 100 ms.
    EXPECT_LE(jumped, ended + 100 + kTickMs);
    EXPECT_NEAR(rig.now - ended, 2000, 2 * kTickMs);
    EXPECT_EQ(rig.deck(1).automixState, kAutomixFadingIn);
}

// With a start position of 0.3 the incoming deck starts when the fader reaches 0.3 on the
// way to deck 2, and 0.7 on the way back to deck 1.
TEST(Automix, StartPositionDelaysTheIncomingDeck) {
    AutomixRig rig;
    const std::string a = rig.track("a", 3), b = rig.track("b", 4);
    rig.playlist({a, b});
    rig.core.crossfaderSpeed = 2;
    rig.automix.startPosition = 0.3;
    rig.automix.setOn(true);
    rig.tick();
    // One 20 ms tick moves a 2 s fade by 0.01.
    ASSERT_TRUE(rig.runUntil([&] { return rig.deck(1).isPlaying(); }, 6000));
    EXPECT_GE(rig.core.getCrossfader(false), 0.3);
    EXPECT_LE(rig.core.getCrossfader(false), 0.31 + 1e-6);
    ASSERT_TRUE(rig.runUntil([&] { return rig.core.getCrossfader(true) == 0.0; }, 6000));
    EXPECT_FALSE(rig.deck(0).isPlaying());
    ASSERT_TRUE(rig.runUntil([&] { return rig.deck(0).isPlaying(); }, 4000));
    EXPECT_LE(rig.core.getCrossfader(false), 0.7);
    EXPECT_GE(rig.core.getCrossfader(false), 0.69 - 1e-6);
}

// Fully automatic mode with a fade time of 8 s between 120 and 128 BPM tracks: the next
// fade lasts 3 s, after which the fade time is 8 s again.
TEST(Automix, FullyAutomaticShortensFadesBetweenTempos) {
    AutomixRig rig;
    const std::string a = rig.track("a", 9, 120), b = rig.track("b", 14, 128),
                      c = rig.track("c", 5, 120);
    rig.playlist({a, b, c});
    rig.core.crossfaderSpeed = 8;
    rig.automix.mode = corvane::kAutomixFullyAutomatic;
    rig.automix.setOn(true);
    rig.tick();
    ASSERT_TRUE(rig.runUntil([&] { return rig.core.getCrossfader(false) == 1.0; }, 12000));
    rig.tick();
    EXPECT_EQ(rig.path(0), c);
    EXPECT_EQ(rig.core.crossfaderSpeed, 3);
    EXPECT_EQ(rig.automix.savedCrossfaderSpeed, 8);

    ASSERT_TRUE(rig.runUntil([&] { return rig.core.getCrossfader(true) == 0.0; }, 8000));
    const double fadeStart = rig.now;
    // 3 s before the end of b's 14 s tone (its audible end).
    EXPECT_NEAR(rig.deck(1).getPositionMs(), 11000, 100);
    ASSERT_TRUE(rig.runUntil([&] { return rig.core.getCrossfader(false) == 0.0; }, 5000));
    EXPECT_NEAR(rig.now - fadeStart, 3000, 2 * kTickMs);
    EXPECT_EQ(rig.core.crossfaderSpeed, 8);
    EXPECT_EQ(rig.automix.savedCrossfaderSpeed, -1);
}

// Beat-matching modes sync the tempo of a loaded track when the tempos lie less than
// 8 BPM apart (without the deck's own match at load).
TEST(Automix, TempoSyncAtLoad) {
    struct Case {
        int second;
        double pitch;  // of deck 2 after its load
    } cases[] = {{127, 120.0 / 127}, {128, 1.0}};
    for (const Case& c : cases) {
        AutomixRig rig;
        rig.playlist({rig.track("a", 1, 120), rig.track("b", 1, c.second)});
        rig.automix.mode = corvane::kAutomixBeatMatching;
        rig.automix.setOn(true);
        rig.tick();
        EXPECT_NEAR(rig.deck(1).getPitchTarget(), c.pitch, 1e-6) << c.second;
    }
}

// Three entries without repeat play three tracks and stop; with repeat and shuffle the
// list starts again in a new order.
TEST(Automix, EndOfTheListWithAndWithoutRepeat) {
    for (bool repeat : {false, true}) {
        AutomixRig rig;
        const std::vector<std::string> list = {rig.track("a", 1.5), rig.track("b", 1.5),
                                               rig.track("c", 1.5)};
        rig.playlist(list);
        rig.core.crossfaderSpeed = 0.3;
        rig.automix.repeat = repeat;
        rig.automix.shuffle = repeat;
        rig.automix.seedShuffle(7);
        rig.automix.setOn(true);
        rig.runUntil([&] { return rig.started.size() >= 6; }, 12000);
        std::vector<std::string> played;
        for (const auto& s : rig.started) played.push_back(s.path);
        if (!repeat) {
            EXPECT_EQ(played, list);
            EXPECT_FALSE(rig.deck(0).isPlaying());
            EXPECT_FALSE(rig.deck(1).isPlaying());
            EXPECT_TRUE(rig.deck(0).automixState == kAutomixWaitingForTrack ||
                        rig.deck(1).automixState == kAutomixWaitingForTrack);
            continue;
        }
        // The same generator in the test: the first order, then the order made at the wrap.
        std::mt19937 random(7);
        std::vector<std::string> expected;
        for (int round = 0; round < 2; ++round) {
            int order[3] = {0, 1, 2};
            for (int j = 0; j < 3; ++j) std::swap(order[j], order[random() % 3]);
            for (int i : order) expected.push_back(list[size_t(i)]);
        }
        ASSERT_GE(played.size(), 6u);
        played.resize(6);
        EXPECT_EQ(played, expected);
    }
}

// The one-deck mode plays the list on deck 1, each track after the other.
TEST(Automix, OneDeckModePlaysTheListOnDeckOne) {
    AutomixRig rig;
    const std::string a = rig.track("a", 1), b = rig.track("b", 1);
    rig.playlist({a, b});
    rig.automix.mode = corvane::kAutomixOneDeck;
    rig.automix.setOn(true);
    rig.runUntil([&] { return rig.started.size() >= 3; }, 6000);
    ASSERT_EQ(rig.started.size(), 3u);
    for (const auto& s : rig.started) EXPECT_EQ(s.deck, 0);
    EXPECT_EQ(rig.started[0].path, a);
    EXPECT_EQ(rig.started[1].path, b);
    EXPECT_EQ(rig.started[2].path, a);
    EXPECT_FALSE(rig.deck(1).getEngine());
}

// The next entry from a path, a remembered position and a step, without decks.
TEST(Automix, NextTrackWalksTheList) {
    AutomixRig rig;
    const std::string a = rig.track("a", 0.2), b = rig.track("b", 0.2), c = rig.track("c", 0.2);
    rig.playlist({a, b, c});
    corvane::Automix& m = rig.automix;
    struct Case {
        std::string current;
        int remembered, step;
        bool noWrap;
        std::string expected;
        const char* why;
    } cases[] = {
        {"", 2, 1, true, a, "no current track: the first entry"},
        {a, 0, 1, true, b, "the entry after the current one"},
        {a, 0, -1, false, c, "stepping back from the first entry wraps"},
        {c, 2, 1, false, a, "after the last entry the list starts again"},
        {c, 2, 1, true, "", "no wrap: nothing after the last entry"},
        {b, 0, 1, true, c, "found by search from the remembered position"},
        {"/elsewhere.mp3", 1, 1, true, b, "a track not in the list: the remembered entry"},
    };
    for (const Case& k : cases) {
        m.index = k.remembered;
        EXPECT_EQ(m.nextAutomixTrack(k.current, false, nullptr, nullptr, k.step, k.noWrap, nullptr),
                  k.expected)
            << k.why;
        EXPECT_EQ(m.index, k.remembered) << "remember off keeps the position: " << k.why;
    }
    // The peek of the next-up picture: a position in and out, the tag handed back.
    int position = 0;
    CID3v2Tag* tag = nullptr;
    EXPECT_EQ(m.nextAutomixTrack(a, false, &tag, nullptr, 1, true, &position), b);
    EXPECT_EQ(position, 1);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->path, b);

    // With shuffle on, an order of the wrong length is made again before the pick.
    m.shuffle = true;
    m.order = {0, 1};
    m.index = -1;
    m.nextAutomixTrack("", true, nullptr, nullptr, 1, false, nullptr);
    std::vector<int> sorted = m.order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2}));
}

// The list automix plays: its own list, then (karaoke) pane 1's playlist, then pane 0's
// playlist, then pane 0's folder.
TEST(Automix, SourceChoice) {
    AutomixRig rig;
    struct Case {
        std::string own, playlist0, folder0, playlist1;
        bool karaoke;
        std::string expected;
    } cases[] = {
        {"own.m3u", "p0.m3u", "/f0/", "p1.m3u", true, "own.m3u"},
        {"", "p0.m3u", "/f0/", "p1.m3u", true, "p1.m3u"},
        {"", "p0.m3u", "/f0/", "p1.m3u", false, "p0.m3u"},
        {"", "", "/f0/", "p1.m3u", false, "/f0/"},
        {"", "", "", "p1.m3u", false, ""},
    };
    for (const Case& c : cases) {
        rig.automix.listPath = c.own;
        rig.automix.karaokeMode = c.karaoke;
        rig.automix.paneLocation = [&c](int pane, bool playlist) {
            if (pane == 1) return playlist ? c.playlist1 : std::string();
            return playlist ? c.playlist0 : c.folder0;
        };
        EXPECT_EQ(rig.automix.getAutomixSourcePath(), c.expected);
    }
    rig.automix.listPath.clear();
    rig.automix.paneLocation = nullptr;
    EXPECT_EQ(rig.automix.getAutomixSource(), nullptr);
    EXPECT_EQ(rig.automix.nextAutomixTrack("", true, nullptr, nullptr, 1, false, nullptr), "");
}

// An immediate mix with the target in the middle goes to the right side and starts its
// deck; without automix the side faded out stops when the glide ends.
TEST(Automix, MixNowWithoutAutomixStopsTheFadedOutSide) {
    AutomixRig rig;
    rig.deck(0).loadSong(rig.track("a", 3), false, false, false);
    rig.deck(1).loadSong(rig.track("b", 3), false, false, false);
    rig.fillAll();
    rig.deck(0).setEngineValue(kPropPlaying, 1, 0);
    rig.core.crossfaderSpeed = 0.5;
    rig.automix.mixNow(false);
    EXPECT_EQ(rig.core.getCrossfader(true), 1.0);
    EXPECT_TRUE(rig.deck(1).isPlaying());
    EXPECT_TRUE(rig.automix.stopAfterFade);
    ASSERT_TRUE(rig.runUntil([&] { return rig.core.getCrossfader(false) == 1.0; }, 1000));
    EXPECT_FALSE(rig.deck(0).isPlaying());
    EXPECT_TRUE(rig.deck(1).isPlaying());
    EXPECT_FALSE(rig.automix.stopAfterFade);
}

// The decks' wait list: the hint is two entries before automix's position while automix
// runs, and the position moves back when the list automix plays lost an entry.
TEST(Automix, WaitlistHintAndRemoval) {
    AutomixRig rig;
    corvane::Automix& m = rig.automix;
    m.listPath = "/lists/waitlist.m3u";
    m.index = 5;
    EXPECT_EQ(m.getAutomixHint(), -1);
    m.setOn(true);
    EXPECT_EQ(m.getAutomixHint(), 3);
    m.onWaitlistEntryRemoved("/lists/other.m3u");
    EXPECT_EQ(m.index, 5);
    m.onWaitlistEntryRemoved("/lists/waitlist.m3u");
    EXPECT_EQ(m.index, 4);
}

// Without repeat the run waits after the list's last entry; an entry added later comes in
// at once when the on-air track has ended meanwhile.
TEST(Automix, AnEntryAddedWhileWaitingComesInAtOnce) {
    AutomixRig rig;
    const std::string a = rig.track("a", 1), b = rig.track("b", 1), c = rig.track("c", 1);
    rig.playlist({a, b});
    rig.core.crossfaderSpeed = 0.2;
    rig.automix.repeat = false;
    rig.automix.setOn(true);
    ASSERT_TRUE(rig.runUntil(
        [&] {
            return !rig.deck(0).isPlaying() && !rig.deck(1).isPlaying() && rig.started.size() == 2;
        },
        6000));
    EXPECT_EQ(rig.deck(0).automixState, kAutomixWaitingForTrack);
    EXPECT_EQ(rig.core.getCrossfader(false), 1.0);

    TagCacheDirectory* list = rig.automix.getAutomixSource();
    CID3v2Tag* tag = rig.cache->getFileTag(c);
    tag->addRef();
    list->appendEntry(tag);
    rig.tick();
    EXPECT_EQ(rig.path(0), c);
    EXPECT_TRUE(rig.deck(0).isPlaying());
    EXPECT_EQ(rig.core.getCrossfader(false), 0.0);
    EXPECT_EQ(rig.core.getCrossfader(true), 0.0);
}
