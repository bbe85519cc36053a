// What the decks reach of the main object through the application's skin interface: a
// music-store item that is not downloaded yet opens its purchase (and buying it asks the
// store, a stand-in on loopback); the deck's modulator moves a real skin value; a timecode
// record browses pane 0's file list and a needle drop loads the selected row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/ConfigRecord.h"
#include "browser/BrowserRows.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "engine/player/VinylControl.h"
#include "library/OnlineServices.h"
#include "skin/interface/SkinValueIds.h"
#include "tests/bindings/ActionRig.h"
#include "tests/support/DeckTestDoubles.h"
#include "tests/support/OnlineFake.h"

using namespace actiontest;
using namespace corvane::appvalues;

namespace {

bool wasExecuted(const NotingInterface& ui, int32_t value, const std::string& spec) {
    for (const NotingInterface::Call& c : ui.executed)
        if (c.value == value && c.specifier == spec) return true;
    return false;
}

// Runs the actions the decks' threads queued for the UI thread until `done` holds.
template <class Done>
bool runQueuedUntil(Corvane& app, Done done) {
    for (int i = 0; i < 100 && !done(); ++i) {
        app.waitForQueuedAction(300);
        app.runQueuedActions();
    }
    return done();
}

}  // namespace

TEST(DeckServices, StoreItemNotDownloadedOpensItsPurchaseAndBuyingAsksTheStore) {
    ActionRig rig;
    testsupport::TempDir served("cvn-store-fake");
    testsupport::OnlineFake fake(served);
    ASSERT_GT(fake.port(), 0);
    OnlineServiceSettings settings;
    settings.storeHost = fake.host();
    settings.storeApiKey = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    settings.storeSigningKey = "k3y";
    setOnlineServiceSettings(settings);
    fake.serve("store-cart.addItems.xml", "<Success>false</Success>");

    rig.deck(1).loadSong("MediaNet:123", false, false, false);
    // The load thread leaves the purchase window to the UI thread.
    ASSERT_TRUE(runQueuedUntil(*rig.app, [&] { return !rig.ui->executed.empty(); }));
    EXPECT_TRUE(wasExecuted(*rig.ui, kDownloadSong, "MediaNet:123"));
    EXPECT_TRUE(wasExecuted(*rig.ui, skinvalues::kShowWindow, "_purchasewindow"));
    EXPECT_EQ(rig.app->purchaseStore, "MediaNet");
    EXPECT_EQ(rig.app->purchaseItem, "<ID>123</ID>");
    EXPECT_EQ(rig.deck(1).getTag(), nullptr);  // nothing was opened

    // Buying puts the item into the store's cart.
    if (!rig.app->backgroundWorker)
        rig.app->backgroundWorker = std::make_shared<CorvaneBackgroundWorker>();
    CorvaneBackgroundWorker& worker = *rig.app->backgroundWorker;
    worker.autoStart = false;
    const size_t before = worker.getTasks().size();
    const std::pair<const char*, const char*> buyer[] = {
        {"PURCHASE_COUNTRY", "Germany++DE"},
        {"PURCHASE_CREDITCARDNUMBER", "4111 1111 1111 1111"},
        {"PURCHASE_CREDITEXPIREMONTH", "3"},
        {"PURCHASE_CREDITEXPIREYEAR", "2030"},
    };
    for (const auto& [name, value] : buyer)
        for (int k = 0; k < kPurchaseDetailCount; ++k)
            if (std::string(kPurchaseElements[k]) == name) rig.app->purchaseDetails[size_t(k)] = value;
    rig.app->purchaseCardCode = "987";
    rig.press(kDownloadSong, "buy", 0);
    const std::vector<BackgroundTask*> tasks = worker.getTasks();
    ASSERT_EQ(tasks.size(), before + 1);
    BackgroundTask& task = *tasks.back();
    while (!task.done.load() && worker.runNextTask()) {
    }
    EXPECT_EQ(worker.getErrorText(task),
              "Failed to create cart (<Success>false</Success>)");
    const std::vector<std::string> bodies = fake.requests("body");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find(">123<"), std::string::npos) << bodies[0];
    setOnlineServiceSettings(OnlineServiceSettings());
}

// The modulator of deck 2 sets the deck's volume through the skin's value, as a slider
// would: a square wave at its first half gives the high share.
TEST(DeckServices, ModulatorMovesTheSkinValueItDrives) {
    ActionRig rig;
    CorvanePlayer& d = rig.deck(2);
    const int32_t volume = rig.ui->valueIdFromName("volume_player");
    CorvanePlayer::Modulator& m = d.modulator;
    m.valueId = volume;
    m.shape = 2;
    m.low = 0.25;
    m.high = 0.75;
    m.period = 4;
    m.on = true;
    rig.tick(20);
    ASSERT_FALSE(rig.ui->percentSet.empty());
    EXPECT_EQ(rig.ui->percentSet.back().value, volume);
    EXPECT_EQ(rig.ui->percentSet.back().player, 2);
    EXPECT_NEAR(rig.ui->getValuePercent(volume, "", 2), 0.75, 1e-9);
    EXPECT_NEAR(rig.ui->getValuePercent(volume, "", 1), 1, 1e-9);  // other decks untouched
}

// Deck 0 on timecode past the record's end at double speed with a good signal: five ticks
// move pane 0's file-list selection a row up; the needle dropped near the record's start
// loads that row (a store item here, so the load ends in its purchase). The deck was never
// calibrated: the signal's quality is what the decoder reads now.
TEST(DeckServices, TimecodeRecordBrowsesPaneZerosFileListAndLoadsTheSelection) {
    ActionRig rig;
    BrowserListRows files;
    files.columns = {"FileName"};
    for (const char* name : {"MediaNet:1", "MediaNet:2", "MediaNet:3"}) {
        files.rows.push_back(std::make_unique<BrowserListItem>());
        files.rows.back()->texts = {name};
    }
    files.selected = {2};
    ASSERT_NE(rig.app->browserPanes, nullptr);
    rig.app->browserPanes->panes[0].fileList = &files;

    CorvanePlayer& d = rig.deck(0);
    auto* decoder = new testsupport::StillTableDecoder;
    d.tableDecoder = decoder;  // the deck owns it
    d.timecodeActive = true;
    d.timecodeKind = 1;
    ASSERT_EQ(d.signalStrength, 0) << "never calibrated";
    // The decoder reads half the codes a record at double speed gives (300 a second):
    // the quality is 50 %, once a whole second was measured.
    const auto tickReading = [&] {
        decoder->values[kVinylAccepted] += 3;
        rig.tick(20);
    };
    decoder->values[kVinylPosition] = 30000;
    for (int i = 0; i < 110; ++i) tickReading();
    d.pitch = 2;
    d.pitchTarget = 2;
    for (int i = 0; i < 60; ++i) tickReading();
    EXPECT_NEAR(rig.ui->getValuePercent(kVinylControlQuality, "", 0), 0.5, 0.05);
    EXPECT_EQ(files.selected, std::vector<int>{2}) << "the needle lay on the record";
    decoder->values[kVinylBeyondEnd] = 1;
    for (int i = 0; i < 6; ++i) tickReading();
    EXPECT_EQ(files.selected, std::vector<int>{1});
    decoder->values[kVinylBeyondEnd] = 0;
    decoder->values[kVinylPosition] = 3000;
    tickReading();
    EXPECT_TRUE(runQueuedUntil(*rig.app, [&] { return !rig.app->purchaseItem.empty(); }));
    EXPECT_EQ(rig.app->purchaseItem, "<ID>2</ID>");
    rig.app->browserPanes->panes[0].fileList = nullptr;
}
