#include "script/bind/ZvmActivation.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/ZykLibrary.h"

namespace {

constexpr uint32_t kAllFlags = 7;

// The sprite as the engine sees it: a degree and a parameter block, with a
// count of every write.
class FakeSprite : public ZvmActivationHost {
public:
    FakeSprite() {
        std::memset(&param, 0, sizeof(param));
        param.rHorzUnit = 1.0f;
        param.rVertUnit = 1.0f;
    }
    uint32_t ReadBlendDegree() override { return degree; }
    void WriteBlendDegree(uint32_t d) override {
        degree = d;
        ++degreeWrites;
    }
    void ReadParameter(SpriteParam* out) override { *out = param; }
    void WriteParameter(const SpriteParam* in) override {
        param = *in;
        ++paramWrites;
    }

    uint32_t degree = 0;
    SpriteParam param;
    int degreeWrites = 0;
    int paramWrites = 0;
};

template <class T>
void Fill(EBezierCurve<T>& curve, std::initializer_list<T> points) {
    ASSERT_TRUE(curve.Assign(points.begin(), static_cast<uint32_t>(points.size())));
}

template <class T>
std::vector<T> Points(const EBezierCurve<T>& curve) {
    return std::vector<T>(curve.GetData(), curve.GetData() + curve.GetCount());
}

// Signalled since the last look (the event resets itself when seen).
bool Signalled(plat::Handle event) {
    return plat::WaitForSingleObject(event, 0) == plat::kWaitObject0;
}

class AutoEvent {
public:
    AutoEvent() : handle(plat::CreateEvent(false, false)) {}
    ~AutoEvent() { plat::CloseHandle(handle); }
    plat::Handle handle;
};

}  // namespace

TEST(EPackedColorTest, WeightTruncatesPerChannel) {
    struct Case {
        uint32_t colour;
        double weight;
        uint32_t expected;
    };
    const Case cases[] = {
        {0xFF804000u, 0.5, 0x7F402000u},
        {0xFFFFFFFFu, 1.0, 0xFFFFFFFFu},  // k = 256 keeps every channel
        {0xFFFFFFFFu, 0.0, 0x00000000u},
        {0xFFFFFFFFu, 0.125, 0x1F1F1F1Fu},
        {0x01020304u, 0.999, 0x00010203u},             // k = 255, (c * 255) >> 8
        {0xFF00FF00u, 0.00390625 * 2.9, 0x01000100u},  // k = trunc(2.9) = 2
        {0xFFFFFFFFu, 1.5, 0xFFFFFFFFu},  // held at 256: no spill into the next channel
        {0x80808080u, -0.5, 0x00000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((EPackedColor(c.colour) * c.weight).value, c.expected)
            << std::hex << c.colour << " x " << c.weight;
    }
}

TEST(EPackedColorTest, SumSaturatesPerChannel) {
    EXPECT_EQ((EPackedColor(0x80FF0102u) + EPackedColor(0x90020304u)).value, 0xFFFF0406u);
    EXPECT_EQ((EPackedColor(0x7F7F7F7Fu) + EPackedColor(0x80808080u)).value, 0xFFFFFFFFu);
}

TEST(EFloatPointTest, ProductsInDoubleRoundedToFloat) {
    EFloatPoint p(0.1f, 3.0f);
    double w = 1.0 / 3.0;
    EFloatPoint q = p * w;
    EXPECT_EQ(q.x, static_cast<float>(static_cast<double>(0.1f) * w));
    EXPECT_EQ(q.y, static_cast<float>(3.0 * w));
    // The sum of 2^24 and 1 rounds to float; in double it would not.
    EFloatPoint big(16777216.0f, 1.0f);
    big += EFloatPoint(1.0f, 0.5f);
    EXPECT_EQ(big, EFloatPoint(16777216.0f, 1.5f));
    EXPECT_EQ(EFloatPoint(1.0f, 2.0f) + EFloatPoint(3.0f, 4.0f), EFloatPoint(4.0f, 6.0f));
}

TEST(EBezierCurveTest, FindSegmentGivesFirstPointAndLocalParameter) {
    struct Case {
        uint32_t count;
        double t;
        uint32_t first;
        double local;
    };
    const Case cases[] = {
        {7, 0.0, 0, 0.0},  {7, 0.25, 0, 0.5}, {7, 0.5, 0, 1.0},   // upper end at least t
        {7, 0.75, 3, 0.5}, {7, 1.0, 3, 1.0},  {8, 0.75, 3, 0.5},  // trailing point unused
        {10, 0.5, 3, 0.5}, {4, 0.3, 0, 0.3},  {3, 0.3, 0, 0.3},   // no segment: t kept
        {1, 0.9, 0, 0.9},
    };
    for (const Case& c : cases) {
        EBezierCurve<double> curve;
        ASSERT_TRUE(curve.Resize(c.count));
        double t = c.t;
        EXPECT_EQ(curve.FindSegment(t), c.first) << c.count << " points at " << c.t;
        EXPECT_DOUBLE_EQ(t, c.local) << c.count << " points at " << c.t;
    }
}

TEST(EBezierCurveTest, EvaluateEachKindExactly) {
    EBezierCurve<double> values;
    Fill(values, {0.0, 30.0, 60.0, 90.0, 7.0});
    double v = -1.0;
    values.Evaluate(v, 0.5, 0);
    EXPECT_EQ(v, 45.0);
    v = -1.0;
    values.Evaluate(v, 0.5, 3);  // 3 + 4 > 5 points: left alone
    EXPECT_EQ(v, -1.0);

    EBezierCurve<EFloatPoint> points;
    Fill(points, {EFloatPoint(0.1f, 0.0f), EFloatPoint(0.2f, 30.0f), EFloatPoint(0.3f, 60.0f),
                  EFloatPoint(0.4f, 90.0f)});
    EFloatPoint p;
    double t = 0.3, s = 1.0 - t;
    points.Evaluate(p, t, 0);
    // Each term rounded to float, then summed in float in order.
    auto term = [](float c, double b) { return static_cast<float>(static_cast<double>(c) * b); };
    float x = term(0.1f, s * s * s);
    x = x + term(0.2f, 3.0 * s * s * t);
    x = x + term(0.3f, 3.0 * s * t * t);
    x = x + term(0.4f, t * t * t);
    EXPECT_EQ(p.x, x);

    EBezierCurve<EPackedColor> colours;
    Fill(colours, {EPackedColor(0x000000FFu), EPackedColor(0x0000FF00u), EPackedColor(0x00FF0000u),
                   EPackedColor(0xFF000000u)});
    EPackedColor c;
    colours.Evaluate(c, 0.5, 0);  // weights 32, 96, 96, 32 of 256
    EXPECT_EQ(c.value, 0x1F5F5F1Fu);

    EBezierCurve<double> shortCurve;
    Fill(shortCurve, {1.0, 2.0, 3.0});
    v = 0.0;
    shortCurve.Evaluate(v, 0.5, shortCurve.FindSegment(t));
    EXPECT_EQ(v, 0.0);
}

TEST(EBezierCurveTest, SplitSevenPointCurveExactly) {
    EBezierCurve<double> curve;
    Fill(curve, {0.0, 3.0, 9.0, 27.0, 81.0, 243.0, 729.0});
    EBezierCurve<double> before, after;
    curve.Split(0.75, &before, &after);  // segment 1 at local 0.5
    EXPECT_EQ(Points(before), (std::vector<double>{0, 3, 9, 27, 54, 108, 216}));
    EXPECT_EQ(Points(after), (std::vector<double>{216, 324, 486, 729}));

    EBezierCurve<EFloatPoint> points;
    Fill(points, {EFloatPoint(0, 1), EFloatPoint(3, 1), EFloatPoint(9, 1), EFloatPoint(27, 1),
                  EFloatPoint(81, 1), EFloatPoint(243, 1), EFloatPoint(729, 1), EFloatPoint(5, 5)});
    points.Split(0.25, nullptr, &points);  // segment 0 at local 0.5, into itself
    EXPECT_EQ(Points(points), (std::vector<EFloatPoint>{EFloatPoint(7.875f, 1), EFloatPoint(12, 1),
                                                        EFloatPoint(18, 1), EFloatPoint(27, 1),
                                                        EFloatPoint(81, 1), EFloatPoint(243, 1),
                                                        EFloatPoint(729, 1), EFloatPoint(5, 5)}));

    EBezierCurve<EPackedColor> colours;
    Fill(colours,
         {EPackedColor(0x00u), EPackedColor(0x40u), EPackedColor(0x80u), EPackedColor(0xFFu)});
    EBezierCurve<EPackedColor> head, tail;
    colours.Split(0.5, &head, &tail);
    // Halves by weight 128: Q = 0x20, 0x60, 0xBF; R = 0x40, 0x8F; S = 0x67.
    EXPECT_EQ(Points(head), (std::vector<EPackedColor>{EPackedColor(0x00), EPackedColor(0x20),
                                                       EPackedColor(0x40), EPackedColor(0x67)}));
    EXPECT_EQ(Points(tail), (std::vector<EPackedColor>{EPackedColor(0x67), EPackedColor(0x8F),
                                                       EPackedColor(0xBF), EPackedColor(0xFF)}));

    EBezierCurve<double> shortCurve;
    Fill(shortCurve, {1.0, 2.0, 3.0});
    before.Resize(2);
    shortCurve.Split(0.5, &before, &shortCurve);
    EXPECT_TRUE(before.IsEmpty());
    EXPECT_TRUE(shortCurve.IsEmpty());
}

// One activation driven step by step, the degree, the elapsed time and the
// running state read back after each step.
TEST(ZvmActivationTest, SequencesOfSteps) {
    struct Step {
        int32_t dt;
        uint32_t degree;
        int32_t elapsed;
        bool running;
    };
    struct Case {
        const char* name;
        uint32_t from, to;
        std::vector<int32_t> durations;
        uint32_t mode;
        uint32_t flags;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"clock fade",
         0,
         256,
         {300},
         0,
         kAllFlags,
         {{150, 128, 150, true}, {150, 256, 300, false}}},
        {"overshoot ends", 0, 256, {300}, 0, kAllFlags, {{400, 256, 400, false}}},
        {"fade back to 64",
         256,
         64,
         {200},
         0,
         kAllFlags,
         {{100, 160, 100, true}, {100, 64, 200, false}}},
        {"loop",
         0,
         256,
         {100},
         1,
         kAllFlags,
         {{30, 77, 30, true},
          {30, 154, 60, true},
          {30, 230, 90, true},
          {30, 51, 20, true},
          {30, 128, 50, true}}},
        {"back and forth",
         0,
         256,
         {100},
         2,
         kAllFlags,
         {{100, 256, 100, true}, {30, 179, 130, true}, {40, 77, 170, true}, {30, 0, 0, true}}},
        {"two durations",
         0,
         256,
         {100, 300},
         0,
         kAllFlags,
         {{100, 128, 100, true}, {150, 192, 250, true}, {150, 256, 400, false}}},
        {"flag bit 1 clear", 0, 256, {300}, 0, 5, {{10, 256, 10, false}}},
        {"flag bit 1 clear in a loop", 0, 256, {300}, 1, 5, {{10, 256, 10, true}}},
        {"other mode holds the end",
         0,
         256,
         {100},
         7,
         kAllFlags,
         {{50, 128, 50, true}, {100, 256, 150, true}, {100, 256, 250, true}}},
        {"negative step", 0, 256, {100}, 0, kAllFlags, {{-50, 0, 0, true}, {50, 128, 50, true}}},
        {"negative duration counts as 0", 0, 256, {-100, 100}, 0, kAllFlags, {{50, 192, 50, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSprite sprite;
        sprite.degree = c.from;
        ZvmActivation activation(&sprite);
        EXPECT_EQ(activation.SetBlendingEnvelope(c.to), 0);
        EXPECT_EQ(
            activation.BeginActivation(c.durations.data(), static_cast<int32_t>(c.durations.size()),
                                       nullptr, c.mode),
            0);
        EXPECT_EQ(sprite.degree, c.from);
        EXPECT_TRUE(activation.IsActivation());
        for (const Step& s : c.steps) {
            activation.ProcessTime(s.dt, c.flags);
            EXPECT_EQ(sprite.degree, s.degree) << "after a step of " << s.dt;
            EXPECT_EQ(activation.GetElapsedTime(), s.elapsed) << "after a step of " << s.dt;
            EXPECT_EQ(activation.IsActivation(), s.running) << "after a step of " << s.dt;
        }
    }
}

TEST(ZvmActivationTest, ZeroLengthFinishesAtOnce) {
    FakeSprite sprite;
    ZvmActivation activation(&sprite);
    AutoEvent done;
    activation.SetBlendingEnvelope(256);
    const int32_t zero[] = {0};
    EXPECT_EQ(activation.BeginActivation(zero, 1, done.handle, 1), 0);
    EXPECT_EQ(sprite.degree, 256u);
    EXPECT_FALSE(activation.IsActivation());
    EXPECT_EQ(activation.GetMode(), 0u);
    EXPECT_TRUE(activation.GetEnvelope().IsEmpty());
    EXPECT_TRUE(Signalled(done.handle));

    // No durations at all is the same.
    activation.SetBlendingEnvelope(0);
    EXPECT_EQ(activation.BeginActivation(nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(sprite.degree, 0u);
    EXPECT_FALSE(activation.IsActivation());
}

TEST(ZvmActivationTest, TotalTimeHeldAtInt32Max) {
    FakeSprite sprite;
    ZvmActivation activation(&sprite);
    const int32_t durations[] = {INT32_MAX, 100, INT32_MAX};
    activation.BeginActivation(durations, 3, nullptr, 2);
    EXPECT_EQ(activation.GetTotalTime(), INT32_MAX);
    EXPECT_EQ(activation.GetDurationCount(), 3u);
    EXPECT_EQ(activation.GetDuration(1), 100);
    activation.ProcessTime(INT32_MAX, kAllFlags);
    activation.ProcessTime(INT32_MAX, kAllFlags);
    EXPECT_TRUE(activation.IsActivation());
}

// Position, angle and scale along their paths, with the start state applied
// at the beginning and the fixed-point position flag.
TEST(ZvmActivationTest, PathsMoveTurnAndScale) {
    for (uint32_t flags : {0u, kSpriteParamFixedPosition}) {
        SCOPED_TRACE(flags);
        FakeSprite sprite;
        sprite.param.nFlags = flags;
        ZvmActivation activation(&sprite);
        EBezierCurve<EFloatPoint> position, scale;
        EBezierCurve<double> angle;
        Fill(position,
             {EFloatPoint(2.5f, 0), EFloatPoint(30, 0), EFloatPoint(60, 30), EFloatPoint(90, 90)});
        Fill(angle, {0.0, 30.0, 60.0, 90.0});
        Fill(scale, {EFloatPoint(1, 1), EFloatPoint(1, 1), EFloatPoint(2, 2), EFloatPoint(2, 4)});
        EXPECT_EQ(activation.SetBezierCurve(&position, &angle, &scale), 0);
        const int32_t d[] = {100};
        activation.BeginActivation(d, 1, nullptr, 0);
        // Ties go to even: 2.5 gives 2; in 16.16 units the value is whole.
        int32_t unit = flags ? 65536 : 1;
        EXPECT_EQ(sprite.param.ptDstPos.x, flags ? 163840 : 2);
        EXPECT_EQ(sprite.param.ptDstPos.y, 0);
        EXPECT_EQ(sprite.param.rRevAngle, 0.0f);
        EXPECT_EQ(sprite.param.rHorzUnit, 1.0f);

        activation.ProcessTime(50, kAllFlags);
        EXPECT_EQ(sprite.param.ptDstPos.x, flags ? RoundFloatToInt32(45.3125f * 65536.0f) : 45);
        EXPECT_EQ(sprite.param.ptDstPos.y, flags ? 22 * unit + unit / 2 : 22);  // 22.5
        EXPECT_EQ(sprite.param.rRevAngle, 45.0f);
        EXPECT_EQ(sprite.param.rHorzUnit, 1.5f);
        EXPECT_EQ(sprite.param.rVertUnit, 1.75f);

        activation.ProcessTime(50, kAllFlags);
        EXPECT_FALSE(activation.IsActivation());
        EXPECT_EQ(sprite.param.ptDstPos.x, 90 * unit);
        EXPECT_EQ(sprite.param.ptDstPos.y, 90 * unit);
        EXPECT_EQ(sprite.param.rRevAngle, 90.0f);
        EXPECT_EQ(sprite.param.rVertUnit, 4.0f);
        EXPECT_FALSE(activation.IsPathArmed());
        EXPECT_TRUE(activation.GetPositionPath().IsEmpty());
        EXPECT_TRUE(activation.GetAnglePath().IsEmpty());
        EXPECT_TRUE(activation.GetScalePath().IsEmpty());
        EXPECT_EQ(activation.GetDurationCount(), 0u);
    }
}

TEST(ZvmActivationTest, ShortPathJumpsToOriginAndLandsOnItsLastPoint) {
    FakeSprite sprite;
    sprite.param.ptDstPos = UvoPoint{7, 8};
    ZvmActivation activation(&sprite);
    EBezierCurve<EFloatPoint> position;
    Fill(position, {EFloatPoint(10, 10), EFloatPoint(40, 50)});
    activation.SetBezierCurve(&position, nullptr, nullptr);
    const int32_t d[] = {100};
    activation.BeginActivation(d, 1, nullptr, 0);
    EXPECT_EQ(sprite.param.ptDstPos.x, 10);
    activation.ProcessTime(30, kAllFlags);
    EXPECT_EQ(sprite.param.ptDstPos.x, 0);
    EXPECT_EQ(sprite.param.ptDstPos.y, 0);
    activation.FlushActivation();
    EXPECT_EQ(sprite.param.ptDstPos.x, 40);
    EXPECT_EQ(sprite.param.ptDstPos.y, 50);
    EXPECT_FALSE(activation.IsActivation());
}

TEST(ZvmActivationTest, UnchangedValuesCauseNoWrites) {
    FakeSprite sprite;
    sprite.degree = 64;
    ZvmActivation activation(&sprite);
    activation.SetBlendingEnvelope(64);
    EBezierCurve<EFloatPoint> still;
    Fill(still, {EFloatPoint(3, 4), EFloatPoint(3, 4), EFloatPoint(3, 4), EFloatPoint(3, 4)});
    activation.SetBezierCurve(&still, nullptr, nullptr);
    const int32_t d[] = {100};
    activation.BeginActivation(d, 1, nullptr, 1);
    int degreeWrites = sprite.degreeWrites;
    int paramWrites = sprite.paramWrites;
    for (int i = 0; i < 5; ++i) activation.ProcessTime(30, kAllFlags);
    EXPECT_EQ(sprite.degreeWrites, degreeWrites);
    EXPECT_EQ(sprite.paramWrites, paramWrites);
    EXPECT_EQ(sprite.param.ptDstPos.x, 3);

    // Nothing armed: the run is a plain timer and touches nothing.
    FakeSprite idle;
    ZvmActivation timer(&idle);
    AutoEvent done;
    timer.BeginActivation(d, 1, done.handle, 0);
    timer.ProcessTime(60, kAllFlags);
    EXPECT_FALSE(Signalled(done.handle));
    timer.ProcessTime(60, kAllFlags);
    EXPECT_TRUE(Signalled(done.handle));
    EXPECT_EQ(idle.degreeWrites + idle.paramWrites, 0);
}

TEST(ZvmActivationTest, ColourCurveFollowsTheEnvelope) {
    FakeSprite sprite;
    sprite.param.rgbColorParam1 = 0x12345678u;
    ZvmActivation activation(&sprite);
    EBezierCurve<double> values;
    Fill(values, {0.0, 0.0, 0.0, 0.0});
    EBezierCurve<EPackedColor> colours;
    Fill(colours, {EPackedColor(0x000000FFu), EPackedColor(0x0000FF00u), EPackedColor(0x00FF0000u),
                   EPackedColor(0xFF000000u)});
    activation.SetBlendingEnvelope(values, &colours);
    const int32_t d[] = {100};
    activation.BeginActivation(d, 1, nullptr, 0);
    EXPECT_EQ(sprite.param.rgbColorParam1, 0x000000FFu);
    activation.ProcessTime(50, kAllFlags);
    EXPECT_EQ(sprite.param.rgbColorParam1, 0x1F5F5F1Fu);
    activation.ProcessTime(50, kAllFlags);
    EXPECT_EQ(sprite.param.rgbColorParam1, 0xFF000000u);
    // Completion keeps the colour curve; a flush of a later run frees it.
    EXPECT_EQ(activation.GetColourCurve().GetCount(), 4u);
    activation.SetBlendingEnvelope(values);
    activation.BeginActivation(d, 1, nullptr, 0);
    activation.FlushActivation();
    EXPECT_TRUE(activation.GetColourCurve().IsEmpty());

    // A colour curve without a full segment leaves the colour as it stands.
    Fill(colours, {EPackedColor(0x01010101u), EPackedColor(0x02020202u)});
    activation.SetBlendingEnvelope(EBezierCurve<double>(), &colours);
    activation.BeginActivation(d, 1, nullptr, 0);
    sprite.param.rgbColorParam1 = 0xABCDEF01u;
    activation.ProcessTime(50, kAllFlags);
    EXPECT_EQ(sprite.param.rgbColorParam1, 0xABCDEF01u);
}

TEST(ZvmActivationTest, CancelKeepsPathsAndFlushEmptiesThem) {
    EBezierCurve<EFloatPoint> position, scale, other;
    EBezierCurve<double> angle;
    Fill(position, {EFloatPoint(0, 0), EFloatPoint(0, 0), EFloatPoint(0, 0), EFloatPoint(8, 8)});
    Fill(angle, {0.0, 0.0, 0.0, 90.0});
    Fill(scale, {EFloatPoint(1, 1), EFloatPoint(1, 1), EFloatPoint(1, 1), EFloatPoint(3, 3)});
    Fill(other, {EFloatPoint(5, 5), EFloatPoint(5, 5), EFloatPoint(5, 5), EFloatPoint(6, 6)});
    const int32_t d[] = {100};

    FakeSprite sprite;
    ZvmActivation activation(&sprite);
    activation.SetBezierCurve(&position, &angle, &scale);
    activation.BeginActivation(d, 1, nullptr, 0);
    activation.ProcessTime(50, kAllFlags);
    SpriteParam halfway = sprite.param;
    EXPECT_EQ(activation.CancelActivation(), 0);
    EXPECT_FALSE(activation.IsActivation());
    EXPECT_FALSE(activation.IsPathArmed());
    EXPECT_EQ(std::memcmp(&sprite.param, &halfway, sizeof(SpriteParam)), 0);
    EXPECT_EQ(activation.GetAnglePath().GetCount(), 4u);

    // Only a new position: the kept angle and scale paths take part again.
    activation.SetBezierCurve(&other, nullptr, nullptr);
    activation.BeginActivation(d, 1, nullptr, 0);
    activation.FlushActivation();
    EXPECT_EQ(sprite.param.ptDstPos.x, 6);
    EXPECT_EQ(sprite.param.rRevAngle, 90.0f);
    EXPECT_EQ(sprite.param.rHorzUnit, 3.0f);
    EXPECT_TRUE(activation.GetPositionPath().IsEmpty());
    EXPECT_TRUE(activation.GetAnglePath().IsEmpty());
    EXPECT_TRUE(activation.GetScalePath().IsEmpty());

    // After the flush they are gone: a new position moves alone.
    sprite.param.rRevAngle = 12.0f;
    activation.SetBezierCurve(&other, nullptr, nullptr);
    activation.BeginActivation(d, 1, nullptr, 0);
    activation.ProcessTime(100, kAllFlags);
    EXPECT_EQ(sprite.param.rRevAngle, 12.0f);
    EXPECT_EQ(sprite.param.ptDstPos.x, 6);
}

TEST(ZvmActivationTest, FlushUsesTheVeryLastPoint) {
    FakeSprite sprite;
    ZvmActivation activation(&sprite);
    EBezierCurve<double> values;
    Fill(values, {0.0, 0.0, 0.0, 0.0, 0.5});  // the fifth point is never evaluated
    activation.SetBlendingEnvelope(values);
    const int32_t d[] = {100};
    activation.BeginActivation(d, 1, nullptr, 0);
    activation.ProcessTime(99, kAllFlags);
    EXPECT_EQ(sprite.degree, 0u);
    EXPECT_EQ(activation.FlushActivation(), 0);
    EXPECT_EQ(sprite.degree, 128u);
    EXPECT_FALSE(activation.IsEnvelopeArmed());
    EXPECT_TRUE(activation.GetEnvelope().IsEmpty());
}

// Every way of ending a run signals the event once; a second end does not.
TEST(ZvmActivationTest, EventSignalledOnceByEveryEnd) {
    enum End { kComplete, kFlush, kCancel };
    for (End end : {kComplete, kFlush, kCancel}) {
        SCOPED_TRACE(end);
        FakeSprite sprite;
        ZvmActivation activation(&sprite);
        AutoEvent done;
        activation.SetBlendingEnvelope(256);
        const int32_t d[] = {100};
        activation.BeginActivation(d, 1, done.handle, 0);
        activation.ProcessTime(50, kAllFlags);
        EXPECT_FALSE(Signalled(done.handle));
        switch (end) {
            case kComplete:
                activation.ProcessTime(50, kAllFlags);
                break;
            case kFlush:
                activation.FlushActivation();
                break;
            case kCancel:
                activation.CancelActivation();
                break;
        }
        EXPECT_TRUE(Signalled(done.handle));
        EXPECT_EQ(activation.GetEvent(), nullptr);
        activation.ProcessTime(50, kAllFlags);
        activation.FlushActivation();
        activation.CancelActivation();
        EXPECT_FALSE(Signalled(done.handle));
        EXPECT_EQ(sprite.degree, end == kCancel ? 128u : 256u);
    }
}

TEST(ZvmActivationTest, SettersMidRunContinueFromWhereTheSpriteStands) {
    const int32_t d[] = {200};

    // A fade to 256 turned back halfway: from 128 down to 0 over the full time.
    FakeSprite sprite;
    ZvmActivation activation(&sprite);
    activation.SetBlendingEnvelope(256);
    activation.BeginActivation(d, 1, nullptr, 0);
    activation.ProcessTime(100, kAllFlags);
    EXPECT_EQ(sprite.degree, 128u);
    activation.SetBlendingEnvelope(0);
    EXPECT_EQ(activation.GetElapsedTime(), 0);
    EXPECT_EQ(Points(activation.GetEnvelope()),
              (std::vector<double>{0.5, 0.5 - 0.5 / 3, 0.5 / 3, 0.0}));
    activation.ProcessTime(100, kAllFlags);
    EXPECT_EQ(sprite.degree, 64u);
    EXPECT_TRUE(activation.IsActivation());
    activation.ProcessTime(100, kAllFlags);
    EXPECT_EQ(sprite.degree, 0u);
    EXPECT_FALSE(activation.IsActivation());

    // A running path is cut where it stands when a new envelope comes.
    FakeSprite mover;
    ZvmActivation move(&mover);
    EBezierCurve<EFloatPoint> line;
    Fill(line, {EFloatPoint(0, 0), EFloatPoint(30, 0), EFloatPoint(60, 0), EFloatPoint(90, 0)});
    move.SetBezierCurve(&line, nullptr, nullptr);
    move.BeginActivation(d, 1, nullptr, 0);
    move.ProcessTime(100, kAllFlags);
    EXPECT_EQ(mover.param.ptDstPos.x, 45);
    move.SetBlendingEnvelope(256);
    EXPECT_EQ(Points(move.GetPositionPath()),
              (std::vector<EFloatPoint>{EFloatPoint(45, 0), EFloatPoint(60, 0), EFloatPoint(75, 0),
                                        EFloatPoint(90, 0)}));
    move.ProcessTime(100, kAllFlags);
    EXPECT_EQ(mover.param.ptDstPos.x, 68);  // 67.5, ties to even
    EXPECT_EQ(mover.degree, 128u);

    // Outside mode 0 nothing is cut.
    FakeSprite looper;
    ZvmActivation loop(&looper);
    loop.SetBlendingEnvelope(256);
    loop.BeginActivation(d, 1, nullptr, 1);
    loop.ProcessTime(100, kAllFlags);
    loop.SetBezierCurve(&line, nullptr, nullptr);
    EXPECT_EQ(loop.GetElapsedTime(), 100);
    EXPECT_EQ(loop.GetEnvelope().GetCount(), 4u);
    EXPECT_EQ(loop.GetEnvelope().First(), 0.0);
}

TEST(ZvmActivationTest, BeginWhileRunningStartsOver) {
    FakeSprite sprite;
    ZvmActivation activation(&sprite);
    activation.SetBlendingEnvelope(256);
    const int32_t first[] = {100};
    const int32_t second[] = {50, 50};
    activation.BeginActivation(first, 1, nullptr, 0);
    activation.ProcessTime(75, kAllFlags);
    EXPECT_EQ(sprite.degree, 192u);
    activation.BeginActivation(second, 2, nullptr, 0);
    EXPECT_EQ(sprite.degree, 0u);
    EXPECT_EQ(activation.GetElapsedTime(), 0);
    EXPECT_EQ(activation.GetDurationCount(), 2u);
    activation.ProcessTime(25, kAllFlags);
    EXPECT_EQ(sprite.degree, 64u);
}
