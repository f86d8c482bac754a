// The Sprite's table for plug-in modules.
#include "script/bind/ZvmSpritePlugin.h"

#include <cstddef>
#include <cstring>

#include "base/EString.h"
#include "base/EWindow.h"
#include "graphics/image/UvoAnimation.h"
#include "script/bind/ZvmSprite.h"
#include "script/runtime/ZvmPluginObject.h"
#include "script/runtime/ZvmRuntime.h"
#include "sprite/ESpriteFeatures.h"
#include "sprite/EWindowSpriteInterface.h"

namespace {

// The entries below move these structs to and from the engine's types with memcpy, sized by the
// engine's type, so a difference in size would overrun one side. Only sizes are checked here; the
// order of the fields has to be kept equal by hand.
static_assert(sizeof(ZVM_SPRITE_PARAM) == sizeof(SpriteParam));
static_assert(sizeof(ZVM_SPRITE_RECT) == sizeof(UvoRect));
static_assert(sizeof(ZVM_SPRITE_POINT) == sizeof(UvoPoint));

// Steps back from the table's address to the head of the block around it and reads the owner
// there, so the table pointer alone identifies the sprite. This holds only for a table inside a
// ZvmSpriteInterfaceBlock; a plug-in's private copy of the table would lead to unrelated memory. A
// null table gives null, which AddSprite relies on for its child.
ZvmSprite* S(ZVM_SPRITE_INTERFACE* table) {
    if (!table) return nullptr;
    auto* block = reinterpret_cast<ZvmSpriteInterfaceBlock*>(
        reinterpret_cast<char*>(table) - offsetof(ZvmSpriteInterfaceBlock, table));
    // The owner went into the void pointer as a ZvmSprite, so it must come out as exactly that
    // type: a cast to one of its bases could give a wrong address.
    return static_cast<ZvmSprite*>(block->owner);
}

ESprite* Part(ZvmSprite* sprite) {
    return sprite ? static_cast<ESprite*>(sprite->GetSpritePart()) : nullptr;
}

ZVM_RESULT Result(int32_t r) {
    return static_cast<ZVM_RESULT>(r);
}

UvoImageBuffer* GetImageBuffer(ZVM_SPRITE_INTERFACE* self) {
    return S(self)->GetSpritePart()->record;
}
void* GetWindowHandle(ZVM_SPRITE_INTERFACE* self) {
    EWindowSpriteInterface* bound = S(self)->GetSpritePart()->GetWindowInterface();
    // Two cases give a null handle: no window interface at or above this sprite, and an interface
    // that has no window at present.
    EWindow* window = bound ? bound->GetWindow() : nullptr;
    return window ? static_cast<void*>(window->GetHandle()) : nullptr;
}
ZVM_RESULT AttachImage(ZVM_SPRITE_INTERFACE* self, ZVM_OBJECT* object) {
    ZvmSprite* sprite = S(self);
    ZvmObject* owner = zvmHandleObject(object);
    auto* resource = CheckedCast<ZvmResource>(owner);
    // A ZvmSprite is also a ZvmResource, so both casts can succeed for the same object. The
    // animation is tried first, and a Sprite's own buffer is used only when its content is no
    // animation.
    auto* other = CheckedCast<ZvmSprite>(owner);
    if (auto* animation = resource ? CheckedCast<UvoAnimation>(resource->GetContent()) : nullptr) {
        sprite->AttachAnimation(animation);
    } else {
        // The qualified name picks the tree part's own Attach, passing by any Attach of ZvmSprite
        // itself. An object that is neither kind arrives here as null.
        sprite->ZvmSpriteTreePart::Attach(other ? other->GetOwnBuffer() : nullptr);
    }
    return 0;
}
ZVM_RESULT DuplicateImage(ZVM_SPRITE_INTERFACE* self, UvoImageBuffer* image,
                          const ZVM_SPRITE_RECT* rect) {
    // The corners are copied into a real UvoRect rather than read through a cast pointer, which
    // would break the aliasing rules. A null rectangle must be passed on as null and not as the
    // zeroed r: with inclusive corners, 0, 0, 0, 0 still names one pixel.
    UvoRect r{};
    if (rect) std::memcpy(&r, rect, sizeof r);
    S(self)->ZvmSpriteTreePart::Duplicate(image, rect ? &r : nullptr);
    return 0;
}
ZVM_RESULT CreateImage(ZVM_SPRITE_INTERFACE* self, uint32_t format, int32_t width, int32_t height) {
    // Format 2 is the one case with 8 bits; every other value, known or not, asks for 32. The true
    // or false of Create is then turned round into 0 for success and 1 for failure.
    const uint32_t bits = format == 2 ? 8 : 32;
    return S(self)->ZvmSpriteTreePart::Create(format, width, height, bits, 0) ? 0 : 1;
}
ZVM_RESULT Release(ZVM_SPRITE_INTERFACE* self) {
    return Result(S(self)->Release());
}
void SetBackColor(ZVM_SPRITE_INTERFACE* self, uint32_t color, int32_t enable) {
    S(self)->SetBackColor(color, enable != 0);
}
int32_t EnableDynamicMode(ZVM_SPRITE_INTERFACE* self, int32_t enable) {
    return S(self)->EnableDynamicMode(enable != 0) ? 1 : 0;
}
UvoImageBuffer* GetZBuffer(ZVM_SPRITE_INTERFACE* self) {
    return S(self)->GetZBuffer()->record;
}
void CreateZBuffer(ZVM_SPRITE_INTERFACE* self) {
    S(self)->CreateZBuffer();
}
ZVM_RESULT DeleteZBuffer(ZVM_SPRITE_INTERFACE* self) {
    S(self)->DeleteZBuffer();
    return 0;
}
const float* GetScreenPosition(ZVM_SPRITE_INTERFACE* self) {
    return S(self)->GetSpritePart()->GetScreenPosition();
}
void SetScreenPosition(ZVM_SPRITE_INTERFACE* self, const float* position) {
    // A null position leaves the current one in place.
    if (position) S(self)->SetScreenPosition(position);
}
uint32_t GetDrawFunctionFlags(ZVM_SPRITE_INTERFACE* self) {
    return S(self)->GetDrawFunctionFlags();
}
uint32_t GetRenderFunctionFlags(ZVM_SPRITE_INTERFACE* self) {
    return S(self)->GetRenderFunctionFlags();
}
void SetDrawFunctionFlags(ZVM_SPRITE_INTERFACE* self, uint32_t flags) {
    S(self)->SetDrawFunctionFlags(flags);
}
void SetRenderFunctionFlags(ZVM_SPRITE_INTERFACE* self, uint32_t flags) {
    S(self)->SetRenderFunctionFlags(flags);
}
// Gives null both for a sprite without a parent and for a parent that is no script Sprite. The
// result is an object table, not a sprite table, so it cannot serve as self in the entries here.
ZVM_OBJECT* GetParent(ZVM_SPRITE_INTERFACE* self) {
    auto* parent = CheckedCast<ZvmSprite>(S(self)->GetSpritePart()->GetParent());
    return parent ? zvmObjectHandle(static_cast<ZvmResource*>(parent)) : nullptr;
}
int32_t IsVisible(ZVM_SPRITE_INTERFACE* self) {
    return S(self)->GetSpritePart()->IsVisible() ? 1 : 0;
}
ZVM_RESULT SetVisible(ZVM_SPRITE_INTERFACE* self, int32_t visible) {
    S(self)->GetSpritePart()->SetVisible(visible != 0);
    return 0;
}
ZVM_RESULT GetRectangle(ZVM_SPRITE_INTERFACE* self, ZVM_SPRITE_RECT* rect) {
    ESpriteRect r{};
    // The query fills a local first, so a null rect is harmless: the values are just dropped.
    // GetPosition and GetParameter work the same way.
    S(self)->GetSpritePart()->GetRectangle(&r);
    if (rect) std::memcpy(rect, &r, sizeof r);
    return 0;
}
ZVM_RESULT GetPosition(ZVM_SPRITE_INTERFACE* self, ZVM_SPRITE_POINT* point) {
    UvoPoint p{};
    S(self)->GetSpritePart()->GetPosition(&p);
    if (point) std::memcpy(point, &p, sizeof p);
    return 0;
}
ZVM_RESULT MovePosition(ZVM_SPRITE_INTERFACE* self, int32_t x, int32_t y) {
    S(self)->GetSpritePart()->MovePosition(x, y);
    return 0;
}
uint32_t GetTransparency(ZVM_SPRITE_INTERFACE* self) {
    return S(self)->GetTransparency();
}
ZVM_RESULT SetTransparency(ZVM_SPRITE_INTERFACE* self, uint32_t transparency) {
    S(self)->SetTransparency(transparency);
    return 0;
}
ZVM_RESULT GetParameter(ZVM_SPRITE_INTERFACE* self, ZVM_SPRITE_PARAM* param) {
    SpriteParam p;
    S(self)->GetParameter(&p);
    if (param) std::memcpy(param, &p, sizeof p);
    return 0;
}
ZVM_RESULT SetParameter(ZVM_SPRITE_INTERFACE* self, const ZVM_SPRITE_PARAM* param) {
    // Null changes nothing and still answers 0. Otherwise all fifteen words are handed over, so a
    // caller that wants to alter one field fetches the block with GetParameter first.
    if (!param) return 0;
    SpriteParam p;
    std::memcpy(&p, param, sizeof p);
    S(self)->SetParameter(&p);
    return 0;
}
int32_t UpdateRect(ZVM_SPRITE_INTERFACE* self, const ZVM_SPRITE_RECT* rect) {
    ESpriteRect r{};
    if (rect) std::memcpy(&r, rect, sizeof r);
    return S(self)->GetSpritePart()->UpdateRect(rect ? &r : nullptr);
}
ZVM_RESULT Refresh(ZVM_SPRITE_INTERFACE* self) {
    S(self)->GetSpritePart()->UpdateBuffer();
    return 0;
}
int32_t GetPriority(ZVM_SPRITE_INTERFACE* self) {
    return S(self)->GetSpritePart()->GetPriority();
}
void ChangePriority(ZVM_SPRITE_INTERFACE* self, int32_t priority) {
    S(self)->GetSpritePart()->SetPriority(priority);
}
ZVM_RESULT AddSprite(ZVM_SPRITE_INTERFACE* self, int32_t priority, ZVM_SPRITE_INTERFACE* child) {
    ZvmSprite* sprite = S(self);
    ESprite* part = Part(S(child));
    // A null child, or the sprite given as its own child, is ignored with the answer 0; a sprite
    // under itself would turn the tree into a loop.
    if (!part || part == Part(sprite)) return 0;
    // A sprite lies in one child list only: it leaves an old parent first.
    if (auto* old = CheckedCast<ESpriteServer>(part->GetParent())) old->DetachSprite(part);
    // This also runs when the old parent was this very sprite, so adding a present child again
    // moves it to the new priority.
    sprite->AddSprite(priority, part);
    return 0;
}
ZVM_RESULT DetachSprite(ZVM_SPRITE_INTERFACE* self, ZVM_SPRITE_INTERFACE* child) {
    return Result(S(self)->GetSpritePart()->DetachSprite(Part(S(child))));
}
ZVM_RESULT DetachAllSprite(ZVM_SPRITE_INTERFACE* self) {
    // The widgets of a page belong to the sprite and would be left to no
    // one: they are destroyed; script children are detached.
    ZvmSprite* sprite = S(self);
    // Has to come before DetachAllSprite: once detached, the native children could no longer be
    // found through this sprite to be destroyed.
    sprite->DeleteNativeChildren();
    sprite->GetSpritePart()->DetachAllSprite();
    return 0;
}
// The sprite is not used, since the flags belong to the whole process. Clearing comes before
// setting, so a bit named in both ends up set: flags 6, clear 2, set 1 gives 5. Zero for both
// arguments just reads the flags.
uint32_t ModifyAnimationFlags(ZVM_SPRITE_INTERFACE*, uint32_t set, uint32_t clear) {
    const uint32_t flags = (GetSpriteFeatures() & ~clear) | set;
    SetSpriteFeatures(flags);
    return flags;
}
ZVM_RESULT BeginAnimation(ZVM_SPRITE_INTERFACE* self, int32_t repeat, int32_t startFrame,
                          int32_t endTime, int32_t loopStartFrame, int32_t endFrame) {
    return Result(S(self)->BeginAnimation(repeat, startFrame, endTime, loopStartFrame, endFrame));
}
ZVM_RESULT EndAnimation(ZVM_SPRITE_INTERFACE* self) {
    return Result(S(self)->EndAnimation());
}
int32_t IsDuringAnimation(ZVM_SPRITE_INTERFACE* self) {
    ZvmSprite* sprite = S(self);
    // Both conditions are needed: a repeat count alone does not mean that there is an animation to
    // play.
    return sprite->GetRepeatCount() != 0 && sprite->GetAnimation() ? 1 : 0;
}
ZVM_RESULT SetAlphaImage(ZVM_SPRITE_INTERFACE* self, UvoImageBuffer* mask, uint32_t slope) {
    return Result(S(self)->SetAlphaImage(mask, slope));
}
uint32_t GetBlendDegree(ZVM_SPRITE_INTERFACE* self) {
    return S(self)->GetBlendDegree();
}
ZVM_RESULT SetBlendDegree(ZVM_SPRITE_INTERFACE* self, uint32_t degree) {
    return Result(S(self)->SetBlendDegree(degree));
}
// Null values or a count of zero or less leave the curve empty, and the empty curve is still
// handed to the sprite. The answer 1 comes before the sprite is touched, when the values could not
// be copied. The curve ends with this call, so the callee must not keep its address.
ZVM_RESULT SetBlendingEnvelope(ZVM_SPRITE_INTERFACE* self, const double* values, int32_t count) {
    EBezierCurve<double> curve;
    if (values && count > 0 && !curve.Assign(values, static_cast<uint32_t>(count))) return 1;
    return Result(S(self)->SetBlendingEnvelope(&curve));
}
// Pairs of floats into a list of points; false without memory.
bool CopyPoints(EBezierCurve<EFloatPoint>* curve, const float* pairs, int32_t count) {
    if (count <= 0) return true;
    if (!curve->Resize(static_cast<uint32_t>(count))) return false;
    // The count is in points, not floats: a count of 2 reads four floats, and point 1 takes
    // pairs[2] and pairs[3].
    for (int32_t i = 0; i < count; i++) (*curve)[i] = EFloatPoint(pairs[2 * i], pairs[2 * i + 1]);
    return true;
}
// Each path has three cases: a null pointer is passed on as null, a pointer with a count of zero
// or less becomes an empty curve, and anything else becomes a filled one. All copies are made
// before the sprite is called, so a failed copy leaves all three paths as they were.
ZVM_RESULT SetBezierCurve(ZVM_SPRITE_INTERFACE* self, const float* positions, int32_t positionCount,
                          const double* angles, int32_t angleCount, const float* scales,
                          int32_t scaleCount) {
    EBezierCurve<EFloatPoint> position, scale;
    EBezierCurve<double> angle;
    if (positions && !CopyPoints(&position, positions, positionCount)) return 1;
    if (scales && !CopyPoints(&scale, scales, scaleCount)) return 1;
    if (angles && angleCount > 0 && !angle.Assign(angles, static_cast<uint32_t>(angleCount))) {
        return 1;
    }
    return Result(S(self)->SetBezierCurve(positions ? &position : nullptr,
                                          angles ? &angle : nullptr, scales ? &scale : nullptr));
}
ZVM_RESULT BeginActivation(ZVM_SPRITE_INTERFACE* self, const int32_t* durations, int32_t count,
                           int32_t mode) {
    // The count is forced to 0 without an array, so it cannot promise durations that are not
    // there.
    return Result(S(self)->BeginActivation(durations, durations ? count : 0, nullptr,
                                           static_cast<uint32_t>(mode)));
}
ZVM_RESULT FlushActivation(ZVM_SPRITE_INTERFACE* self) {
    return Result(S(self)->FlushActivation());
}
ZVM_RESULT CancelActivation(ZVM_SPRITE_INTERFACE* self) {
    return Result(S(self)->CancelActivation());
}
int32_t IsActivation(ZVM_SPRITE_INTERFACE* self) {
    return S(self)->IsActivation() ? 1 : 0;
}

// The entries are matched to the members of ZVM_SPRITE_INTERFACE by position alone. The compiler
// notices a swap only between different signatures; GetTransparency and GetBlendDegree, for
// example, could change places unnoticed. Plug-ins are built against this order too.
const ZVM_SPRITE_INTERFACE kTable = {
    GetImageBuffer,
    GetWindowHandle,
    AttachImage,
    DuplicateImage,
    CreateImage,
    Release,
    SetBackColor,
    EnableDynamicMode,
    GetZBuffer,
    CreateZBuffer,
    DeleteZBuffer,
    GetScreenPosition,
    SetScreenPosition,
    GetDrawFunctionFlags,
    GetRenderFunctionFlags,
    SetDrawFunctionFlags,
    SetRenderFunctionFlags,
    GetParent,
    IsVisible,
    SetVisible,
    GetRectangle,
    GetPosition,
    MovePosition,
    GetTransparency,
    SetTransparency,
    GetParameter,
    SetParameter,
    UpdateRect,
    Refresh,
    GetPriority,
    ChangePriority,
    AddSprite,
    DetachSprite,
    DetachAllSprite,
    ModifyAnimationFlags,
    BeginAnimation,
    EndAnimation,
    IsDuringAnimation,
    SetAlphaImage,
    GetBlendDegree,
    SetBlendDegree,
    SetBlendingEnvelope,
    SetBezierCurve,
    BeginActivation,
    FlushActivation,
    CancelActivation,
    IsActivation,
};

}  // namespace

// The block is made on the first request and kept in m_pluginBlock, so later requests get the same
// table address. The name is compared without regard to case; other names, and null, go to
// ZvmObject.
void* ZvmSprite::GetInterface(const WChar* name) {
    if (name && WideCompareNoCase(name, u"ZVM_SPRITE_INTERFACE") == 0) {
        if (!m_pluginBlock) {
            auto* block = static_cast<ZvmSpriteInterfaceBlock*>(
                zvmHeapAllocate(sizeof(ZvmSpriteInterfaceBlock)));
            // m_pluginBlock is still null here, so the next request tries the allocation again.
            if (!block) return nullptr;
            block->owner = this;
            // Every sprite gets its own copy of the table, because S finds the sprite from the
            // table's address; one shared table could not tell sprites apart.
            block->table = kTable;
            m_pluginBlock = block;
        }
        // The plug-in receives the address of the inner table, not of the block, which is the
        // address S expects to step back from.
        return &static_cast<ZvmSpriteInterfaceBlock*>(m_pluginBlock)->table;
    }
    return ZvmObject::GetInterface(name);
}
