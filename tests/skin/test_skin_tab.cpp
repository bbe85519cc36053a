// Tabs and tab groups: names, drawing order, default tabs, selection and activation.
#include <gtest/gtest.h>

#include "SkinTestSupport.h"

namespace {

using skintest::SkinFixture;

std::vector<std::string> names(const SkinTab& tab) {
    std::vector<std::string> out;
    for (const auto& o : tab.objects) out.push_back(o->name);
    return out;
}

// Building a window and selecting tabs can leave redraw marks behind, so they are cleared before a
// step whose own marks are to be checked. Both kinds go: those of single objects and those of
// whole instances.
void clearAllDirty(SkinWindow& w) {
    for (const auto& g : w.tabGroups)
        for (const auto& t : g->tabs)
            for (const auto& o : t->objects)
                for (int i = 0; i < kWindowInstances; ++i) o->clearDirty(i);
    for (auto& instance : w.instances) instance->fullRedraw = 0;
}

// True only when each object of the tab is marked for this instance. A tab without objects gives
// false, so a check cannot pass just because there was nothing to look at.
bool dirty(const SkinTab& tab, int instance) {
    for (const auto& o : tab.objects)
        if (!o->states[instance]->dirty) return false;
    return !tab.objects.empty();
}

TEST(SkinTab, NameOrderAndDefaults) {
    SkinFixture f;
    SkinWindow w(&f.skin,
                 "<window><name>w</name>"
                 "<tabs><tab><object><name>early</name></object><name>late</name></tab>"
                 "<tab><name>second</name><default>yes</default>"
                 "<object><name>A</name></object><object><name>B</name></object>"
                 "<object><name>C</name><movetobottom>YES</movetobottom></object>"
                 "<object><name>D</name><movetobottom>no</movetobottom></object></tab>"
                 "<tab><name>third</name><default>1</default></tab></tabs>"
                 "<tabs></tabs>"
                 "<object><name>own</name></object></window>");
    // Group 0 holds the window's own objects, and each tabs element adds one more, even the empty
    // one.
    ASSERT_EQ(w.tabGroups.size(), 3u);
    const SkinTabGroup& g = *w.tabGroups[1];
    ASSERT_EQ(g.tabs.size(), 3u);
    EXPECT_EQ(g.tabs[0]->name, "early");  // the first <name> anywhere in the tab
    // "movetobottom" puts C at the front of the list, ahead of objects written before it. The word
    // "no" leaves D in its place, so the content of the element counts and not just its presence.
    EXPECT_EQ(names(*g.tabs[1]), (std::vector<std::string>{"C", "A", "B", "D"}));
    EXPECT_EQ(g.tabOrder, (std::vector<int32_t>{0, 1, 2}));
    for (int i = 0; i < kWindowInstances; ++i) {
        // Both "yes" and "1" mark a default tab, and the later of the two is taken in every
        // instance.
        EXPECT_EQ(g.getCurrentTabIndex(i), 2);  // the last default wins
        EXPECT_EQ(g.defaultTab[i], 2);
    }
    // An empty <tabs> still has a current tab to ask for.
    const SkinTabGroup& empty = *w.tabGroups[2];
    ASSERT_EQ(empty.tabs.size(), 1u);
    EXPECT_EQ(empty.getCurrentTab(3)->getObjectCount(), 0);
    // Objects of <tabs> stay out of the window's own tab.
    EXPECT_EQ(names(*w.tabGroups[0]->tabs[0]), (std::vector<std::string>{"own"}));
    EXPECT_EQ(w.findTabByName("third"), g.tabs[2].get());
    // Names of tabs and objects are compared with their case, unlike script variables and the
    // elements of the saved layout.
    EXPECT_EQ(w.findTabByName("Third"), nullptr);
    EXPECT_EQ(g.tabs[1]->findObject("C"), g.tabs[1]->getObject(0));
    EXPECT_EQ(g.tabs[1]->findObject("c"), nullptr);
}

TEST(SkinTabGroup, SelectTabActivatesPerInstance) {
    SkinFixture f;
    SkinWindow w(&f.skin,
                 "<window><tabs>"
                 "<tab><name>one</name><object><name>a</name><position><width>5</width>"
                 "<height>5</height></position></object></tab>"
                 "<tab><name>two</name><object><type>onload</type><value>play</value>"
                 "<valuespecifier>go</valuespecifier></object><object><type>listbox</type>"
                 "<name>list</name><position><width>5</width><height>5</height></position>"
                 "</object></tab></tabs></window>");
    SkinTabGroup& g = *w.tabGroups[1];
    SkinTab& one = *g.tabs[0];
    SkinTab& two = *g.tabs[1];
    f.ui.deviceReady = true;

    clearAllDirty(w);
    // The group has two tabs, so -1 and 2 are the nearest indexes outside it. They must neither
    // change the page nor run a start-up action.
    for (int bad : {-1, 2}) g.selectTab(1, bad);
    EXPECT_TRUE(f.ui.actions.empty());
    EXPECT_EQ(g.getCurrentTabIndex(1), 0);

    g.selectTab(2, 1);
    for (int i : {0, 1, 3}) EXPECT_EQ(g.getCurrentTabIndex(i), 0);
    EXPECT_EQ(g.getCurrentTab(2), &two);
    ASSERT_EQ(f.ui.actions.size(), 1u);
    // The "onload" object acts like a button press: its value name "play" has the number 7 in this
    // fixture, and the instance number 2 is passed as the player.
    EXPECT_EQ(f.ui.actions[0].value, 7);
    EXPECT_EQ(f.ui.actions[0].specifier, "go");
    EXPECT_EQ(f.ui.actions[0].player, 2);
    EXPECT_FALSE(f.ui.actions[0].release);
    EXPECT_EQ(f.ui.actions[0].buttons, 1);
    EXPECT_TRUE(f.ui.lists.at(two.findObject("list"))->needsRedraw);
    // The list is drawn again but not laid out again, since changing the page does not change its
    // size.
    EXPECT_FALSE(f.ui.lists.at(two.findObject("list"))->needsRelayout);
    // Both pages are drawn again in that instance only.
    EXPECT_TRUE(dirty(one, 2));
    EXPECT_TRUE(dirty(two, 2));
    EXPECT_FALSE(one.getObject(0)->states[0]->dirty);

    // The same page again: its start-up actions run, nothing is marked.
    clearAllDirty(w);
    g.selectTab(2, 1);
    EXPECT_EQ(f.ui.actions.size(), 2u);
    for (int i = 0; i < kWindowInstances; ++i) {
        EXPECT_FALSE(one.getObject(0)->states[i]->dirty);
        EXPECT_FALSE(two.getObject(1)->states[i]->dirty);
        EXPECT_FALSE(w.instances[i]->fullRedraw);
    }

    // Default tabs activated after loading repaint each whole instance.
    two.isDefault = 1;
    g.selectDefaultTabs(true);
    // Two actions were recorded before, and each of the four instances adds one, in the order of
    // the instances. That is why the entry for instance i is found at 2 + i.
    EXPECT_EQ(f.ui.actions.size(), 6u);
    for (int i = 0; i < kWindowInstances; ++i) {
        EXPECT_TRUE(w.instances[i]->fullRedraw);
        EXPECT_EQ(g.getCurrentTabIndex(i), 1);
        EXPECT_EQ(f.ui.actions[2 + i].player, i);
    }

    // Before drawing is set up activation only runs actions and refreshes lists.
    f.ui.deviceReady = false;
    clearAllDirty(w);
    // This is a real change, since the defaults left instance 0 on the second tab. The missing
    // mark therefore comes from the device not being ready and not from selecting the same page.
    g.selectTab(0, 0);
    EXPECT_FALSE(one.getObject(0)->states[0]->dirty);
}

TEST(SkinTabGroup, ScaleTouchesPositionsAndPictureRectangles) {
    SkinFixture f;
    // The picture reference is added before the window is built, because the object in the window
    // text refers to it by the name "p".
    f.skin.imageRefs.push_back(std::make_unique<SkinImageRef>(
        "<name>p</name><position><x>2</x><width>4</width></position>", nullptr));
    SkinWindow w(&f.skin,
                 "<window><tabs><tab><object><additionalpic_1>p</additionalpic_1>"
                 "<position><x>3</x><width>10</width></position></object></tab>"
                 "</tabs></window>");
    w.tabGroups[1]->scale(2.0);
    const SkinObject& o = *w.tabGroups[1]->tabs[0]->getObject(0);
    // The right edge is scaled together with the left one: (3 + 10) * 2 = 26. For the picture it
    // is (2 + 4) * 2 = 12.
    EXPECT_EQ(o.position->x2, 26);
    EXPECT_EQ(o.additionalPictures[0]->rect->x2, 12);
    // The object works on its own copy of the rectangle. With a shared one, every object that uses
    // "p" would scale it once more.
    EXPECT_EQ(f.skin.imageRefs[0]->rect->x2, 6);  // the named reference stays
}

}  // namespace
