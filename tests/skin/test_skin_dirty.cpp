// Redraw scheduling: marking an object dirty marks every drawable object that overlaps
// it, and an object strictly inside another of its tab becomes opaque; checked against a
// brute-force overlap computation over generated layouts.
#include <gtest/gtest.h>

#include <set>

#include "SkinLoadSupport.h"
#include "SkinTestSupport.h"

namespace {

using skintest::SkinFixture;

struct Generator {
    uint32_t state;
    int next(int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(n));
    }
};

std::string objectText(Generator& g, int index) {
    // A few moveable objects, never drawn, so they take part in nothing; a few large ones,
    // which the collection checks against every other object.
    const char* type = g.next(6) == 0 ? "moveable" : "button";
    const int most = g.next(8) == 0 ? 400 : 40;
    return "<object><name>o" + std::to_string(index) + "</name><type>" + type +
           "</type><position><x>" + std::to_string(g.next(80)) + "</x><y>" +
           std::to_string(g.next(80)) + "</y><width>" + std::to_string(g.next(most)) +
           "</width><height>" + std::to_string(g.next(most)) + "</height></position></object>";
}

std::string generatedWindow(uint32_t seed) {
    Generator g{seed};
    int index = 0;
    std::string text = "<window><name>gen</name>";
    for (int i = 0; i < 8; ++i) text += objectText(g, index++);
    for (int group = 0; group < 2; ++group) {
        text += "<tabs>";
        for (int t = 0; t < 2; ++t) {
            text += "<tab><name>t" + std::to_string(group) + std::to_string(t) + "</name>";
            for (int i = 0; i < 5; ++i) text += objectText(g, index++);
            text += "</tab>";
        }
        text += "</tabs>";
    }
    return text + "</window>";
}

struct Placed {
    SkinObject* object;
    SkinTabGroup* group;
    SkinTab* tab;
};

std::vector<Placed> allObjects(SkinWindow& w) {
    std::vector<Placed> out;
    for (const auto& g : w.tabGroups)
        for (const auto& t : g->tabs)
            for (const auto& o : t->objects) out.push_back({o.get(), g.get(), t.get()});
    return out;
}

bool drawable(const SkinObject* o) {
    return o->type != kObjectMoveable;
}

// Which objects a mark of `from` reaches: drawable objects overlapping it in its own tab or
// in any tab of another group, and onwards from each of those.
std::set<SkinObject*> expectedDirty(const std::vector<Placed>& all, size_t from) {
    std::set<SkinObject*> reached{all[from].object};
    std::vector<size_t> todo{from};
    while (!todo.empty()) {
        const Placed a = all[todo.back()];
        todo.pop_back();
        for (size_t j = 0; j < all.size(); ++j) {
            const Placed& b = all[j];
            if (b.object == a.object || !drawable(b.object)) continue;
            if (b.group == a.group && b.tab != a.tab) continue;
            const SkinRect& p = *a.object->position;
            const SkinRect& q = *b.object->position;
            const bool overlap = q.x2 > p.x && p.x2 > q.x && q.y2 > p.y && p.y2 > q.y;
            if (overlap && reached.insert(b.object).second) todo.push_back(j);
        }
    }
    return reached;
}

bool expectedOpaque(const std::vector<Placed>& all, const Placed& a) {
    const SkinRect& p = *a.object->position;
    for (const Placed& b : all) {
        if (b.tab != a.tab || b.object == a.object || !drawable(b.object)) continue;
        const SkinRect& q = *b.object->position;
        if (p.x > q.x && q.x2 > p.x2 && p.y > q.y && q.y2 > p.y2) return true;
    }
    return false;
}

void clearAll(const std::vector<Placed>& all, int instance) {
    for (const Placed& p : all) p.object->clearDirty(instance);
}

TEST(SkinObjectDirty, MatchesBruteForceOverGeneratedLayouts) {
    SkinFixture f;
    int opaqueSeen = 0, spreadSeen = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        SkinWindow w(&f.skin, generatedWindow(seed));
        const std::vector<Placed> all = allObjects(w);
        ASSERT_EQ(all.size(), 28u);
        const int instance = static_cast<int>(seed % kWindowInstances);
        for (size_t i = 0; i < all.size(); ++i) {
            clearAll(all, instance);
            all[i].object->markDirty(instance);
            const std::set<SkinObject*> expected = expectedDirty(all, i);
            for (const Placed& p : all)
                ASSERT_EQ(p.object->states[instance]->dirty != 0, expected.count(p.object) == 1)
                    << p.object->name << " after marking " << all[i].object->name;
            spreadSeen += expected.size() > 1;
            // Other instances are untouched.
            EXPECT_TRUE(all[i].object->states[(instance + 1) % kWindowInstances]->dirty);
        }
        for (const Placed& p : all) {
            ASSERT_TRUE(p.object->overlapsCollected) << p.object->name;
            EXPECT_EQ(p.object->opaque, expectedOpaque(all, p)) << p.object->name;
            opaqueSeen += p.object->opaque;
        }
    }
    // The generated layouts do exercise both rules.
    EXPECT_GT(opaqueSeen, 10);
    EXPECT_GT(spreadSeen, 100);
}

TEST(SkinObjectDirty, OverlappingPairIsMarkedOnceAndOpacityFollowsPlacement) {
    SkinFixture f;
    SkinWindow w(&f.skin,
                 "<window><object><name>big</name><type>button</type><position><x>0</x>"
                 "<y>0</y><width>50</width><height>50</height></position></object>"
                 "<object><name>small</name><type>button</type><position><x>10</x>"
                 "<y>10</y><width>10</width><height>10</height><xprcnt>10</xprcnt>"
                 "</position></object></window>");
    SkinObject& big = *w.findObject("big");
    SkinObject& small = *w.findObject("small");
    big.clearDirty(1);
    small.clearDirty(1);
    big.markDirty(1);
    EXPECT_TRUE(small.states[1]->dirty);
    ASSERT_EQ(big.overlaps, std::vector<SkinObject*>{&small});
    ASSERT_EQ(small.overlaps, std::vector<SkinObject*>{&big});
    EXPECT_TRUE(small.opaque);
    EXPECT_FALSE(big.opaque);
    // Marking again before the paint does nothing more.
    small.clearDirty(1);
    big.markDirty(1);
    EXPECT_FALSE(small.states[1]->dirty);

    // A layout that moves the small object out of the big one drops what was collected;
    // the next mark decides opacity again.
    w.layout(600, 100);  // xprcnt 10 puts it at x 60
    EXPECT_FALSE(small.overlapsCollected);
    EXPECT_TRUE(big.overlapsCollected);  // not moved
    small.clearDirty(1);
    small.markDirty(1);
    EXPECT_FALSE(small.opaque);
    EXPECT_TRUE(small.overlaps.empty());
}

// Counts how often the overlap collection asks whether an object is drawn: once per
// object and collection, where comparing every pair asked once per pair.
class CountingInterface : public skintest::FakeSkinInterface {
public:
    bool isObjectDrawable(const SkinObject* o) override {
        ++asked;
        return FakeSkinInterface::isObjectDrawable(o);
    }
    size_t asked = 0;
};

std::string buttonAt(int x, int y, int width, int height) {
    return "<object><type>button</type><position><x>" + std::to_string(x) + "</x><y>" +
           std::to_string(y) + "</y><width>" + std::to_string(width) + "</width><height>" +
           std::to_string(height) + "</height></position></object>";
}

TEST(SkinObjectDirty, ALongChainOfOverlapsIsMarkedWithoutComparingEveryPair) {
    // Each object overlaps the next: marking the first reached the last through 20,000
    // nested calls, and collecting the overlaps compared every object with every other.
    constexpr int kChain = 20000;
    CountingInterface ui;
    Skin skin(&ui);
    std::string text = "<window><name>chain</name>";
    for (int i = 0; i < kChain; ++i) text += buttonAt(i * 5, i % 3, 10, 10);
    SkinWindow w(&skin, text + "</window>");
    const std::vector<Placed> all = allObjects(w);
    ASSERT_EQ(all.size(), size_t(kChain));
    clearAll(all, 2);
    ui.asked = 0;
    all.front().object->markDirty(2);
    for (const Placed& p : all) ASSERT_TRUE(p.object->states[2]->dirty);
    EXPECT_LE(ui.asked, size_t(2 * kChain));
    EXPECT_EQ(all[kChain / 2].object->overlaps.size(), 2u);
}

TEST(SkinObjectDirty, AnObjectOverlappingThousandsRedrawsTheWindowOnce) {
    CountingInterface ui;
    Skin skin(&ui);
    skintest::LogLines log;
    std::string text = "<window><name>pile</name>" + buttonAt(500, 500, 5, 5);
    for (int i = 0; i < 3000; ++i) text += buttonAt(i % 7, i % 5, 20, 20);
    SkinWindow w(&skin, text + "</window>");
    const std::vector<Placed> all = allObjects(w);
    clearAll(all, 0);
    all.front().object->markDirty(0);  // the one apart: alone
    EXPECT_TRUE(all.front().object->states[0]->dirty);
    EXPECT_FALSE(all[1].object->states[0]->dirty);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("3000 objects overlap too many others"), std::string::npos)
        << log.lines()[0];
    clearAll(all, 0);
    all.back().object->markDirty(0);  // one of the pile: every shown object
    for (const Placed& p : all) ASSERT_TRUE(p.object->states[0]->dirty);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(SkinObjectDirty, WindowMarkDirtyMarksDrawableObjectsOfCurrentTabs) {
    SkinFixture f;
    SkinWindow w(&f.skin,
                 "<window><object><name>a</name><type>button</type></object>"
                 "<object><name>m</name><type>moveable</type></object>"
                 "<tabs><tab><object><name>shown</name></object></tab>"
                 "<tab><object><name>hidden</name></object></tab></tabs></window>");
    const std::vector<Placed> all = allObjects(w);
    clearAll(all, 0);
    w.instances[0]->fullRedraw = 0;
    w.markDirty(0, false);
    EXPECT_TRUE(w.instances[0]->fullRedraw);
    EXPECT_FALSE(w.findObject("a")->states[0]->dirty);
    w.markDirty(0, true);
    EXPECT_TRUE(w.findObject("a")->states[0]->dirty);
    EXPECT_TRUE(w.findObject("shown")->states[0]->dirty);
    EXPECT_FALSE(w.findObject("m")->states[0]->dirty);
    EXPECT_FALSE(w.findObject("hidden")->states[0]->dirty);
    w.markDirty(7, true);  // no such instance: nothing
}

}  // namespace
