#include "script/bind/ZvmSpriteMembers.h"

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
static_assert(sizeof kHandlers / sizeof kHandlers[0] == kZvmSpriteHandlerCount);

}  // namespace

const ZvmSpriteHandlerEntry* ZvmSpriteHandlers() { return kHandlers; }

AxoError zvmCallSpriteHandler(ZvmSprite* sprite, int32_t ordinal, ZvmContext* context,
                              ZvmArguments* arguments) {
    if (!sprite || ordinal < 0 || ordinal >= kZvmSpriteHandlerCount) {
        return AXO_ERROR_TEXT(u8"Sprite の定義されていないメンバ関数を呼び出そうとしています。");
    }
    const ZvmSpriteHandlerEntry& entry = kHandlers[ordinal];
    auto* self = reinterpret_cast<ZvmSprite*>(reinterpret_cast<char*>(sprite) + entry.adjustment);
    return (self->*entry.handler)(context, arguments);
}
