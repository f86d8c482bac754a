/*
 * Checks how a tree of widgets passes focus, mouse capture, hits, timer ticks and time steps
 * along, and how a parent finds children by name. Widget logs a callback in g_log and then calls
 * the base, so a test can compare the resulting state as well as the order of the calls. The
 * fixture's widgets are members that the trees merely borrow, which is why they are detached
 * before they are destroyed. Sprites made with new are instead left to the tree to delete. The
 * time steps are checked by running the same tree through two walks and comparing the ids seen.
 */
#include "sprite/ESpriteInterface.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/text/EDescription.h"
#include "sprite/tests/SpriteTestSupport.h"

namespace {

// One log for all widgets. SetUp empties it, and a test empties it again after its own
// preparation, because calls made while preparing are logged too.
std::vector<std::string> g_log;

// A widget with an image of its own that logs what reaches it.
class Widget : public ESpriteInterface {
public:
    Widget(const char* tag, int32_t x, int32_t y, int32_t size, uint32_t pixel, uint32_t flags)
        : m_tag(tag) {
        Create(0x4000001, size, size, 32, 0);
        uvoFillImage(record, pixel);
        MovePosition(x, y);
        SetVisible(true);
        // Replaces the whole set of flags, so the flags a new interface starts with do not stay on
        // beside those passed in.
        SetFlags(flags);
    }
    void OnSetFocus() override {
        g_log.push_back(m_tag + " set");
        ESpriteInterface::OnSetFocus();
    }
    void OnKillFocus() override {
        g_log.push_back(m_tag + " kill");
        ESpriteInterface::OnKillFocus();
    }
    bool OnTimer(uint32_t id) override {
        g_log.push_back(m_tag + " tick");
        return ESpriteInterface::OnTimer(id);
    }
    void CancelCapture() override {
        g_log.push_back(m_tag + " cancel");
        ESpriteInterface::CancelCapture();
    }

private:
    std::string m_tag;
};

constexpr uint32_t kStop = ESpriteInterface::kTabStop | ESpriteInterface::kTimerTicks;
constexpr uint32_t kOpaque = 0xFF000000;

class ESpriteInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
    void TearDown() override {
        // The children live in the fixture; the servers must not delete them.
        for (Widget* w : {&page, &modal}) w->DetachAllSprite();
        root.DetachAllSprite();
    }
    // root > page > {a, b}; the page is see-through, its widgets opaque.
    void BuildPage() {
        page.AddNamedSprite(u"a", &a);
        page.AddNamedSprite(u"b", &b);
        root.AddNamedSprite(u"page", &page);
    }

public:
    // Public because the tests' lambdas reach the widgets through a pointer to this base class,
    // which C++ does not allow for protected members, even from a derived class.
    Widget root{"root", 0, 0, 64, 0, kStop};
    Widget page{"page", 0, 0, 64, 0, kStop};
    Widget a{"a", 0, 0, 8, kOpaque, kStop};
    // Columns 20 to 27, clear of a in columns 0 to 7, so a click at (22, 2) lies on b alone. The
    // page below has pixels of 0 and is hit only through its children.
    Widget b{"b", 20, 0, 8, kOpaque, kStop};
    Widget modal{"modal", 40, 40, 8, kOpaque, kStop | ESpriteInterface::kModal};
};

}  // namespace

TEST_F(ESpriteInterfaceTest, StartsEnabledWithFlagsSixAndBothInputs) {
    ESpriteInterface s;
    EXPECT_STREQ(s.GetClassName(), "ESpriteInterface");
    EXPECT_TRUE(s.IsKindOf("ESpriteServer"));
    EXPECT_EQ(s.GetFlags(), 6u);
    EXPECT_TRUE(s.IsEnabled());
    EXPECT_TRUE(s.IsKeyInput());
    EXPECT_TRUE(s.IsWheelInput());
    EXPECT_EQ(s.SetCursor(u"x"), 1);
    EXPECT_EQ(s.PlaySound(u"x", 0), 1);
}

TEST_F(ESpriteInterfaceTest, AClickElsewhereOrDisablingClearsTheFocusPath) {
    BuildPage();
    struct Case {
        const char* name;
        void (*clear)(ESpriteInterfaceTest*);
    } cases[] = {
        {"click on another widget",
         [](ESpriteInterfaceTest* t) { t->root.OnLButtonDown(0, 22, 2); }},
        {"disabling the focused widget", [](ESpriteInterfaceTest* t) { t->a.Enable(false); }},
    };
    for (const Case& c : cases) {
        // Undoes the case that disables a, so the cases do not depend on their order.
        a.Enable(true);
        // Focus is kept as one link per level. Setting it on the page also makes the page the
        // focus of root, and both links have to be gone after the clearing step.
        page.SetFocus(&a);
        ASSERT_EQ(root.GetFocus(), &page) << c.name;
        ASSERT_EQ(page.GetFocus(), &a) << c.name;
        g_log.clear();
        c.clear(this);
        EXPECT_EQ(page.GetFocus(), nullptr) << c.name;
        EXPECT_EQ(root.GetFocus(), nullptr) << c.name;
        // The innermost widget is told first, then its parent.
        EXPECT_EQ(g_log, (std::vector<std::string>{"a kill", "page kill"})) << c.name;
    }
}

TEST_F(ESpriteInterfaceTest, MoveFocusWrapsReturningFalse) {
    BuildPage();
    // The result tells whether the move stayed short of a wrap; the focus moves either way. With a
    // and b as stops, going forward gives a, b, and then a again with false.
    EXPECT_TRUE(page.MoveFocus(true));
    EXPECT_EQ(page.GetFocus(), &a);
    EXPECT_TRUE(page.MoveFocus(true));
    EXPECT_EQ(page.GetFocus(), &b);
    EXPECT_FALSE(page.MoveFocus(true));  // wrapped to the first
    EXPECT_EQ(page.GetFocus(), &a);
    EXPECT_FALSE(page.MoveFocus(false));  // backward from the first wraps too
    EXPECT_EQ(page.GetFocus(), &b);
}

TEST_F(ESpriteInterfaceTest, AModalChildKeepsTheFocus) {
    modal.AddNamedSprite(u"a", &a);
    modal.AddNamedSprite(u"b", &b);
    root.AddNamedSprite(u"modal", &modal);
    root.AddNamedSprite(u"page", &page);  // another tab stop after it
    modal.SetFocus(&b);
    // b is the last stop inside modal, so the forward move wraps to a within it and does not go on
    // to page. For root this still counts as a move, hence true.
    EXPECT_TRUE(root.MoveFocus(true));
    EXPECT_EQ(root.GetFocus(), &modal);
    EXPECT_EQ(modal.GetFocus(), &a);
}

TEST_F(ESpriteInterfaceTest, CommandElementsSetFlagsAndInputs) {
    EDescription command;
    // The attribute for the modal flag is missing here, and the modal flag set below is cleared by
    // the command, while tab stop and timer ticks survive. Under input a missing attribute keeps
    // the old value instead.
    command.GetOrCreateContent(0, u"basic_flag")->SetAttrString(u"hit_transparency", u"true");
    command.GetOrCreateContent(0, u"input")->SetAttrString(u"wheel", u"false");
    // An element of another name is passed over, so this key attribute does not turn key input
    // off.
    command.GetOrCreateContent(0, u"other")->SetAttrString(u"key", u"false");
    a.SetFlags(kStop | ESpriteInterface::kModal);
    EXPECT_EQ(a.SendCommand(&command, 0), 0);
    EXPECT_EQ(a.GetFlags(), kStop | ESpriteInterface::kHitTransparency);
    EXPECT_TRUE(a.IsKeyInput());  // missing: kept
    EXPECT_FALSE(a.IsWheelInput());
}

TEST_F(ESpriteInterfaceTest, HalfTransparentPixelsMissUnlessAChildIsHit) {
    // An alpha of 0x7F is just under half, so the widget's own pixels do not count as a hit. Point
    // (5, 5) is hit through inner, which covers 4 to 7 both ways.
    Widget half{"half", 0, 0, 16, 0x7F000000, kStop};
    Widget inner{"inner", 4, 4, 4, kOpaque, kStop};
    half.AddSprite(0, &inner);
    EXPECT_FALSE(half.HitTest(1, 1));
    EXPECT_TRUE(half.HitTest(5, 5));
    EXPECT_FALSE(half.HitTest(16, 5));  // outside
    // With this flag the widget is missed as a whole, even where its opaque child would be hit.
    half.SetFlags(ESpriteInterface::kHitTransparency);
    EXPECT_FALSE(half.HitTest(5, 5));
    // inner is a local, so it has to leave the tree before half is destroyed, or half would try to
    // delete it.
    half.DetachAllSprite();
}

TEST_F(ESpriteInterfaceTest, TicksReachOnlyTimerOneAndSubtreesThatWantThem) {
    BuildPage();
    page.SetFlags(ESpriteInterface::kTabStop);  // no ticks: neither the page nor a or b
    // Still wants ticks, which shows that the walk goes on past the page that refuses them.
    root.AddSprite(5, &modal);
    EXPECT_FALSE(root.OnTimer(2));
    EXPECT_EQ(g_log, (std::vector<std::string>{"root tick"}));  // the call itself, no further
    g_log.clear();
    EXPECT_FALSE(root.OnTimer(1));
    EXPECT_EQ(g_log, (std::vector<std::string>{"root tick", "modal tick"}));
}

namespace {

// A widget whose tick runs a change of the tree first.
class Changer : public Widget {
public:
    Changer() : Widget("changer", 0, 0, 8, kOpaque, kStop) {}
    bool OnTimer(uint32_t id) override {
        // The member is emptied before the function runs, so a change happens once however often
        // the tick comes. The tick is logged after the change.
        if (change) std::exchange(change, nullptr)();
        return Widget::OnTimer(id);
    }
    std::function<void()> change;
};

}  // namespace

TEST_F(ESpriteInterfaceTest, TicksFollowTheChildListAsItChanges) {
    EImageSprite plain;  // a plain sprite among the widgets gets no tick
    root.AddSprite(10, &a);
    root.AddSprite(20, &plain);
    root.AddSprite(30, &b);
    root.OnTimer(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"root tick", "a tick", "b tick"}));

    // A new priority moves b to the front; a detached child gets no tick.
    root.ChangePriority(&b, 0);
    g_log.clear();
    root.OnTimer(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"root tick", "b tick", "a tick"}));
    root.DetachSprite(&a);
    root.AddSprite(40, &page);
    g_log.clear();
    root.OnTimer(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"root tick", "b tick", "page tick"}));

    // A tick that detaches the sibling after it and adds one in its place:
    // the slot is read afresh, as the list now stands.
    Changer changer;
    root.AddSprite(5, &changer);
    // Before the change the slots hold b (0), changer (5) and page (40). Afterwards they hold b,
    // changer and a (6), so the slot after the changer yields a, and page gets no tick.
    changer.change = [&] {
        root.DetachSprite(&page);
        root.AddSprite(6, &a);
    };
    g_log.clear();
    root.OnTimer(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"root tick", "b tick", "changer tick", "a tick"}));
    // plain and changer are locals and are gone by the time TearDown runs, so they must be
    // detached here.
    root.DetachAllSprite();
}

// The time steps a tree runs, as (id) in order, through the interface's own
// walk or through the server's plain one. The tree: recording sprites 0..3
// at priorities 0, 10, 20, 30, plain sprites between them, and a plain server
// holding recording sprite 9. `change` runs in sprite 0's first step.
static std::vector<int> StepsOfTree(bool plainWalk,
                             const std::function<void(ESpriteInterface&, sprite_test::Log&,
                                                      std::vector<ESprite*>&)>& change) {
    using sprite_test::RecordingSprite;
    // Declared before root, so it outlives the sprites that write to it.
    sprite_test::Log log;
    ESpriteInterface root;
    std::vector<ESprite*> owned;
    for (int id = 0; id < 4; ++id) {
        auto* r = new RecordingSprite(&log, id, {0, 0, 4, 4});
        // Plain pointers for `change` to choose from; the sprites belong to root, which deletes
        // them.
        owned.push_back(r);
        root.AddSprite(id * 10, r);
        root.AddSprite(id * 10 + 5, new EImageSprite);
    }
    auto* server = new ESpriteServer;
    server->AddSprite(0, new RecordingSprite(&log, 9, {0, 0, 4, 4}));
    root.AddSprite(7, server);
    bool first = true;
    // Sprite 0 has the lowest priority and is stepped first, so the change happens while its
    // siblings are still ahead in the walk. The flag keeps the second step from changing the tree
    // again.
    static_cast<RecordingSprite*>(owned[0])->onTime = [&] {
        if (std::exchange(first, false) && change) change(root, log, owned);
    };
    for (int step = 0; step < 2; ++step) {
        // The qualified call skips the interface's override and runs the server's walk on the same
        // object.
        if (plainWalk)
            root.ESpriteServer::ProcessTime(16);
        else
            root.ProcessTime(16);
    }
    std::vector<int> seen;
    for (const sprite_test::Event& e : log)
        if (e.what == "time") seen.push_back(e.id);
    log.clear();
    root.DeleteAllSprite();
    return seen;
}

TEST(ESpriteInterfaceTimeTest, TheTimeStepMatchesTheServersWalkAsTheTreeChanges) {
    using Change = std::function<void(ESpriteInterface&, sprite_test::Log&, std::vector<ESprite*>&)>;
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"still", nullptr},
        {"deletes the next sibling",
         [](ESpriteInterface& root, sprite_test::Log&, std::vector<ESprite*>& owned) {
             root.DeleteSprite(owned[1]);
         }},
        {"swaps a plain sprite for a timed one",
         [](ESpriteInterface& root, sprite_test::Log& log, std::vector<ESprite*>&) {
             // Priorities run 0, 5, 7, 10, so slot 1 is the plain sprite at 5. The new one at 6
             // lands in the same slot, ahead of the server at 7.
             root.DeleteSprite(root.GetSprite(1));  // the plain sprite at 5
             root.AddSprite(6, new sprite_test::RecordingSprite(&log, 5, {0, 0, 4, 4}));
         }},
        {"moves a sprite to the front",
         [](ESpriteInterface& root, sprite_test::Log&, std::vector<ESprite*>& owned) {
             root.ChangePriority(owned[3], -1);
         }},
    };
    for (const auto& c : cases) {
        const std::vector<int> fast = StepsOfTree(false, c.change);
        EXPECT_EQ(fast, StepsOfTree(true, c.change)) << c.name;
        // Two walks that both stepped nothing would also be equal.
        EXPECT_FALSE(fast.empty()) << c.name;
    }
    // The server at priority 7 comes between sprites 0 and 1, so its child 9 is second; the two
    // steps give the sequence twice.
    EXPECT_EQ(StepsOfTree(false, nullptr), (std::vector<int>{0, 9, 1, 2, 3, 0, 9, 1, 2, 3}));
}

TEST_F(ESpriteInterfaceTest, ASecondChildOfTheSameNameLeavesTheFirstBound) {
    page.AddNamedSprite(u"x", &a);
    page.AddNamedSprite(u"x", &b);
    EXPECT_EQ(page.FindSpriteByName(u"x", false), &a);
    // The name is bound to a, so detaching b, which merely carries the same name, must not remove
    // the entry.
    EXPECT_EQ(page.DetachSprite(&b), 0);
    EXPECT_EQ(page.FindSpriteByName(u"x", false), &a);
    page.DetachSprite(&a);
    EXPECT_EQ(page.FindSpriteByName(u"x", false), nullptr);
    EXPECT_EQ(page.GetNameIndexCount(), 0u);

    BuildPage();
    // b is a grandchild of root, so a search limited to direct children misses it and the deep one
    // finds it.
    EXPECT_EQ(root.FindSpriteByName(u"b", false), nullptr);
    EXPECT_EQ(root.FindSpriteByName(u"b", true), &b);
}

TEST_F(ESpriteInterfaceTest, ARenamedChildLeavesTheIndexWhenDetachedOrDeleted) {
    BuildPage();
    // The entry was made under the name a. A removal that looked only for the current name would
    // miss it and leave a pointer to a sprite that is no longer a child.
    a.SetName(u"renamed");
    EXPECT_EQ(page.DetachSprite(&a), 0);
    EXPECT_EQ(page.FindSpriteByName(u"a", false), nullptr);
    EXPECT_EQ(page.FindSpriteByName(u"renamed", false), nullptr);
    EXPECT_EQ(page.FindSpriteByName(u"b", false), &b);
    EXPECT_EQ(page.GetNameIndexCount(), 1u);

    // A deleted child must not leave a dangling entry behind either.
    auto* owned = new Widget("owned", 0, 0, 8, kOpaque, kStop);
    page.AddNamedSprite(u"owned", owned);
    owned->SetName(u"other");
    EXPECT_EQ(page.DeleteSprite(owned), 0);
    EXPECT_EQ(page.FindSpriteByName(u"owned", true), nullptr);
    EXPECT_EQ(root.FindSpriteByName(u"owned", true), nullptr);
    // What remains is the entry of b.
    EXPECT_EQ(page.GetNameIndexCount(), 1u);
}

TEST_F(ESpriteInterfaceTest, CaptureRunsAlongThePathAndIsReleasedFromTheTop) {
    BuildPage();
    // Each ancestor records the child that leads to the capturing widget: page points to a and
    // root to page. The widget itself has no capture child.
    a.SetCapture(&a);
    EXPECT_EQ(a.GetCaptureChild(), nullptr);
    EXPECT_EQ(page.GetCaptureChild(), &a);
    EXPECT_EQ(root.GetCaptureChild(), &page);
    EXPECT_FALSE(root.OnLButtonDown(0, 50, 50));  // the capture takes it, a handles nothing
    b.ReleaseCapture(&b);                         // not b's capture: nothing
    EXPECT_EQ(root.GetCaptureChild(), &page);
    // Null releases whichever widget holds the capture. The cancel calls run from root's child
    // down to a, and the refused release by b before has logged nothing.
    a.ReleaseCapture(nullptr);
    EXPECT_EQ(root.GetCaptureChild(), nullptr);
    EXPECT_EQ(page.GetCaptureChild(), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"page cancel", "a cancel"}));
}
