// What the clock's operations need of its pages: the window page (the face),
// the timer page and the alarm page, built from the skin. The window side
// implements it on the real sprites; tests use a recording one.
#pragma once

#include <cstdint>

class UvoAnimation;

enum class ClockPage { kWindow, kTimer, kAlarm };

class ClockFace {
public:
    virtual ~ClockFace() = default;

    // The window interface's sprite-tree lock (re-entrant on its thread).
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    // Deletes the page's children and builds the skin page `pageId` into it;
    // false (the page left empty) when the skin has no such page.
    virtual bool RebuildPage(ClockPage page, const char* pageId) = 0;
    virtual void GetPagePosition(ClockPage page, int32_t* x, int32_t* y) = 0;

    // Transparency 0 (opaque) .. 256 (invisible).
    virtual int32_t GetTransparency(ClockPage page) = 0;
    // Blend envelope to `target` and one activation segment of `ms`.
    virtual void FadePage(ClockPage page, int32_t target, uint32_t ms) = 0;
    // Brings the page's running activation to its end and makes it opaque.
    virtual void FlushAndMakeOpaque(ClockPage page) = 0;

    // Check state of a check button of the page; a missing one is ignored.
    virtual void CheckButton(ClockPage page, const char* buttonId, bool checked) = 0;
    // Shows and enables, or hides and disables, a button of the window page.
    virtual void ShowButton(const char* buttonId, bool shown) = 0;

    // Gives an animation sprite of the window page the skin resource
    // `resourceId`, or empties it for null. A missing or non-animation
    // sprite, or a missing resource, changes nothing.
    virtual void SetSpriteResource(const char* spriteId, const char* resourceId) = 0;
    // Attaches an animation the caller keeps to an animation sprite of the
    // window page; false when there is no such sprite.
    virtual bool AttachAnimation(const char* spriteId, UvoAnimation* animation) = 0;
};
