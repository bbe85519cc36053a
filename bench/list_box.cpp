// The list widget on 100,000 rows: layout, a page of scrolling, type-ahead to a row near
// the end, Shift+End, a column-width block load and drawing a page that did not change
// (the cached picture, on the reference rasteriser). Each job is printed beside a bare loop
// that touches every row once, the least any pass over the rows can cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "platform/gfx/SoftwareDevice.h"
#include "skin/SkinRect.h"
#include "skin/interface/NullSkinInterface.h"
#include "skin/widgets/SkinListBox.h"
#include "video/Picture.h"

namespace {

constexpr int kRows = 100000;

// The list is given pointers to ui and rect, so it is declared after them: members are destroyed
// in reverse order, and the list goes first.
struct BigList {
    NullSkinInterface ui;
    SkinRect rect;
    std::unique_ptr<SkinListBox> list;
    BigList() {
        rect.width = 600;
        rect.height = 400;
        list = std::make_unique<SkinListBox>(&ui, &rect, nullptr);
        // Stands in for real font measuring with a fixed 7 per byte and a height of 16: "Artist
        // 12" is 9 bytes, so 63 wide. No font is needed, and text shaping stays out of the
        // figures.
        list->measureText = [](SkinFont*, const std::string& text, float& w, float& h) {
            w = float(text.size() * 7);
            h = 16;
        };
        list->setColumns({"Artist", "Title", "Length"});
        list->reserveItems(kRows);
        // Row index 99,990 gets "Zed"; the other rows begin with "Artist", so a search for "z" has
        // to pass nearly the whole list.
        for (int i = 0; i < kRows; ++i)
            list->addItem({i == kRows - 10 ? "Zed" : "Artist " + std::to_string(i),
                           "Title " + std::to_string(i), "3:00"});
        // Laid out once here, so that the rows have their positions whichever benchmark runs
        // first.
        list->layoutRows();
    }
};

BigList& big() {
    // All jobs share this one list, so selection, scroll offset and column widths carry over from
    // one to the next. Each job fetches it before its timed loop, which keeps the building out of
    // the time.
    static BigList b;
    return b;
}

void bareLoop(benchmark::State& state) {
    SkinListBox& l = *big().list;
    for (auto _ : state) {
        long long sum = 0;
        for (SkinListItem* r : l.rows) sum += r->top;
        benchmark::DoNotOptimize(sum);
    }
}

void layout(benchmark::State& state) {
    SkinListBox& l = *big().list;
    for (auto _ : state) l.layoutRows();
}

void pageScroll(benchmark::State& state) {
    SkinListBox& l = *big().list;
    float y = 0;
    for (auto _ : state) {
        // Each step moves 400, the height of the view, or 25 rows of 16. The offset goes down to
        // -1,598,800, the first value below the limit of -1,598,400, and then starts again at 0.
        y = y < -16.0f * (kRows - 100) ? 0 : y - 400;
        l.setScrollOffset(y);
        benchmark::DoNotOptimize(l.firstVisibleRow);
    }
}

void typeAhead(benchmark::State& state) {
    SkinListBox& l = *big().list;
    for (auto _ : state) {
        // Clears the selection first, so that each key press starts from the same state and not
        // from the row found the time before.
        l.selectItem(nullptr, false);
        l.handleKey(90, "z", false);  // the one "Zed" near the end
    }
}

void shiftEnd(benchmark::State& state) {
    SkinListBox& l = *big().list;
    for (auto _ : state) {
        // Puts the selection back on the first row, so every pass extends over the full list. This
        // reset is part of the measured time.
        l.selectItem(l.rows[0], false);
        l.shiftHeld = true;
        l.handleKey(35, "", false);
        // Released again because the list is shared: the next selectItem and the later jobs must
        // not run with shift held.
        l.shiftHeld = false;
        benchmark::DoNotOptimize(l.selection.size());
    }
}

void columnWidths(benchmark::State& state) {
    SkinListBox& l = *big().list;
    std::string block = "<LBPL0><COLUMNWIDTHS>";
    // One entry for each of the three columns set up in BigList, numbered from 0. The text is
    // built before the loop, so only the loading is timed.
    for (int c = 0; c < 3; ++c)
        block += "<COL><NB>" + std::to_string(c) + "</NB><WIDTH>0.33000</WIDTH></COL>";
    block += "</COLUMNWIDTHS></LBPL0>";
    for (auto _ : state) l.loadColumnWidths(block);
}

void cachedPage(benchmark::State& state) {
    SkinListBox& l = *big().list;
    gfx::PresentParameters p;
    p.window = {nullptr, 600, 400};
    auto device = gfx::SoftwareDevice::create(p, nullptr);
    auto target = device->createTexture(600, 400, gfx::Format::A8R8G8B8, gfx::Usage::RenderTarget);
    device->setRenderTarget(target.get());
    l.draw(*device);  // the first drawing paints the rows
    for (auto _ : state) l.draw(*device);
    // The target and the device end with this function while the list lives on, so the target is
    // detached and the list's cached picture dropped before they go.
    device->setRenderTarget(nullptr);
    l.offscreen.reset();
}

}  // namespace

int main(int argc, char** argv) {
    struct Job {
        const char* name;
        void (*ours)(benchmark::State&);
    } const jobs[] = {
        {"layout", layout},         {"pageScroll", pageScroll},     {"typeAhead", typeAhead},
        {"shiftEnd", shiftEnd},     {"columnWidths", columnWidths}, {"cachedPage", cachedPage},
    };
    for (const Job& j : jobs) {
        benchmark::RegisterBenchmark((std::string(j.name) + "/ours").c_str(), j.ours);
        // The bare loop is registered again for each job, so every ratio has a peer measured right
        // after its own job.
        benchmark::RegisterBenchmark((std::string(j.name) + "/loop").c_str(), bareLoop);
    }
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over is reported and ends the
    // program with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The name must match the "/loop" suffix given to the peers above.
    RatioReporter reporter("loop");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
