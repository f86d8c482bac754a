/*
 * Routes a script call, given as an ordinal, to one of the Sprite's member handlers through a
 * constant table, and holds helpers that such handlers share. zvmCallSpriteHandler checks the
 * ordinal, shifts the sprite's address by the entry's offset and calls through the member pointer,
 * so the handler's error or success goes straight back to the caller. RecordControlState files
 * property values under a path in the sprite's control-state table. OwnBufferTarget points a
 * render context at the sprite's own picture and gives the context back only when it had to create
 * one.
 */
#include "script/bind/ZvmSpriteMembers.h"

#include "graphics/E3DRenderContext.h"
#include "script/bind/ZvmSpriteMembersSupport.h"

namespace {

// Constant-initialised: ready before any static constructor runs.
constexpr ZvmSpriteHandlerEntry kHandlers[] = {
    {&ZvmSprite::Handler_GetInfo, 0},
    {&ZvmSprite::Handler_AttachImage, 0},
    {&ZvmSprite::Handler_CreateSprite, 0},
    {&ZvmSprite::Handler_SetBackColor, 0},
    {&ZvmSprite::Handler_EnableDynamicMode, 0},
    {&ZvmSprite::Handler_CreateZBuffer, 0},
    {&ZvmSprite::Handler_DeleteZBuffer, 0},
    {&ZvmSprite::Handler_CreateStereoBuffer, 0},
    {&ZvmSprite::Handler_SetStereoViewInfo, 0},
    {&ZvmSprite::Handler_DeleteStereoBuffer, 0},
    {&ZvmSprite::Handler_GetScreenPosition, 0},
    {&ZvmSprite::Handler_SetScreenPosition, 0},
    {&ZvmSprite::Handler_GetDrawFunctionFlags, 0},
    {&ZvmSprite::Handler_SetDrawFunctionFlags, 0},
    {&ZvmSprite::Handler_GetRenderFunctionFlags, 0},
    {&ZvmSprite::Handler_SetRenderFunctionFlags, 0},
    {&ZvmSprite::Handler_GetParent, 0},
    {&ZvmSprite::Handler_IsVisible, 0},
    {&ZvmSprite::Handler_SetVisible, 0},
    {&ZvmSprite::Handler_GetRectangle, 0},
    {&ZvmSprite::Handler_MovePosition, 0},
    {&ZvmSprite::Handler_GetPosition, 0},
    {&ZvmSprite::Handler_GetTransparency, 0},
    {&ZvmSprite::Handler_SetTransparency, 0},
    {&ZvmSprite::Handler_SetZPosition, 0},
    {&ZvmSprite::Handler_GetZPosition, 0},
    {&ZvmSprite::Handler_GetParameter, 0},
    {&ZvmSprite::Handler_SetParameter, 0},
    {&ZvmSprite::Handler_UpdateRect, 0},
    {&ZvmSprite::Handler_Refresh, 0},
    {&ZvmSprite::Handler_GetPriority, 0},
    {&ZvmSprite::Handler_ChangePriority, 0},
    {&ZvmSprite::Handler_AddSprite, 0},
    {&ZvmSprite::Handler_DetachSprite, 0},
    {&ZvmSprite::Handler_DetachAllSprite, 0},
    {&ZvmSprite::Handler_DrawImage, 0},
    {&ZvmSprite::Handler_FillRect, 0},
    {&ZvmSprite::Handler_DrawText, 0},
    {&ZvmSprite::Handler_GetSpriteID, 0},
    {&ZvmSprite::Handler_SetSpriteID, 0},
    {&ZvmSprite::Handler_Enable, 0},
    {&ZvmSprite::Handler_IsEnabled, 0},
    {&ZvmSprite::Handler_GetSpriteText, 0},
    {&ZvmSprite::Handler_SetSpriteText, 0},
    {&ZvmSprite::Handler_SetSpriteFontFace, 0},
    {&ZvmSprite::Handler_SetSpriteImage, 0},
    {&ZvmSprite::Handler_IsHitSprite, 0},
    {&ZvmSprite::Handler_GetSpriteAtPoint, 0},
    {&ZvmSprite::Handler_GetFocus, 0},
    {&ZvmSprite::Handler_SetFocus, 0},
    {&ZvmSprite::Handler_KillFocus, 0},
    {&ZvmSprite::Handler_MoveFocus, 0},
    {&ZvmSprite::Handler_SetCapture, 0},
    {&ZvmSprite::Handler_ReleaseCapture, 0},
    {&ZvmSprite::Handler_GetVertScrollPos, 0},
    {&ZvmSprite::Handler_SetVertScrollPos, 0},
    {&ZvmSprite::Handler_GetVertScrollRange, 0},
    {&ZvmSprite::Handler_SetVertScrollRange, 0},
    {&ZvmSprite::Handler_GetHorzScrollPos, 0},
    {&ZvmSprite::Handler_SetHorzScrollPos, 0},
    {&ZvmSprite::Handler_GetHorzScrollRange, 0},
    {&ZvmSprite::Handler_SetHorzScrollRange, 0},
    {&ZvmSprite::Handler_IsButtonChecked, 0},
    {&ZvmSprite::Handler_CheckButton, 0},
    {&ZvmSprite::Handler_GetButtonViewStyle, 0},
    {&ZvmSprite::Handler_SendCommand, 0},
    {&ZvmSprite::Handler_ModifyAnimationFlags, 0},
    {&ZvmSprite::Handler_BeginAnimation, 0},
    {&ZvmSprite::Handler_EndAnimation, 0},
    {&ZvmSprite::Handler_IsDuringAnimation, 0},
    {&ZvmSprite::Handler_SetAlphaImage, 0},
    {&ZvmSprite::Handler_GetBlendDegree, 0},
    {&ZvmSprite::Handler_SetBlendDegree, 0},
    {&ZvmSprite::Handler_SetBlendingEnvelope, 0},
    {&ZvmSprite::Handler_SetBezierCurve, 0},
    {&ZvmSprite::Handler_BeginActivation, 0},
    {&ZvmSprite::Handler_FlushActivation, 0},
    {&ZvmSprite::Handler_CancelActivation, 0},
    {&ZvmSprite::Handler_IsActivation, 0},
    {&ZvmSprite::Handler_AttachToneFilter, 0},
};
// Ties the table to the count that zvmCallSpriteHandler uses as its upper bound. It catches a
// missing or extra entry but not two swapped ones, so the order still has to be kept in step with
// kMemberNames by hand.
static_assert(sizeof kHandlers / sizeof kHandlers[0] == kZvmSpriteHandlerCount);

}  // namespace

// The table is static, so the pointer stays good for the whole run and must not be freed. It has
// no end marker; a walker stops at kZvmSpriteHandlerCount.
const ZvmSpriteHandlerEntry* ZvmSpriteHandlers() {
    return kHandlers;
}

AxoError zvmCallSpriteHandler(ZvmSprite* sprite, int32_t ordinal, ZvmContext* context,
                              ZvmArguments* arguments) {
    // The ordinal is signed because callers subtract a base from a member index: an index one
    // below the base arrives as -1, and 80 is the first value too large.
    if (!sprite || ordinal < 0 || ordinal >= kZvmSpriteHandlerCount) {
        return AXO_ERROR_TEXT(u8"Sprite の定義されていないメンバ関数を呼び出そうとしています。");
    }
    const ZvmSpriteHandlerEntry& entry = kHandlers[ordinal];
    // The adjustment counts bytes, so it is added through a char pointer; adding it to a ZvmSprite
    // pointer would scale it by the object's size.
    auto* self = reinterpret_cast<ZvmSprite*>(reinterpret_cast<char*>(sprite) + entry.adjustment);
    return (self->*entry.handler)(context, arguments);
}

namespace zvm_sprite_members {

namespace {

// The path's record: its Hash, made (or put in place of another object)
// when the table has none.
ZvmHash* Record(ZvmSprite* sprite, const EWideString& path) {
    // Bound by reference, so a new record lands in the sprite's own table and not in a copy.
    ZvmHash& table = sprite->GetControlStates();
    if (auto* record = CheckedCast<ZvmHash>(table.GetNamedElement(path.GetText()))) return record;
    auto* record = new ZvmHash;
    // A negative answer means the table did not take the record; null then tells the callers to
    // drop the value.
    return table.SetNamedElement(path.GetText(), record) >= 0 ? record : nullptr;
}

}  // namespace

// Values set under one path gather in the same Hash, since Record hands back the one already
// there. Without a record the value is dropped and the caller is not told.
void RecordControlState(ZvmSprite* sprite, const EWideString& path, const WChar* property,
                        int32_t value) {
    if (ZvmHash* record = Record(sprite, path)) record->SetIntegerElement(property, value);
}

void RecordControlState(ZvmSprite* sprite, const EWideString& path, const WChar* property,
                        const WChar* text) {
    // Null text is swapped for a literal, so SetStringElement is not handed a null pointer.
    if (ZvmHash* record = Record(sprite, path))
        record->SetStringElement(property, text ? text : u"");
}

AxoError TypeMismatchText() {
    return AXO_ERROR_TEXT(u8"引数の型が不正です。");
}
AxoError NoResourceText() {
    return AXO_ERROR_TEXT(u8"引数に Resource オブジェクトが指定されていません。");
}

// Both tests count: a sprite part with a record in a mode other than kOwned answers false.
bool HasOwnBuffer(ZvmSprite* sprite) {
    EAnimationSprite* part = sprite->GetSpritePart();
    return part->record && part->mode == UvoImage::kOwned;
}

// Looks for a context in three steps: the part's own, the task's, then a new one. Only the last
// sets made_, which marks it for release. A null context_ afterwards means there is nothing to
// draw to.
OwnBufferTarget::OwnBufferTarget(ZvmSprite* sprite) {
    EAnimationSprite* part = sprite->GetSpritePart();
    context_ = part->GetRenderContext();
    if (!context_) context_ = E3DRenderContext::FromTask(zykGetTaskObject());
    if (!context_) {
        context_ = E3DRenderContext::Create();
        made_ = context_ != nullptr;
    }
    if (!context_) return;
    UvoImage* depth = part->GetZBuffer();
    const float* viewer = part->GetScreenPosition();
    float projection[3] = {viewer[0], viewer[1], viewer[2]};
    // Without a Z buffer the depth record is null. On failure a context made here is released at
    // once, and both members are cleared so the destructor does not release it again.
    if (E3DRenderContext::SetDestination(context_, part->record, nullptr,
                                         depth ? depth->record : nullptr, projection) != 0) {
        if (made_) E3DRenderContext::Release(context_);
        context_ = nullptr;
        made_ = false;
    }
}

// Borrowed contexts are left alone, since the part or the task still uses them.
OwnBufferTarget::~OwnBufferTarget() {
    if (made_ && context_) E3DRenderContext::Release(context_);
}

}  // namespace zvm_sprite_members
