// The Sprite's animation and activation members.
#include <vector>

#include "script/bind/ZvmSpriteMembers.h"
#include "script/bind/ZvmSpriteMembersSupport.h"
#include "script/bind/ZvmToneFilter.h"
#include "script/runtime/ZvmArray.h"
#include "sprite/ESpriteFeatures.h"

using namespace zvm_sprite_members;

namespace {

// Gives null when the argument is no Array, which the handlers below use to choose between a list
// and a plain number, or to tell that a curve was not given.
ZvmArray* ArrayArgument(const ZvmArguments* arguments, int32_t index) {
    return CheckedCast<ZvmArray>(ZvmContext::ConvertArgument(arguments, index, u"Array"));
}

// The points of an Array of Hashes {x, y}, up to the first other element.
bool ReadPoints(ZvmArray* array, EBezierCurve<EFloatPoint>* curve) {
    std::vector<EFloatPoint> points;
    for (uint32_t i = 0; i < array->GetLength(); i++) {
        auto* point = CheckedCast<ZvmHash>(array->GetElementAt(static_cast<int32_t>(i)));
        // An element that is null or not a Hash ends the list without an error: two Hashes, a
        // number and another Hash give two points.
        if (!point) break;
        EFloatPoint p;
        // A missing coordinate reads as 0, so a Hash without x and y adds the point (0, 0) and
        // does not end the list.
        p.x = static_cast<float>(point->GetRealElement(u"x", 0.0));
        p.y = static_cast<float>(point->GetRealElement(u"y", 0.0));
        points.push_back(p);
    }
    // With no points read, Assign is still called, with a count of 0.
    return curve->Assign(points.data(), static_cast<uint32_t>(points.size()));
}

// A null element gets the code -2, so callers can compare types without first testing the pointer.
int32_t TypeOf(ZvmObject* element) {
    return element ? element->GetTypeCode() : -2;
}

}  // namespace

AxoError ZvmSprite::Handler_ModifyAnimationFlags(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0, 2)) return e;
    int32_t set = 0, clear = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&set, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&clear, arguments, 2, 0)) return e;
    // Disabling comes before enabling, so a bit named in both masks ends up requested: with set 6
    // and clear 3, the shared bit 2 is disabled and then enabled again.
    DisableSpriteFeatures(static_cast<uint32_t>(clear));
    // The requested bits are merged into the answer, whatever EnableSpriteFeatures reports: a
    // return of 1 with set 4 pushes 5.
    const uint32_t flags = EnableSpriteFeatures(static_cast<uint32_t>(set)) | uint32_t(set);
    return PushUnsigned(context, flags);
}

AxoError ZvmSprite::Handler_BeginAnimation(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0, 5)) return e;
    int32_t v[5] = {};
    // Defaults for omitted arguments, by position. A call with the single argument 300 passes 300,
    // 0, -1, 0, -1.
    const int32_t defaults[5] = {1, 0, -1, 0, -1};
    for (int32_t i = 0; i < 5; i++) {
        if (AxoError e = ZvmContext::GetIntegerArgument(&v[i], arguments, i + 1, defaults[i]))
            return e;
    }
    {
        // Taken only once every argument has been read, so a bad argument returns without locking;
        // the inner block ends the lock before the result is pushed.
        WindowLock lock;
        BeginAnimation(v[0], v[1], v[2], v[3], v[4]);
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmSprite::Handler_EndAnimation(ZvmContext* context, ZvmArguments* arguments) {
    return LockedWork(context, arguments, [this] { EndAnimation(); });
}

AxoError ZvmSprite::Handler_IsDuringAnimation(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    // Both must hold. An attached animation with a repeat count of 0 answers false, while a
    // negative count still answers true.
    return PushTruth(context, GetRepeatCount() != 0 && GetAnimation() != nullptr);
}

// Takes one argument in two forms: an Array becomes a curve of values, and anything else is read
// as an integer target for the other SetBlendingEnvelope overload.
AxoError ZvmSprite::Handler_SetBlendingEnvelope(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1)) return e;
    if (ZvmArray* array = ArrayArgument(arguments, 1)) {
        std::vector<double> values;
        for (uint32_t i = 0; i < array->GetLength(); i++) {
            ZvmObject* element = array->GetElementAt(static_cast<int32_t>(i));
            // Reals and Integers may be mixed, and the first element of another type ends the
            // list: 0, 0.5, a string and 1 give the values 0.0 and 0.5.
            const int32_t type = TypeOf(element);
            if (type == kZvmTypeReal) {
                values.push_back(static_cast<ZvmReal*>(element)->GetValue());
            } else if (type == kZvmTypeInteger) {
                values.push_back(
                    static_cast<double>(static_cast<ZvmInteger*>(element)->GetValue()));
            } else {
                break;
            }
        }
        // The curve is a local, so its address is good only during the call below.
        EBezierCurve<double> curve;
        curve.Assign(values.data(), static_cast<uint32_t>(values.size()));
        WindowLock lock;
        SetBlendingEnvelope(&curve, nullptr);
    } else {
        int32_t target = 0;
        if (AxoError e = ZvmContext::GetIntegerArgument(&target, arguments, 1, 0)) return e;
        WindowLock lock;
        SetBlendingEnvelope(static_cast<uint32_t>(target));
    }
    return zvmPushInteger(context, 0);
}

// Each of the three arrays is optional in effect: one that is not an Array leaves its pointer
// null, and that null is passed on in place of a curve.
AxoError ZvmSprite::Handler_SetBezierCurve(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1, 3)) return e;
    EBezierCurve<EFloatPoint> position, scale;
    EBezierCurve<double> angle;
    ZvmArray* positionArray = ArrayArgument(arguments, 1);
    ZvmArray* angleArray = ArrayArgument(arguments, 2);
    ZvmArray* scaleArray = ArrayArgument(arguments, 3);
    if (positionArray) ReadPoints(positionArray, &position);
    if (angleArray) {
        std::vector<double> angles;
        for (uint32_t i = 0; i < angleArray->GetLength(); i++) {
            ZvmObject* element = angleArray->GetElementAt(static_cast<int32_t>(i));
            // Only Reals are taken here, unlike in Handler_SetBlendingEnvelope: 1.5, 2, 3.5 with
            // an Integer in the middle gives the single angle 1.5.
            if (TypeOf(element) != kZvmTypeReal) break;
            angles.push_back(static_cast<ZvmReal*>(element)->GetValue());
        }
        angle.Assign(angles.data(), static_cast<uint32_t>(angles.size()));
    }
    if (scaleArray) ReadPoints(scaleArray, &scale);
    {
        WindowLock lock;
        // Null and empty differ: an empty Array still passes a curve, one with no points, while a
        // missing Array passes null.
        SetBezierCurve(positionArray ? &position : nullptr, angleArray ? &angle : nullptr,
                       scaleArray ? &scale : nullptr);
    }
    return zvmPushInteger(context, 0);
}

// The first argument is either an Array of durations or one number, and the second is the mode.
// The mode is read first, so its error is the one reported when both are bad.
AxoError ZvmSprite::Handler_BeginActivation(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1, 2)) return e;
    int32_t mode = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&mode, arguments, 2, 0)) return e;
    std::vector<int32_t> durations;
    if (ZvmArray* array = ArrayArgument(arguments, 1)) {
        for (uint32_t i = 0; i < array->GetLength(); i++) {
            ZvmObject* element = array->GetElementAt(static_cast<int32_t>(i));
            if (TypeOf(element) != kZvmTypeInteger) break;
            // A value wider than 32 bits keeps its low 32 bits: 4294967301 becomes 5.
            durations.push_back(static_cast<int32_t>(
                static_cast<uint32_t>(static_cast<ZvmInteger*>(element)->GetValue())));
        }
    } else {
        // A plain number becomes a list of one, so BeginActivation is called in the same way for
        // both forms.
        int32_t duration = 0;
        if (AxoError e = ZvmContext::GetIntegerArgument(&duration, arguments, 1, 0)) return e;
        durations.push_back(duration);
    }
    {
        WindowLock lock;
        // An empty Array, or one whose first element is no Integer, arrives here with a count of
        // 0, and the data pointer may then be null.
        BeginActivation(durations.data(), static_cast<int32_t>(durations.size()), plat::Handle{},
                        static_cast<uint32_t>(mode));
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmSprite::Handler_FlushActivation(ZvmContext* context, ZvmArguments* arguments) {
    return LockedWork(context, arguments, [this] { FlushActivation(); });
}

AxoError ZvmSprite::Handler_CancelActivation(ZvmContext* context, ZvmArguments* arguments) {
    return LockedWork(context, arguments, [this] { CancelActivation(); });
}

AxoError ZvmSprite::Handler_IsActivation(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    // A plain query, so no WindowLock is taken, as in Handler_IsDuringAnimation.
    return PushTruth(context, IsActivation());
}

AxoError ZvmSprite::Handler_AttachToneFilter(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0, 1)) return e;
    // An omitted argument or an object of another type gives null, which is passed on to
    // AttachToneFilter as it is.
    auto* filter =
        CheckedCast<ZvmToneFilter>(ZvmContext::ConvertArgument(arguments, 1, u"ToneFilter"));
    {
        WindowLock lock;
        AttachToneFilter(filter);
    }
    return zvmPushInteger(context, 0);
}
