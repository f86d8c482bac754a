#include "sprite/ESprite.h"

#include <gtest/gtest.h>

#include "sprite/tests/SpriteTestSupport.h"

using namespace sprite_test;

namespace {

// A sprite that moves the rectangles it is asked to transform.
class MovingSprite : public RecordingSprite {
public:
    using RecordingSprite::RecordingSprite;
    void TransformRectangle(ESpriteRect* rect, const EStereoViewInfo*) override {
        rect->x0 += 100;
        rect->x1 += 100;
    }
};

// A plain sprite as the parent, recording what reaches its own UpdateRect.
class ParentSprite : public RecordingSprite {
public:
    using RecordingSprite::RecordingSprite;
    int32_t UpdateRect(ESpriteRect* rect) override {
        // Dereferences without a check, so a null area must have been replaced by a real rectangle
        // before it gets here.
        got.push_back(*rect);
        return 7;
    }
    std::vector<ESpriteRect> got;
};

}  // namespace

TEST(ESpriteTest, NoParentOrInvisibleReportsNothing) {
    Log log;
    RecordingSprite loose(&log, 1, {0, 0, 9, 9});
    EXPECT_EQ(loose.UpdateRect(nullptr), 0);

    ReportingServer parent;
    RecordingSprite child(&log, 2, {0, 0, 9, 9});
    parent.AddSprite(0, &child);
    parent.reports.clear();
    child.SetVisible(false);
    // Drops the reports from hiding the child, so that the count below covers UpdateRect alone.
    parent.reports.clear();
    EXPECT_EQ(child.UpdateRect(nullptr), 0);
    EXPECT_TRUE(parent.reports.empty());
    child.SetVisible(true);
    parent.reports.clear();
    EXPECT_EQ(child.UpdateRect(nullptr), 1);
    ASSERT_EQ(parent.reports.size(), 1u);
    EXPECT_EQ(parent.reports[0].child, &child);
    EXPECT_TRUE(parent.reports[0].whole);
    parent.DetachAllSprite();
}

TEST(ESpriteTest, SetVisibleReportsTwiceOnAChangeOnly) {
    Log log;
    ReportingServer parent;
    RecordingSprite child(&log, 1, {1, 2, 3, 4});
    parent.AddSprite(0, &child);
    struct Case {
        bool to;
        size_t reports;
    } cases[] = {{true, 0}, {false, 2}, {false, 0}, {true, 2}};
    for (const Case& c : cases) {
        parent.reports.clear();
        child.SetVisible(c.to);
        EXPECT_EQ(parent.reports.size(), c.reports) << c.to;
        EXPECT_EQ(child.IsVisible(), c.to);
    }
    parent.DetachAllSprite();
}

TEST(ESpriteTest, ChildAreasClimbThroughTheChildsTransform) {
    Log log;
    ParentSprite parent(&log, 0, {0, 0, 0, 0});
    MovingSprite child(&log, 1, {1, 2, 3, 4});
    ESpriteRect r{5, 6, 7, 8};
    EXPECT_EQ(parent.UpdateSprite(&child, &r), 7);
    EXPECT_EQ(parent.UpdateSprite(&child, nullptr), 7);
    ASSERT_EQ(parent.got.size(), 2u);
    EXPECT_TRUE((parent.got[0] == ESpriteRect{105, 6, 107, 8}));
    // A null area becomes the child's own rectangle, untransformed: x stays 1 and 3, not 101 and
    // 103.
    EXPECT_TRUE((parent.got[1] == ESpriteRect{1, 2, 3, 4}));
}

TEST(ESpriteTest, PriorityIsStoredOrResortedByTheParent) {
    Log log;
    RecordingSprite a(&log, 1, {0, 0, 1, 1}), b(&log, 2, {0, 0, 1, 1});
    a.SetPriority(4);
    EXPECT_EQ(a.GetPriority(), 4);
    EXPECT_EQ(a.GetScreenPosition(), nullptr);

    ESpriteServer server;
    server.AddSprite(1, &a);
    server.AddSprite(2, &b);
    // Raising a from 1 to 3 moves it past b at 2, so b takes index 0.
    a.SetPriority(3);
    EXPECT_EQ(server.GetSprite(0), &b);
    EXPECT_EQ(server.GetSprite(1), &a);
    EXPECT_EQ(a.GetScreenPosition(), server.GetScreenPosition());
    server.DetachAllSprite();
    EXPECT_EQ(a.GetParent(), nullptr);
}
