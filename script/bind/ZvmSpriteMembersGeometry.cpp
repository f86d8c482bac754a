// The Sprite's parameter, geometry and buffer members.
#include "script/bind/ZvmSpriteMembers.h"
#include "script/bind/ZvmSpriteMembersSupport.h"

using namespace zvm_sprite_members;

namespace {

// The stereo view of a View3DInfo structure.
EStereoViewInfo ReadView(const ZvmHash* info) {
    // Zeroed first, so a field not read below stays 0. Members the script left out take the fixed
    // values 512, 5 and 0.
    EStereoViewInfo view{};
    view.focus = info->GetRealElement(u"zFocus", 512.0);
    view.parallax = info->GetRealElement(u"xParallax", 5.0);
    view.depthOffset = info->GetRealElement(u"zOffset", 0.0);
    return view;
}

// The point is both input and output: its present values serve as defaults. With (3, 4) and a
// structure holding only x = 10 the result is (10, 4), and without the sub-structure the point is
// unchanged.
void ReadPoint(const ZvmHash* param, const WChar* name, UvoPoint* point) {
    if (const ZvmHash* p = SubHash(param, name)) {
        point->x = p->GetIntegerElement(u"x", point->x);
        point->y = p->GetIntegerElement(u"y", point->y);
    }
}

// Writes into the structure already held under the name and does not create one; if the member is
// absent or of another type, the point is skipped without an error.
void WritePoint(ZvmHash* param, const WChar* name, const UvoPoint& point) {
    if (auto* p = CheckedCast<ZvmStructure>(param->GetNamedElement(name))) {
        p->SetIntegerElement(u"x", point.x);
        p->SetIntegerElement(u"y", point.y);
    }
}

// Script integers are set from signed values, so flags and colours with the top bit set turn
// negative: 0xFF000000 becomes -16777216. The setters cast back to uint32_t and recover the same
// bits.
int32_t Signed(uint32_t v) {
    return static_cast<int32_t>(v);
}

}  // namespace

AxoError ZvmSprite::Handler_SetBackColor(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2)) return e;
    int32_t colour = 0, enable = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&colour, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&enable, arguments, 2, 0)) return e;
    {
        WindowLock lock;
        // The colour keeps its bit pattern through the cast, so a script value of -1 arrives as
        // 0xFFFFFFFF. Any non-zero second argument enables it.
        SetBackColor(static_cast<uint32_t>(colour), enable != 0);
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmSprite::Handler_EnableDynamicMode(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1)) return e;
    int32_t enable = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&enable, arguments, 1, 0)) return e;
    // Declared outside the locked block so that the earlier mode can be pushed after the lock has
    // ended.
    bool old = false;
    {
        WindowLock lock;
        old = EnableDynamicMode(enable != 0);
    }
    return PushTruth(context, old);
}

AxoError ZvmSprite::Handler_CreateZBuffer(ZvmContext* context, ZvmArguments* arguments) {
    return LockedWork(context, arguments, [this] {
        // A Z buffer is made only when the sprite part has a record. Otherwise nothing is done,
        // and since the lambda returns nothing, the script's answer does not show the difference.
        if (GetSpritePart()->record) CreateZBuffer();
    });
}

AxoError ZvmSprite::Handler_DeleteZBuffer(ZvmContext* context, ZvmArguments* arguments) {
    return LockedWork(context, arguments, [this] { DeleteZBuffer(); });
}

AxoError ZvmSprite::Handler_CreateStereoBuffer(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1)) return e;
    // Null here means the argument could not be used as a View3DInfo; the handler then returns an
    // error before it locks or changes anything.
    const ZvmHash* info = LenientArgument(arguments, 1, u"View3DInfo");
    if (!info) return TypeMismatchText();
    const EStereoViewInfo view = ReadView(info);
    int32_t r = 0;
    {
        WindowLock lock;
        r = CreateStereoBuffer(&view);
    }
    // The signed result is reinterpreted before the push, so -1 becomes 4294967295 and a script
    // should not test it for being negative.
    return PushUnsigned(context, static_cast<uint32_t>(r));
}

AxoError ZvmSprite::Handler_SetStereoViewInfo(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1)) return e;
    const ZvmHash* info = LenientArgument(arguments, 1, u"View3DInfo");
    if (!info) return TypeMismatchText();
    // Members left out go back to ReadView's fixed values and not to the view now in use, so a
    // script that changes one of them has to pass all three.
    const EStereoViewInfo view = ReadView(info);
    {
        WindowLock lock;
        SetStereoViewInfo(&view);
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmSprite::Handler_DeleteStereoBuffer(ZvmContext* context, ZvmArguments* arguments) {
    return LockedWork(context, arguments, [this] { DeleteStereoBuffer(); });
}

AxoError ZvmSprite::Handler_GetScreenPosition(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    // The qualified name selects the ESpriteServer version, whatever else the class offers under
    // that name. The pointer must reach three floats, which are copied into a new Vector.
    const float* p = ESpriteServer::GetScreenPosition();
    ZvmStructure* vector = NewStructure(u"Vector");
    vector->SetRealElement(u"x", p[0]);
    vector->SetRealElement(u"y", p[1]);
    vector->SetRealElement(u"z", p[2]);
    return zvmPushResult(context, vector);
}

AxoError ZvmSprite::Handler_SetScreenPosition(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 3)) return e;
    // Arguments are read as doubles and narrowed to float afterwards. All three must convert
    // before the position is set, so a bad third argument leaves the old position whole.
    double v[3] = {};
    for (int32_t i = 0; i < 3; i++) {
        if (AxoError e = ZvmContext::GetRealArgument(&v[i], arguments, i + 1, 0.0)) return e;
    }
    const float p[3] = {static_cast<float>(v[0]), static_cast<float>(v[1]),
                        static_cast<float>(v[2])};
    {
        WindowLock lock;
        SetScreenPosition(p);
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmSprite::Handler_GetDrawFunctionFlags(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    // Pushed as signed, so flags with the top bit set show as a negative number; passing that
    // number to Handler_SetDrawFunctionFlags restores the same bits.
    return PushSigned(context, Signed(GetDrawFunctionFlags()));
}

AxoError ZvmSprite::Handler_SetDrawFunctionFlags(ZvmContext* context, ZvmArguments* arguments) {
    return LockedIntegerWork(context, arguments,
                             [this](int32_t v) { SetDrawFunctionFlags(static_cast<uint32_t>(v)); });
}

AxoError ZvmSprite::Handler_GetRenderFunctionFlags(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    return PushSigned(context, Signed(GetRenderFunctionFlags()));
}

AxoError ZvmSprite::Handler_SetRenderFunctionFlags(ZvmContext* context, ZvmArguments* arguments) {
    return LockedIntegerWork(context, arguments, [this](int32_t v) {
        SetRenderFunctionFlags(static_cast<uint32_t>(v));
    });
}

AxoError ZvmSprite::Handler_IsVisible(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    return PushTruth(context, GetSpritePart()->IsVisible());
}

AxoError ZvmSprite::Handler_SetVisible(ZvmContext* context, ZvmArguments* arguments) {
    // Any non-zero value shows the sprite, negative ones included.
    return LockedIntegerWork(context, arguments, [this](int32_t v) { SetVisible(v != 0); });
}

// Answers the rectangle of the sprite found by the path, carried up through its parents into this
// sprite's coordinates. The path argument may be omitted.
AxoError ZvmSprite::Handler_GetRectangle(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0, 1)) return e;
    EWideString path;
    if (AxoError e = ReadPath(&path, arguments, 1)) return e;
    // Stays as it is when no sprite is found, so the script gets 0, 0, -1, -1: a right edge left
    // of the left edge marks the miss, and no error is raised.
    ESpriteRect rect{0, 0, -1, -1};
    {
        // Covers both the search and the climb, because the sprite and parent pointers are used
        // only while the tree is held. The result is built afterwards from the local rectangle.
        TreeHold hold;
        ESprite* s = FindSpriteByID(path.GetText(), true);
        if (s) {
            s->GetRectangle(&rect);
            // Up to this sprite, through each parent's transform.
            while (s != static_cast<ESprite*>(GetSpritePart())) {
                // The loop body is skipped when the sprite found is this one's own part, and its
                // rectangle is then answered without a transform.
                auto* parent = CheckedCast<ESpriteInterface>(s->GetParent());
                // A parent that is missing or is no ESpriteInterface ends the climb early; the
                // rectangle stays in the coordinates reached so far.
                if (!parent) break;
                // GetDrawRect writes to rect, so its input is a copy; otherwise source and target
                // would be the same object.
                const ESpriteRect inner = rect;
                EImageSprite::GetDrawRect(&rect, inner, parent->GetDrawParam());
                s = parent;
            }
        }
    }
    ZvmStructure* result = NewStructure(u"Rect");
    AddInteger(result, u"left", rect.x0);
    AddInteger(result, u"top", rect.y0);
    AddInteger(result, u"right", rect.x1);
    AddInteger(result, u"bottom", rect.y1);
    return zvmPushResult(context, result);
}

AxoError ZvmSprite::Handler_MovePosition(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2)) return e;
    int32_t x = 0, y = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&x, arguments, 1, 0)) return e;
    // Both coordinates are read before the lock and the move, so an error in y leaves x unapplied
    // as well.
    if (AxoError e = ZvmContext::GetIntegerArgument(&y, arguments, 2, 0)) return e;
    {
        WindowLock lock;
        MovePosition(x, y);
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmSprite::Handler_GetPosition(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    // Preset to the origin, so the pushed Point holds defined values even if GetPosition writes
    // nothing.
    UvoPoint p{0, 0};
    GetPosition(&p);
    ZvmStructure* result = NewStructure(u"Point");
    AddInteger(result, u"x", p.x);
    AddInteger(result, u"y", p.y);
    return zvmPushResult(context, result);
}

AxoError ZvmSprite::Handler_SetZPosition(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1, 2)) return e;
    SpriteParam block;
    // SetParameter takes a whole block, so the current one is read first and only two fields are
    // replaced. Passing a fresh block would lose the position, angles and colours.
    GetSpritePart()->GetParameter(&block);
    double z = block.rZOrder, scale = block.rZScale;
    // The current values are the defaults: a call with only 2.5 sets rZOrder to 2.5 and writes
    // rZScale back unchanged.
    if (AxoError e = ZvmContext::GetRealArgument(&z, arguments, 1, block.rZOrder)) return e;
    if (AxoError e = ZvmContext::GetRealArgument(&scale, arguments, 2, block.rZScale)) return e;
    block.rZOrder = static_cast<float>(z);
    block.rZScale = static_cast<float>(scale);
    {
        WindowLock lock;
        GetSpritePart()->SetParameter(&block);
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmSprite::Handler_GetZPosition(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    return zvmPushReal(context, GetZOrder());
}

// Fills the script's own SpriteParam in place, member by member, and answers a reference to that
// same object, not a new structure. The member names match those Handler_SetParameter reads, so a
// script can fetch the block, edit it and pass it back.
AxoError ZvmSprite::Handler_GetParameter(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1)) return e;
    ZvmHash* param = LenientArgument(arguments, 1, u"SpriteParam");
    if (!param) return TypeMismatchText();
    SpriteParam block;
    GetSpritePart()->GetParameter(&block);
    param->SetIntegerElement(u"nFlags", Signed(block.nFlags));
    // The two points live in nested structures, so they go through WritePoint, which needs those
    // structures to be present already.
    WritePoint(param, u"ptDstPos", block.ptDstPos);
    WritePoint(param, u"ptRevCenter", block.ptRevCenter);
    param->SetRealElement(u"rHorzUnit", block.rHorzUnit);
    param->SetRealElement(u"rVertUnit", block.rVertUnit);
    param->SetRealElement(u"rRevAngle", block.rRevAngle);
    param->SetRealElement(u"rCrossingAngle", block.rCrossingAngle);
    param->SetIntegerElement(u"rgbDimColor", Signed(block.rgbDimColor));
    param->SetIntegerElement(u"rgbLightColor", Signed(block.rgbLightColor));
    param->SetIntegerElement(u"nTransparency", Signed(block.nTransparency));
    param->SetRealElement(u"rZOrder", block.rZOrder);
    param->SetIntegerElement(u"rgbColorParam1", Signed(block.rgbColorParam1));
    param->SetRealElement(u"rZScale", block.rZScale);
    auto* reference = new ZvmReference;
    // Refers to the object the script passed in, so changes made through the result show in the
    // argument too.
    reference->SetReference(param, context);
    return zvmPushResult(context, reference);
}

AxoError ZvmSprite::Handler_SetParameter(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1)) return e;
    const ZvmHash* param = LenientArgument(arguments, 1, u"SpriteParam");
    if (!param) return TypeMismatchText();
    SpriteParam block;
    // Loads the current values first, since each field serves as the default for its own member. A
    // structure holding only rRevAngle thus changes the angle and writes the rest back as it was.
    GetSpritePart()->GetParameter(&block);
    // The field goes in as a signed default and comes back as unsigned, so a missing member keeps
    // all 32 bits, the top one included.
    auto integer = [param](const WChar* name, uint32_t* field) {
        *field = static_cast<uint32_t>(param->GetIntegerElement(name, Signed(*field)));
    };
    auto real = [param](const WChar* name, float* field) {
        *field = static_cast<float>(param->GetRealElement(name, *field));
    };
    integer(u"nFlags", &block.nFlags);
    ReadPoint(param, u"ptDstPos", &block.ptDstPos);
    ReadPoint(param, u"ptRevCenter", &block.ptRevCenter);
    real(u"rHorzUnit", &block.rHorzUnit);
    real(u"rVertUnit", &block.rVertUnit);
    real(u"rRevAngle", &block.rRevAngle);
    real(u"rCrossingAngle", &block.rCrossingAngle);
    integer(u"rgbDimColor", &block.rgbDimColor);
    integer(u"rgbLightColor", &block.rgbLightColor);
    integer(u"nTransparency", &block.nTransparency);
    real(u"rZOrder", &block.rZOrder);
    integer(u"rgbColorParam1", &block.rgbColorParam1);
    real(u"rZScale", &block.rZScale);
    {
        WindowLock lock;
        // One call applies the whole block under the lock, so the sprite does not take on a mix of
        // old and new fields between separate calls.
        GetSpritePart()->SetParameter(&block);
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmSprite::Handler_UpdateRect(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0, 1)) return e;
    const ZvmHash* rectArgument = LenientArgument(arguments, 1, u"Rect");
    // Sides missing from a given Rect read as 0. When there is no Rect the value is only a filler,
    // because null is passed below instead.
    ESpriteRect rect = rectArgument ? ReadRect(rectArgument, 0, 0, 0, 0) : ESpriteRect{};
    int32_t r = 0;
    {
        WindowLock lock;
        // Null and a zero rectangle are different requests: a missing argument, or one that is no
        // Rect, passes null, while a Rect with no sides set passes 0, 0, 0, 0.
        r = UpdateRect(rectArgument ? &rect : nullptr);
    }
    // Only the low byte of the result is pushed: -1 reaches the script as 255, and 256 would read
    // as 0.
    return PushUnsigned(context, static_cast<uint32_t>(r) & 0xFF);
}

AxoError ZvmSprite::Handler_Refresh(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    {
        // Unlike the other handlers, this one tells the lock whether the sprite part has a parent,
        // so a part without one passes false.
        WindowLock lock(GetSpritePart()->GetParent() != nullptr);
        UpdateBuffer();
    }
    return zvmPushInteger(context, 0);
}
