/*
 * Tests a server that keeps sprites sorted by priority, collects dirty rectangles and composes
 * them into its buffer, or draws straight into another context. UpdateRect marks an area and
 * UpdateBuffer composes it and leaves the server clean, so several tests compose once before they
 * measure anything. A lower priority stands further in front, and drawing runs from back to front.
 * The earlier tests watch calls: recording sprites write to a Log, and replaced fill functions
 * write to g_fills. The later ones compare real pixels with pictures worked out separately or with
 * another composition of the same sprites.
 */
#include "sprite/ESpriteServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/ZykLibrary.h"
#include "sprite/tests/SpriteTestSupport.h"

using namespace sprite_test;

namespace {

// What the fill operations of a server's context were asked.
struct Fill {
    UvoImageBuffer* target;
    ESpriteRect clip;
    ESpriteRect rect;
    uint32_t color;
};
// A global because the replaced function is a plain function pointer and gets no reference to the
// fixture. Each Fixture empties it.
std::vector<Fill> g_fills;

int32_t RecordFillRectangle(UvoDrawContext* dc, const UvoRect* r, uint32_t color, int32_t,
                            uint32_t) {
    // The target and clip are read from the context at the time of the call, since the server
    // changes them between fills. Nothing is painted, so tests with a Fixture can judge calls but
    // not back colour pixels.
    UvoDrawDestination d{};
    dc->ops.GetDestination(dc, &d);
    g_fills.push_back(Fill{d.image, {d.x0, d.y0, d.x1, d.y1}, *r, color});
    return 0;
}
int32_t Filled(UvoDrawContext*) {
    return 0;
}

// A server of 100 x 100 that has composed once, its fills recorded from
// then on.
struct Fixture {
    explicit Fixture(uint32_t format = kUvoFormatRGB) {
        server.Create(format, 100, 100, 32, 0);
        // Composes before the context is fetched, so that there is a context whose functions can
        // be replaced. It also clears the dirty state left by creation.
        server.UpdateBuffer();
        UvoDrawContext* dc = E3DRenderContext::GetDrawContext(server.GetRenderContext());
        dc->ops.FillRectangle = RecordFillRectangle;
        dc->ops.FillShape = Filled;
        g_fills.clear();
    }
    RecordingSprite* Add(int id, int32_t priority, ESpriteRect r, bool opaque = false) {
        // The server takes the sprite over; the pointer returned is for looking at it.
        auto* s = new RecordingSprite(&log, id, r, opaque);
        server.AddSprite(priority, s);
        return s;
    }
    std::vector<int> Drawn() const {
        std::vector<int> ids;
        for (const Event& e : log)
            if (e.what == "draw" || e.what == "stereo") ids.push_back(e.id);
        return ids;
    }
    // Declared before the server, so it is still alive when the sprites log their own deletion.
    Log log;
    ESpriteServer server;
};

ESpriteRect Whole() {
    // Corners are inclusive, so 100 pixels run from 0 to 99.
    return {0, 0, 99, 99};
}

}  // namespace

TEST(ESpriteServerTest, DirtyListRecordsClipsMergesAndCollapses) {
    ReportingServer parent;
    auto* server = new ESpriteServer;
    server->Create(kUvoFormatRGB, 100, 100, 32, 0);
    server->SetVisible(true);
    parent.AddSprite(0, server);
    server->UpdateBuffer();
    EXPECT_EQ(server->GetDirtyState(), ESpriteServer::kClean);

    struct Case {
        const char* what;
        ESpriteRect in;
        int32_t result;
        ESpriteRect written;  // the caller's rectangle afterwards
        size_t listed;
        bool reported;
    } cases[] = {
        {"a first rectangle", {10, 10, 20, 20}, 1, {10, 10, 20, 20}, 1, true},
        {"inside a listed one", {12, 12, 15, 15}, 0, {12, 12, 15, 15}, 1, false},
        {"containing listed ones", {5, 5, 25, 25}, 1, {5, 5, 25, 25}, 1, true},
        {"partly outside", {90, 95, 120, 130}, 1, {90, 95, 99, 99}, 2, true},
        {"wholly outside", {200, 0, 300, 10}, 0, {200, 0, 300, 10}, 2, false},
        {"reversed corners", {30, 30, 29, 40}, 0, {30, 30, 29, 40}, 2, false},
    };
    // The cases build on one list, so their order matters. {5, 5, 25, 25} swallows {10, 10, 20,
    // 20} and the list stays at one entry; the cut rectangle at the corner then makes it two. A
    // result of 0 goes with no report upward and an unchanged rectangle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        parent.reports.clear();
        ESpriteRect r = c.in;
        EXPECT_EQ(server->UpdateRect(&r), c.result);
        EXPECT_TRUE(r == c.written);
        EXPECT_EQ(server->GetDirtyList().size(), c.listed);
        EXPECT_EQ(parent.reports.size(), c.reported ? 1u : 0u);
        EXPECT_EQ(server->GetDirtyState(), ESpriteServer::kPartial);
    }

    // The 33rd rectangle collapses the list into one bounding box.
    server->UpdateBuffer();
    // Rectangle i covers columns 3i and 3i + 1, which leaves a free column before the next one.
    // None contains another, so 32 separate entries result, the last of them ending at column 94.
    for (int32_t i = 0; i < 32; ++i) {
        ESpriteRect r{i * 3, 0, i * 3 + 1, 1};
        ASSERT_EQ(server->UpdateRect(&r), 1);
    }
    EXPECT_EQ(server->GetDirtyList().size(), 32u);
    // Columns 0 to 94 in rows 0 and 1, joined with this one down to row 51, give {0, 0, 94, 51}.
    // The caller's rectangle is widened to that box as well.
    ESpriteRect r33{0, 50, 1, 51};
    EXPECT_EQ(server->UpdateRect(&r33), 1);
    ASSERT_EQ(server->GetDirtyList().size(), 1u);
    EXPECT_TRUE((server->GetDirtyList()[0] == ESpriteRect{0, 0, 94, 51}));
    EXPECT_TRUE((r33 == ESpriteRect{0, 0, 94, 51}));

    // The whole buffer switches to whole; later areas only pass upward.
    parent.reports.clear();
    // Cut to the buffer it equals the whole, which replaces the list by a single state.
    ESpriteRect all{-5, -5, 200, 200};
    EXPECT_EQ(server->UpdateRect(&all), 1);
    EXPECT_TRUE(all == Whole());
    EXPECT_EQ(server->GetDirtyState(), ESpriteServer::kWhole);
    EXPECT_TRUE(server->GetDirtyList().empty());
    ASSERT_EQ(parent.reports.size(), 1u);
    EXPECT_TRUE(parent.reports[0].whole);
    ESpriteRect later{1, 1, 2, 2};
    EXPECT_EQ(server->UpdateRect(&later), 1);
    EXPECT_EQ(parent.reports.size(), 2u);
    EXPECT_TRUE(server->GetDirtyList().empty());

    // UpdateBuffer cleans also when nothing is drawn (no child, no back colour).
    server->EnableBackColor(false);
    server->UpdateBuffer();
    EXPECT_EQ(server->GetDirtyState(), ESpriteServer::kClean);
    EXPECT_TRUE(server->GetDirtyList().empty());
    parent.DeleteSprite(server);
}

TEST(ESpriteServerTest, SeventeenOpaqueChildrenDrawTheTwoFrontMost) {
    Fixture f;
    // Occlusion looks at the sixteen back-most children, here 1 to 16. Child 1 is the front-most
    // of them that covers the area, so drawing starts there. Child 0 is in front of the sixteen
    // and is drawn on top without being examined.
    for (int i = 0; i < 17; ++i) f.Add(i, i, Whole(), true);
    f.log.clear();
    f.server.UpdateBuffer();
    EXPECT_EQ(f.Drawn(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(g_fills.empty());
    for (const Event& e : f.log) EXPECT_TRUE(e.clip == Whole());
}

TEST(ESpriteServerTest, AnOpaqueBackChildCoveringTheAreaSkipsTheBackColour) {
    Fixture f;
    // Does not touch the area marked below and is drawn all the same: being in front of the
    // starting child is enough, and the clip limits what it can change.
    f.Add(0, 0, {40, 40, 60, 60});
    f.Add(1, 1, {0, 0, 50, 50}, true);
    f.Add(2, 2, Whole(), true);
    f.server.UpdateBuffer();
    f.log.clear();
    g_fills.clear();
    ESpriteRect r{10, 10, 20, 20};
    f.server.UpdateRect(&r);
    f.server.UpdateBuffer();
    // Child 1 is the front-most covering the area: drawing starts there.
    EXPECT_EQ(f.Drawn(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(g_fills.empty());
    ASSERT_FALSE(f.log.empty());
    EXPECT_TRUE((f.log[0].clip == ESpriteRect{10, 10, 20, 20}));
}

TEST(ESpriteServerTest, OcclusionAmongTheSixteenBackMost) {
    struct Case {
        const char* what;
        int children;  // ids = indices
        std::vector<std::pair<int, ESpriteRect>> opaque;
        std::vector<int> drawn;
    };
    const ESpriteRect small{10, 10, 20, 20};
    // Child 0 hides child 1 when both are among the sixteen.
    Case covered{"a covered child is skipped", 3, {{0, {0, 0, 50, 50}}}, {2, 0}};
    // With seventeen, child 0 lies outside the sixteen and hides nothing.
    std::vector<int> all;
    // Drawn from the back, so the expected ids fall from 16 to 0.
    for (int i = 16; i >= 0; --i) all.push_back(i);
    Case outside{"a front child outside the sixteen hides nothing", 17, {{0, Whole()}}, all};
    for (const Case& c : {covered, outside}) {
        SCOPED_TRACE(c.what);
        Fixture f;
        for (int i = 0; i < c.children; ++i) {
            bool opaque = false;
            // Child 2 stands apart at 60 to 70, so a front child that ends at 50 cannot hide it.
            // The other children share one small place.
            ESpriteRect r = i == 2 ? ESpriteRect{60, 60, 70, 70} : small;
            for (const auto& o : c.opaque)
                if (o.first == i) {
                    opaque = true;
                    r = o.second;
                }
            f.Add(i, i, r, opaque);
        }
        ESpriteRect r = Whole();
        f.server.UpdateRect(&r);
        f.log.clear();
        f.server.UpdateBuffer();
        EXPECT_EQ(f.Drawn(), c.drawn);
        // The back colour is filled once in both cases, since no opaque child among those examined
        // covers the whole area.
        EXPECT_EQ(g_fills.size(), 1u);
    }
}

namespace {

// Children given by priority; their ids are their places in `sprites`.
struct Ordered : Fixture {
    explicit Ordered(std::initializer_list<int32_t> priorities) {
        for (int32_t p : priorities)
            sprites.push_back(Add(static_cast<int>(sprites.size()), p, {0, 0, 1, 1}));
    }
    // Translates slots back into ids: entry k of the result is the id of the sprite in slot k,
    // front to back.
    std::vector<int> Order() const {
        std::vector<int> ids;
        for (uint32_t i = 0; i < server.GetSpriteCount(); ++i)
            for (size_t id = 0; id < sprites.size(); ++id)
                if (server.GetSprite(i) == sprites[id]) ids.push_back(static_cast<int>(id));
        return ids;
    }
    std::vector<RecordingSprite*> sprites;
};

}  // namespace

TEST(ESpriteServerTest, EqualPrioritiesInsertInFrontOfTheRecordBisectionMeets) {
    // Ids follow the order of adding. With 1, 5 and 9 in place, a second 5 meets the middle
    // record, id 1, and goes in front of it, which gives 0, 3, 1, 2.
    struct Case {
        std::initializer_list<int32_t> priorities;
        std::vector<int> order;
    } cases[] = {
        {{5, 5, 5}, {2, 1, 0}},
        {{1, 5, 9, 5}, {0, 3, 1, 2}},
        {{3, 1, 2, 0}, {3, 1, 2, 0}},
        // [0:1, 1:5, 2:5, 3:5, 4:9] then 5 meets the middle record (index 2).
        {{1, 9, 5, 5, 5, 5}, {0, 4, 5, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        Ordered o(c.priorities);
        EXPECT_EQ(o.Order(), c.order);
    }
}

TEST(ESpriteServerTest, ChangePriorityEndsBehindEqualsForwardAndInFrontBackward) {
    {
        Ordered o({1, 3, 3, 5, 7});
        o.server.UpdateBuffer();
        EXPECT_EQ(o.Order(), (std::vector<int>{0, 2, 1, 3, 4}));
        // Falls from 7 to 3 and so moves forward. It passes the 5 and stops behind the two sprites
        // that already have 3.
        o.sprites[4]->SetPriority(3);
        EXPECT_EQ(o.Order(), (std::vector<int>{0, 2, 1, 4, 3}));
        EXPECT_EQ(o.sprites[4]->GetPriority(), 3);
        EXPECT_EQ(o.server.GetDirtyState(), ESpriteServer::kPartial);  // it moved: reported
    }
    {
        Ordered o({1, 2, 3, 3});
        // Rises from 1 to 3 and so moves backward. It passes the 2 and stops in front of the two
        // sprites with 3.
        o.sprites[0]->SetPriority(3);
        EXPECT_EQ(o.Order(), (std::vector<int>{1, 0, 3, 2}));
    }
    {
        // A new priority that keeps the place reports nothing.
        Ordered o({1, 5});
        o.server.UpdateBuffer();
        // 4 still sorts before 5, so the slot stays the same and nothing has to be drawn again.
        o.sprites[0]->SetPriority(4);
        EXPECT_EQ(o.Order(), (std::vector<int>{0, 1}));
        EXPECT_EQ(o.server.GetDirtyState(), ESpriteServer::kClean);
        // Adding an existing child only changes its priority.
        o.server.AddSprite(9, o.sprites[0]);
        EXPECT_EQ(o.Order(), (std::vector<int>{1, 0}));
        EXPECT_EQ(o.server.GetSpriteCount(), 2u);
    }
}

TEST(ESpriteServerTest, FindSpriteWalksRunsOfEqualPriorities) {
    // A search by priority can land anywhere in the run of six equal fives. Looking up each sprite
    // makes sure that the run is followed in both directions from there.
    Ordered o({2, 5, 5, 5, 5, 5, 5, 8});
    for (size_t id = 0; id < o.sprites.size(); ++id) {
        const int32_t at = o.server.FindSprite(o.sprites[id]);
        ASSERT_GE(at, 0) << id;
        EXPECT_EQ(o.server.GetSprite(static_cast<uint32_t>(at)), o.sprites[id]);
    }
    Log log;
    RecordingSprite stranger(&log, 99, {0, 0, 1, 1});
    // Given the priority of the run, so that it has to be told from the children by identity and
    // not by priority.
    stranger.SetPriority(5);
    EXPECT_EQ(o.server.FindSprite(&stranger), -1);
    EXPECT_EQ(o.server.FindSprite(nullptr), -1);
    EXPECT_EQ(o.server.GetSprite(100), nullptr);
}

TEST(ESpriteServerTest, ProcessTimeRunsFrontToBackWhileAChildDeletesASibling) {
    Ordered o({0, 1, 2, 3});
    o.sprites[0]->onTime = [&] { o.server.DeleteSprite(o.sprites[1]); };
    o.log.clear();
    EXPECT_EQ(o.server.ProcessTime(16), 0);
    std::vector<std::pair<std::string, int>> seen;
    for (const Event& e : o.log) seen.emplace_back(e.what, e.id);
    // The deleted child is never called; slot 1 then holds child 2 and the
    // last slot of the count taken first is gone.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                        {"time", 0}, {"gone", 1}, {"time", 2}, {"time", 3}}));
}

TEST(ESpriteServerTest, DetachReportsWhileTeardownReportsNothing) {
    Ordered o({0, 1, 2});
    o.server.UpdateBuffer();
    EXPECT_EQ(o.server.DetachSprite(o.sprites[1]), 0);
    EXPECT_EQ(o.sprites[1]->GetParent(), nullptr);
    EXPECT_EQ(o.server.DetachSprite(o.sprites[1]), 1);
    EXPECT_EQ(o.server.GetDirtyState(), ESpriteServer::kPartial);
    // No longer a child, so the call answers 1 and must leave the sprite alone; the delete below
    // would otherwise free it twice.
    EXPECT_EQ(o.server.DeleteSprite(o.sprites[1]), 1);
    delete o.sprites[1];

    o.server.UpdateBuffer();
    o.log.clear();
    // Deleting all children leaves the state clean, unlike the single detach above, which marked
    // the sprite's area.
    o.server.DeleteAllSprite();
    EXPECT_EQ(o.server.GetDirtyState(), ESpriteServer::kClean);
    std::vector<int> gone;
    for (const Event& e : o.log) gone.push_back(e.id);
    EXPECT_EQ(gone, (std::vector<int>{2, 0}));  // back-most first
    EXPECT_EQ(o.server.GetSpriteCount(), 0u);
}

TEST(ESpriteServerTest, ABorrowedBufferNeverComposesUnlessDynamic) {
    Log log;
    UvoImageBuffer* shown = uvoCreateImageBuffer(kUvoFormatRGB, 50, 50, 32, 0);
    ESpriteServer server;
    // The buffer stays the test's own. The server shows it but does not compose into it, so the
    // child is not drawn and no render context appears.
    server.Attach(shown);
    server.SetVisible(true);
    server.AddSprite(0, new RecordingSprite(&log, 1, {0, 0, 9, 9}));
    server.UpdateBuffer();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(server.GetDirtyState(), ESpriteServer::kClean);
    EXPECT_EQ(server.GetRenderContext(), nullptr);

    E3DRenderContext* parent = E3DRenderContext::Create();
    UvoImageBuffer* target = uvoCreateImageBuffer(kUvoFormatRGB, 60, 60, 32, 0);
    UvoRect clip{0, 0, 59, 59};
    E3DRenderContext::SetDestination(parent, target, &clip, nullptr, nullptr);
    server.EnableDynamicMode(true);
    EXPECT_TRUE(server.IsDynamicMode());
    // In dynamic mode the children are drawn straight into the caller's target, which is why the
    // log names target and not the borrowed buffer.
    server.Draw(parent);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, target);
    server.DeleteAllSprite();
    // Lets go of the borrowed buffer before the test deletes it.
    server.Release();
    E3DRenderContext::Release(parent);
    uvoDeleteImage(target);
    uvoDeleteImage(shown);
}

TEST(ESpriteServerTest, ATransformedOrTransparentServerIsNotDynamic) {
    ESpriteServer server;
    EXPECT_TRUE(server.IsDynamicMode());  // no buffer
    server.Create(kUvoFormatRGB, 20, 20, 32, 0);
    EXPECT_FALSE(server.IsDynamicMode());
    server.EnableDynamicMode(true);
    EXPECT_TRUE(server.IsDynamicMode());
    server.SetTransparency(10);
    EXPECT_FALSE(server.IsDynamicMode());
    // The request for dynamic mode is remembered while transparency or a rotation suspends it, so
    // removing the obstacle brings it back without another call.
    server.SetTransparency(0);
    SpriteParam p;
    // Fetches the current parameters first, so setting them again changes the angle and nothing
    // else.
    server.GetParameter(&p);
    p.rRevAngle = 30.0f;
    server.SetParameter(&p);
    EXPECT_FALSE(server.IsDynamicMode());
    p.rRevAngle = 0.0f;
    server.SetParameter(&p);
    EXPECT_TRUE(server.IsDynamicMode());
}

TEST(ESpriteServerTest, DynamicModeDrawsChildrenAtTheWholePixelPosition) {
    Log log;
    ESpriteServer server;
    server.Create(kUvoFormatRGB, 20, 20, 32, 0);
    server.SetVisible(true);
    SpriteParam p;
    server.GetParameter(&p);
    p.nFlags = kUvoDrawFixedPoint | kUvoDrawSmooth;
    // Positions are in 16.16 fixed point, where 49152 / 65536 is 0.75 and 16384 / 65536 is 0.25.
    // The children get the whole part, (10, 20), as their origin: 10.75 is cut and not rounded to
    // 11.
    p.ptDstPos = {10 * 65536 + 49152, 20 * 65536 + 16384};  // 10.75, 20.25
    server.SetParameter(&p);
    server.EnableDynamicMode(true);
    server.AddSprite(0, new RecordingSprite(&log, 1, {1, 2, 5, 6}));
    auto* hidden = new RecordingSprite(&log, 2, {-3, 0, 0, 8});
    hidden->SetVisible(false);
    server.AddSprite(1, hidden);

    E3DRenderContext* parent = E3DRenderContext::Create();
    UvoImageBuffer* target = uvoCreateImageBuffer(kUvoFormatRGB, 60, 60, 32, 0);
    UvoRect clip{0, 0, 59, 59};
    E3DRenderContext::SetDestination(parent, target, &clip, nullptr, nullptr);
    log.clear();
    server.Draw(parent);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].origin.x, 10);
    EXPECT_EQ(log[0].origin.y, 20);
    UvoDrawContext* dc = E3DRenderContext::GetDrawContext(parent);
    UvoPoint origin{};
    // The origin is shifted while the children draw and must be back at (0, 0) afterwards, because
    // the parent goes on using the same context.
    dc->ops.GetOrigin(dc, &origin);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
    // The bounds hold every child, visible or not, moved by the position.
    ESpriteRect r;
    // The children span {1, 2, 5, 6} and {-3, 0, 0, 8}, together {-3, 0, 5, 8}. Moved by (10, 20)
    // this is {7, 20, 15, 28}.
    EXPECT_TRUE((*server.GetRectangle(&r) == ESpriteRect{7, 20, 15, 28}));
    E3DRenderContext::Release(parent);
    uvoDeleteImage(target);
}

TEST(ESpriteServerTest, TheZBufferIsClearedInTheClipBeforeTheBackColour) {
    Fixture f;
    f.server.CreateZBuffer();
    ASSERT_NE(f.server.GetZBuffer()->record, nullptr);
    EXPECT_EQ(f.server.GetZBuffer()->record->format, ESpriteServer::kZBufferFormat);
    ESpriteRect r{5, 6, 7, 8};
    f.server.UpdateRect(&r);
    f.server.UpdateBuffer();
    // The depth clear comes first and the back colour second, both limited to the dirty rectangle.
    ASSERT_EQ(g_fills.size(), 2u);
    EXPECT_EQ(g_fills[0].target, f.server.GetZBuffer()->record);
    EXPECT_EQ(g_fills[0].color, ESpriteServer::kZBufferClear);
    EXPECT_TRUE((g_fills[0].rect == ESpriteRect{5, 6, 7, 8}));
    EXPECT_TRUE((g_fills[0].clip == ESpriteRect{5, 6, 7, 8}));
    EXPECT_EQ(g_fills[1].target, f.server.record);
    EXPECT_EQ(g_fills[1].color, 0u);
    UvoDrawDestination d{};
    UvoDrawContext* dc = E3DRenderContext::GetDrawContext(f.server.GetRenderContext());
    dc->ops.GetDestination(dc, &d);
    // The depth buffer is also bound to the context as part of its destination, so that what the
    // children draw can use it.
    EXPECT_EQ(d.depth, f.server.GetZBuffer()->record);
}

TEST(ESpriteServerTest, TheStereoPassDrawsTheSecondEyeWithTheParallaxNegated) {
    Fixture f;
    f.Add(1, 0, {0, 0, 9, 9});
    // The second value, 5.0, is the parallax that reaches the sprites: as it stands for the
    // server's own buffer, and as -5.0 for the stereo buffer.
    EStereoViewInfo view{512.0, 5.0, 0.0, 0, 0};
    ASSERT_EQ(f.server.CreateStereoBuffer(&view), 0);
    UvoImageBuffer* second = f.server.GetStereoBuffer()->record;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->stride, -f.server.record->stride);  // the rows run the other way
    ESpriteRect r{0, 0, 9, 9};
    f.server.UpdateRect(&r);
    f.log.clear();
    f.server.UpdateBuffer();
    // One child gives two draws, one for each buffer, with the server's own buffer first.
    ASSERT_EQ(f.log.size(), 2u);
    EXPECT_EQ(f.log[0].what, "stereo");
    EXPECT_EQ(f.log[0].target, f.server.record);
    EXPECT_EQ(f.log[0].parallax, 5.0);
    EXPECT_EQ(f.log[0].eye, 0);
    EXPECT_EQ(f.log[1].target, second);
    EXPECT_EQ(f.log[1].parallax, -5.0);
    EXPECT_NE(f.log[1].eye, 0);
    // The back colour is filled in both buffers: with a view nothing occludes.
    ASSERT_EQ(g_fills.size(), 2u);
    EXPECT_EQ(g_fills[1].target, second);
    f.server.DeleteStereoBuffer();
    EXPECT_EQ(f.server.GetStereoBuffer()->record, nullptr);
}

TEST(ESpriteServerTest, CreationSetsTheViewerPointAndMarksTheBufferWhole) {
    ESpriteServer server;
    // The pointer leads into the server and is read again after Create, so it shows the updated
    // values without being fetched anew.
    const float* v = server.GetScreenPosition();
    EXPECT_EQ(v[2], 1024.0f);
    server.Create(kUvoFormatRGB, 80, 60, 32, 0);
    // A buffer of 80 x 60 puts the point over its middle, (40, 30), and the third value changes
    // from 1024 to 60.
    EXPECT_EQ(v[0], 40.0f);
    EXPECT_EQ(v[1], 30.0f);
    EXPECT_EQ(v[2], 60.0f);
    EXPECT_EQ(server.GetDrawFunctionFlags(), kUvoDrawSmooth);
    EXPECT_EQ(server.GetRenderFunctionFlags(), 3u);
    EXPECT_TRUE(server.IsBackColorEnabled());
    server.UpdateBuffer();
    ASSERT_NE(server.GetRenderContext(), nullptr);
    // Gives up the render context along with the buffer.
    server.Release();
    EXPECT_EQ(server.GetRenderContext(), nullptr);
    EXPECT_EQ(server.record, nullptr);
}

TEST(ESpriteServerTest, OpaqueAreaOfAServer) {
    struct Case {
        const char* what;
        uint32_t format;
        bool childOpaque;
        bool expected;
        ESpriteRect rect;
    } cases[] = {
        {"an opaque buffer", kUvoFormatRGB, false, true, {5, 5, 24, 24}},
        {"an alpha buffer over an opaque back child", kUvoFormatRGBA, true, true, {7, 8, 9, 10}},
        {"an alpha buffer alone", kUvoFormatRGBA, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Log log;
        ESpriteServer server;
        server.Create(c.format, 20, 20, 32, 0);
        server.SetVisible(true);
        // Results are in the space of the parent. The 20 x 20 buffer at (5, 5) covers {5, 5, 24,
        // 24}, and the child's {2, 3, 4, 5} moves to {7, 8, 9, 10}.
        server.MovePosition(5, 5);
        server.AddSprite(0, new RecordingSprite(&log, 1, {2, 3, 4, 5}, c.childOpaque));
        ESpriteRect r{};
        EXPECT_EQ(server.GetOpaqueRectangle(&r), c.expected);
        // The rectangle has a meaning only when the call answered true.
        if (c.expected) {
            EXPECT_TRUE(r == c.rect);
        }
    }
}

namespace {

// Pins the processor-type word for one scope and restores the detected one.
struct ProcessorType {
    explicit ProcessorType(uint32_t mask) { zykEnableProcessorType(mask); }
    ~ProcessorType() { zykEnableProcessorType(0); }
};

uint32_t Pixel32(const UvoImageBuffer* image, int32_t x, int32_t y) {
    uint32_t v;
    // Row gives a byte address, and copying avoids reading it through a pointer of another type.
    // The step of 4 bytes fits images of 32 bits a pixel and no others.
    std::memcpy(&v, image->Row(y) + x * 4, 4);
    return v;
}
void SetPixel32(UvoImageBuffer* image, int32_t x, int32_t y, uint32_t v) {
    std::memcpy(image->Row(y) + x * 4, &v, 4);
}

// Three images and the expected picture of them, painted one pixel at a time.
struct Scene {
    static constexpr int32_t kW = 16, kH = 12;
    static constexpr uint32_t kBack = 0xFF405060;
    static constexpr uint32_t kKey = 7;

    Scene() {
        opaque = uvoCreateImageBuffer(kUvoFormatRGB, 3, 3, 32, 0);
        // Gives the nine pixels different values, with factors from 1 to 9. The product wraps, so
        // factor 2 gives 0xFE202020. The top byte varies as well, and the comparison includes it.
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x) SetPixel32(opaque, x, y, 0xFF101010u * (x + 3 * y + 1));
        alpha = uvoCreateImageBuffer(kUvoFormatRGBA, 5, 4, 32, 0);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x)
                SetPixel32(alpha, x, y, (x + y) % 2 ? 0u : 0xFF000000u | (0x2040u * (x + 1) + y));
        keyed = uvoCreateImageBuffer(kUvoFormatPalette | kUvoFormatKeyColor | kUvoFormatRGB, 4, 4,
                                     8, 0);
        keyed->keyColor = kKey;
        for (uint32_t i = 0; i < keyed->paletteCount; ++i) keyed->palette[i] = 0x00030507u * i;
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
                keyed->Row(y)[x] = static_cast<uint8_t>(x == y ? kKey : 20 + x * 4 + y);
    }
    ~Scene() {
        uvoDeleteImage(opaque);
        uvoDeleteImage(alpha);
        uvoDeleteImage(keyed);
    }

    // Back to front: the opaque image at (0, 0), the alpha image at (2, 3),
    // the key-colour image at (5, 4).
    void Place(ESpriteServer& server) const {
        const struct {
            UvoImageBuffer* image;
            UvoPoint at;
            int32_t priority;
        } parts[] = {{opaque, {0, 0}, 2}, {alpha, {2, 3}, 1}, {keyed, {5, 4}, 0}};
        for (const auto& p : parts) {
            auto* s = new EImageSprite;
            // The sprites borrow the images, so one scene can fill several servers, and it has to
            // outlive them.
            s->Attach(p.image);
            s->MovePosition(p.at.x, p.at.y);
            s->SetVisible(true);
            server.AddSprite(p.priority, s);
        }
    }

    std::vector<uint32_t> Expected() const {
        std::vector<uint32_t> px(kW * kH, kBack);
        auto put = [&](int32_t x, int32_t y, uint32_t v) {
            if (x >= 0 && x < kW && y >= 0 && y < kH) px[y * kW + x] = v;
        };
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x) put(x, y, Pixel32(opaque, x, y));
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x)
                if (Pixel32(alpha, x, y) >> 24) put(x + 2, y + 3, Pixel32(alpha, x, y));
        // Painted last because it is in front. It overlaps the alpha image in columns 5 and 6 of
        // rows 4 to 6, where the order of painting decides the result; on its diagonal the alpha
        // image shows through.
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
                if (keyed->Row(y)[x] != kKey) put(x + 5, y + 4, keyed->palette[keyed->Row(y)[x]]);
        return px;
    }

    UvoImageBuffer* opaque;
    UvoImageBuffer* alpha;
    UvoImageBuffer* keyed;
};

}  // namespace

TEST(ESpriteServerTest, CompositionIsByteExactUnderEveryProcessorVariant) {
    Scene scene;
    const std::vector<uint32_t> expected = scene.Expected();
    // A mask of 0 brings back the detected type, so the variant without the named features needs
    // some other value.
    const uint32_t variants[] = {0x80000000u, kZykProcessorMMX,
                                 kZykProcessorMMX | kZykProcessorSSE | kZykProcessorSSE2};
    for (uint32_t variant : variants) {
        SCOPED_TRACE(variant);
        ProcessorType pinned(variant);
        ESpriteServer server;
        ASSERT_NE(server.Create(kUvoFormatRGB, Scene::kW, Scene::kH, 32, 0), nullptr);
        uvoFillImage(server.record, Scene::kBack);
        // The background is painted by hand above. With the back colour off, the server must leave
        // those pixels alone wherever no sprite draws.
        server.EnableBackColor(false);
        // Turns off the smooth drawing that creation turns on, so that pixels are copied
        // unfiltered.
        server.SetDrawFunctionFlags(0);
        scene.Place(server);
        server.UpdateBuffer();
        for (int32_t y = 0; y < Scene::kH; ++y) {
            // Only the pixels of a row count, never its padding.
            EXPECT_EQ(std::memcmp(server.record->Row(y), &expected[y * Scene::kW], Scene::kW * 4),
                      0)
                << "row " << y;
            // The comparison of the row tells that something differs; this loop names the pixels
            // with both values.
            for (int32_t x = 0; x < Scene::kW; ++x)
                if (Pixel32(server.record, x, y) != expected[y * Scene::kW + x])
                    ADD_FAILURE() << std::hex << x << "," << y << ": "
                                  << Pixel32(server.record, x, y)
                                  << " != " << expected[y * Scene::kW + x];
        }
    }
}

TEST(ESpriteServerTest, AChildServerIsComposedAndDrawnAsAnImage) {
    Scene scene;
    const std::vector<uint32_t> inner = scene.Expected();
    ESpriteServer root;
    ASSERT_NE(root.Create(kUvoFormatRGB, 30, 20, 32, 0), nullptr);
    uvoFillImage(root.record, 0xFF000000);
    root.EnableBackColor(false);
    root.SetDrawFunctionFlags(0);
    auto* child = new ESpriteServer;
    ASSERT_NE(child->Create(kUvoFormatRGB, Scene::kW, Scene::kH, 32, 0), nullptr);
    uvoFillImage(child->record, Scene::kBack);
    child->EnableBackColor(false);
    child->SetDrawFunctionFlags(0);
    scene.Place(*child);
    child->MovePosition(7, 5);
    child->SetVisible(true);
    root.AddSprite(0, child);
    root.UpdateBuffer();
    // The test never composes the child itself, so it being clean shows that composing the root
    // composed it on the way.
    EXPECT_EQ(child->GetDirtyState(), ESpriteServer::kClean);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 30; ++x) {
            // The child's 16 x 12 pixels at (7, 5) cover columns 7 to 22 and rows 5 to 16; around
            // them the root keeps its fill.
            const bool in = x >= 7 && x < 7 + Scene::kW && y >= 5 && y < 5 + Scene::kH;
            const uint32_t want = in ? inner[(y - 5) * Scene::kW + (x - 7)] : 0xFF000000u;
            ASSERT_EQ(Pixel32(root.record, x, y), want) << x << "," << y;
        }

    // A change deep in the tree climbs to the root in the root's space.
    root.UpdateBuffer();
    // Slot 0 is the key-colour image, which has the lowest priority. It moves from (5, 4) in the
    // child's space, which is (12, 9) in the root's.
    static_cast<EImageSprite*>(child->GetSprite(0))->MovePosition(6, 4);
    ASSERT_FALSE(root.GetDirtyList().empty());
    for (const ESpriteRect& r : root.GetDirtyList()) {
        // A rectangle passed up without the child's offset would begin at column 5 and row 4 and
        // fail both checks.
        EXPECT_GE(r.x0, 7);
        EXPECT_GE(r.y0, 5);
    }
}

TEST(ESpriteServerTest, TheBackColourAndTheZBufferClearFillOnlyTheDirtyArea) {
    constexpr uint32_t kBack = 0xFF334455, kOld = 0xFF000000, kOldDepth = 0x12345678;
    ESpriteServer server;
    ASSERT_NE(server.Create(kUvoFormatRGB, 12, 10, 32, 0), nullptr);
    server.SetBackColor(kBack, true);
    // The first composition covers the whole buffer, which shows the fill everywhere before it is
    // tested on a part.
    server.UpdateBuffer();
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(Pixel32(server.record, x, y), kBack);

    server.CreateZBuffer();
    UvoImageBuffer* depth = server.GetZBuffer()->record;
    ASSERT_NE(depth, nullptr);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            // Written directly into the buffers, which marks nothing dirty. Old values that
            // survive outside the rectangle show that the fills kept to it.
            SetPixel32(server.record, x, y, kOld);
            SetPixel32(depth, x, y, kOldDepth);
        }
    ESpriteRect r{2, 3, 6, 7};
    server.UpdateRect(&r);
    server.UpdateBuffer();
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            // Both corners belong to the area, so it is 5 x 5 pixels.
            const bool in = x >= 2 && x <= 6 && y >= 3 && y <= 7;
            ASSERT_EQ(Pixel32(server.record, x, y), in ? kBack : kOld) << x << "," << y;
            ASSERT_EQ(Pixel32(depth, x, y), in ? ESpriteServer::kZBufferClear : kOldDepth)
                << x << "," << y;
        }
}

// Plain image sprites, more than the occlusion depth, some across a dirty
// area and some wholly outside it: recomposing the area gives the pixels the
// whole frame had there, and leaves every other pixel as it was.
TEST(ESpriteServerTest, ADirtyAreaRecomposesAsTheWholeFrameDid) {
    constexpr int32_t kSize = 96, kImage = 16;
    ESpriteServer server;
    ASSERT_NE(server.Create(kUvoFormatRGBA, kSize, kSize, 32, 0), nullptr);
    server.SetBackColor(0xFF204060, true);
    std::vector<std::unique_ptr<EImageSprite>> sprites;
    // Declared after the sprites and so destroyed before them: the server lets go of them while
    // they are alive, even when a failed ASSERT leaves the test early.
    struct Detach {
        ESpriteServer& server;
        ~Detach() { server.DetachAllSprite(); }
    } detach{server};
    for (int i = 0; i < 24; ++i) {
        auto s = std::make_unique<EImageSprite>();
        ASSERT_NE(s->Create(kUvoFormatRGBA, kImage, kImage, 32, 0), nullptr);
        for (int32_t y = 0; y < kImage; ++y)
            for (int32_t x = 0; x < kImage; ++x) {
                // The alpha is 0, 63, 126, 189 or 252, with 3 more on the diagonal, where 252
                // becomes 255. Every image thus has clear, partly clear and fully opaque pixels.
                const uint32_t a = static_cast<uint32_t>((x * 37 + y * 11 + i * 5) % 5) * 0x3F + (x == y ? 3 : 0);
                const uint32_t c = a * 0x010101u / 2;
                uvoSetPixel(s->record, x, y, (a > 255 ? 255 : a) << 24 | (c & 0xFFFFFF));
            }
        // The remainder stays below 80, so an image of 16 pixels ends at 95 at the latest and lies
        // wholly inside the buffer.
        s->MovePosition((i * 29) % (kSize - kImage), (i * 43) % (kSize - kImage));
        s->SetVisible(true);
        server.AddSprite(i, s.get());
        sprites.push_back(std::move(s));
    }
    // Null stands for the whole buffer.
    server.UpdateRect(nullptr);
    server.UpdateBuffer();
    std::vector<uint32_t> whole;
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x) whole.push_back(Pixel32(server.record, x, y));
    // A block in the middle, a strip two rows high across the full width, and a column at the
    // right edge over the full height.
    for (ESpriteRect area : {ESpriteRect{30, 30, 57, 57}, ESpriteRect{0, 70, 95, 71}, ESpriteRect{90, 0, 95, 95}}) {
        SCOPED_TRACE(testing::Message() << area.x0 << "," << area.y0 << " " << area.x1 << "," << area.y1);
        // Fills the area with a wrong value, so a pixel that the server fails to recompose cannot
        // pass by still holding the old result.
        for (int32_t y = area.y0; y <= area.y1; ++y)
            for (int32_t x = area.x0; x <= area.x1; ++x) SetPixel32(server.record, x, y, 0x01020304);
        ESpriteRect r = area;
        server.UpdateRect(&r);
        server.UpdateBuffer();
        for (int32_t y = 0; y < kSize; ++y)
            for (int32_t x = 0; x < kSize; ++x)
                ASSERT_EQ(Pixel32(server.record, x, y), whole[y * kSize + x]) << x << "," << y;
    }
}

namespace {

// An image sprite of its own class: the server cannot tell what it draws.
class OwnImageSprite : public EImageSprite {};

// A server of plain image sprites (faded, opaque and with alpha), with or
// without a sprite of another class that draws nothing.
struct BandScene {
    static constexpr int32_t kW = 300, kH = 260;
    ESpriteServer server;
    std::vector<std::unique_ptr<EImageSprite>> sprites;
    explicit BandScene(bool withOther) {
        server.Create(kUvoFormatRGBA, kW, kH, 32, 0);
        server.SetBackColor(0xFF405060, true);
        for (int i = 0; i < 30; ++i) {
            auto s = std::make_unique<EImageSprite>();
            // The sprites rotate through three kinds: with alpha, opaque, and with alpha plus a
            // transparency of the whole sprite.
            const bool opaque = i % 3 == 1;
            const int32_t w = opaque ? 50 : 40, h = opaque ? 30 : 40;
            s->Create(opaque ? kUvoFormatRGB : kUvoFormatRGBA, w, h, 32, 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t a = opaque ? 255 : static_cast<uint32_t>((x * 7 + y * 13 + i) % 256);
                    const uint32_t c = (a * 0x010203u * static_cast<uint32_t>(i + 1) / 255) & 0xFFFFFF;
                    // Scales the three channels by the alpha, so that none exceeds it: a channel
                    // of 255 at alpha 128 becomes 128.
                    uvoSetPixel(s->record, x, y, a << 24 | ((c & 0xFF) * a / 255) |
                                                     (((c >> 8) & 0xFF) * a / 255) << 8 |
                                                     (((c >> 16) & 0xFF) * a / 255) << 16);
                }
            if (i % 3 == 2) s->SetTransparency(100);
            // Some sprites reach over the edges and have to be clipped: sprite 0 starts at (-10,
            // -10), and sprite 19 starts at column 259 and is 50 wide in a buffer of 300.
            s->MovePosition((i * 71) % (kW - 30) - 10, (i * 37) % (kH - 20) - 10);
            s->SetVisible(true);
            server.AddSprite(i, s.get());
            sprites.push_back(std::move(s));
        }
        if (withOther) {
            auto other = std::make_unique<OwnImageSprite>();
            other->SetVisible(true);
            server.AddSprite(100, other.get());
            sprites.push_back(std::move(other));
        }
    }
    // Runs before the members are destroyed, so the server no longer refers to the sprites when
    // their owners delete them.
    ~BandScene() { server.DetachAllSprite(); }
    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) out.push_back(Pixel32(server.record, x, y));
        return out;
    }
};

}  // namespace

// Large areas of plain image sprites are drawn a band of rows at a time; the
// pixels are those of drawing the area in one pass, which a sprite of another
// class forces, for the whole buffer and for a large dirty area.
TEST(ESpriteServerTest, LargeAreasInBandsGiveThePixelsOfOnePass) {
    BandScene banded(false), whole(true);
    for (BandScene* scene : {&banded, &whole}) {
        scene->server.UpdateRect(nullptr);
        scene->server.UpdateBuffer();
    }
    ASSERT_EQ(banded.Pixels(), whole.Pixels());
    for (BandScene* scene : {&banded, &whole}) {
        // Gives both buffers the same starting content. Outside the area they keep this fill, and
        // the old picture cannot hide rows that were not drawn again.
        uvoFillImage(scene->server.record, 0xFF000000);
        ESpriteRect r{7, 15, 290, 251};
        scene->server.UpdateRect(&r);
        scene->server.UpdateBuffer();
    }
    ASSERT_EQ(banded.Pixels(), whole.Pixels());
}
