/* "ZVM_SPRITE_INTERFACE": the C table through which plug-in modules reach a
 * script Sprite's image, server, tree, animation and activation operations
 * directly, without the script members' argument objects, locks and
 * bookkeeping.
 *
 * The Sprite stands one pointer before the table; every entry takes the
 * table first. Another Sprite is passed as its own table, any other object
 * as its ZVM_OBJECT table. No entry takes the sprite-tree lock: a plug-in on
 * another thread than the window thread takes it through the Window's table
 * around its calls. Entries whose comment gives no result answer 0. */
#ifndef ZVM_SPRITE_PLUGIN_H
#define ZVM_SPRITE_PLUGIN_H

#include <stdint.h>

#include "script/runtime/ZvmPluginApi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct UvoImageBuffer; /* an image record */

/* Inclusive corners. */
typedef struct ZVM_SPRITE_RECT {
    int32_t left, top, right, bottom;
} ZVM_SPRITE_RECT;

typedef struct ZVM_SPRITE_POINT {
    int32_t x, y;
} ZVM_SPRITE_POINT;

/* The draw parameter block, fifteen 32-bit words. */
typedef struct ZVM_SPRITE_PARAM {
    uint32_t nFlags;
    ZVM_SPRITE_POINT ptDstPos;
    ZVM_SPRITE_POINT ptRevCenter;
    float rHorzUnit;
    float rVertUnit;
    float rRevAngle;
    float rCrossingAngle;
    uint32_t rgbDimColor;
    uint32_t rgbLightColor;
    uint32_t nTransparency;
    float rZOrder;
    uint32_t rgbColorParam1;
    float rZScale;
} ZVM_SPRITE_PARAM;

typedef struct ZVM_SPRITE_INTERFACE ZVM_SPRITE_INTERFACE;

struct ZVM_SPRITE_INTERFACE {
    /* The image record the sprite shows, or null. */
    struct UvoImageBuffer* (*GetImageBuffer)(ZVM_SPRITE_INTERFACE* self);
    /* The window of the window-bound sprite at or above this one, or null. */
    void* (*GetWindowHandle)(ZVM_SPRITE_INTERFACE* self);
    /* A Resource showing an animation: that animation; a Sprite: its image
     * record, borrowed; anything else: no image. Nothing is released. */
    ZVM_RESULT (*AttachImage)(ZVM_SPRITE_INTERFACE* self, ZVM_OBJECT* object);
    /* Shows a view of the record cut to the rectangle (null: all of it). */
    ZVM_RESULT(*DuplicateImage)
    (ZVM_SPRITE_INTERFACE* self, struct UvoImageBuffer* image, const ZVM_SPRITE_RECT* rect);
    /* A new own buffer (8 bits per pixel for format 2, else 32): 0, or 1 when
     * none was made. Nothing is released first. */
    ZVM_RESULT(*CreateImage)
    (ZVM_SPRITE_INTERFACE* self, uint32_t format, int32_t width, int32_t height);
    ZVM_RESULT (*Release)(ZVM_SPRITE_INTERFACE* self);
    void (*SetBackColor)(ZVM_SPRITE_INTERFACE* self, uint32_t color, int32_t enable);
    /* The previous dynamic mode, 0 or 1. */
    int32_t (*EnableDynamicMode)(ZVM_SPRITE_INTERFACE* self, int32_t enable);
    struct UvoImageBuffer* (*GetZBuffer)(ZVM_SPRITE_INTERFACE* self);
    void (*CreateZBuffer)(ZVM_SPRITE_INTERFACE* self);
    ZVM_RESULT (*DeleteZBuffer)(ZVM_SPRITE_INTERFACE* self);
    /* The viewer position {x, y, z}, owned by the sprite. */
    const float* (*GetScreenPosition)(ZVM_SPRITE_INTERFACE* self);
    void (*SetScreenPosition)(ZVM_SPRITE_INTERFACE* self, const float* position);
    uint32_t (*GetDrawFunctionFlags)(ZVM_SPRITE_INTERFACE* self);
    uint32_t (*GetRenderFunctionFlags)(ZVM_SPRITE_INTERFACE* self);
    void (*SetDrawFunctionFlags)(ZVM_SPRITE_INTERFACE* self, uint32_t flags);
    void (*SetRenderFunctionFlags)(ZVM_SPRITE_INTERFACE* self, uint32_t flags);
    /* The parent's ZVM_OBJECT table when the parent is a script Sprite. */
    ZVM_OBJECT* (*GetParent)(ZVM_SPRITE_INTERFACE* self);
    int32_t (*IsVisible)(ZVM_SPRITE_INTERFACE* self);
    ZVM_RESULT (*SetVisible)(ZVM_SPRITE_INTERFACE* self, int32_t visible);
    /* In the parent's coordinates. */
    ZVM_RESULT (*GetRectangle)(ZVM_SPRITE_INTERFACE* self, ZVM_SPRITE_RECT* rect);
    ZVM_RESULT (*GetPosition)(ZVM_SPRITE_INTERFACE* self, ZVM_SPRITE_POINT* point);
    ZVM_RESULT (*MovePosition)(ZVM_SPRITE_INTERFACE* self, int32_t x, int32_t y);
    /* 0 opaque to 256 invisible. */
    uint32_t (*GetTransparency)(ZVM_SPRITE_INTERFACE* self);
    ZVM_RESULT (*SetTransparency)(ZVM_SPRITE_INTERFACE* self, uint32_t transparency);
    ZVM_RESULT (*GetParameter)(ZVM_SPRITE_INTERFACE* self, ZVM_SPRITE_PARAM* param);
    ZVM_RESULT (*SetParameter)(ZVM_SPRITE_INTERFACE* self, const ZVM_SPRITE_PARAM* param);
    /* The server's answer: nonzero when it took the area (null: all). */
    int32_t (*UpdateRect)(ZVM_SPRITE_INTERFACE* self, const ZVM_SPRITE_RECT* rect);
    ZVM_RESULT (*Refresh)(ZVM_SPRITE_INTERFACE* self);
    int32_t (*GetPriority)(ZVM_SPRITE_INTERFACE* self);
    void (*ChangePriority)(ZVM_SPRITE_INTERFACE* self, int32_t priority);
    /* The child leaves an old parent first. */
    ZVM_RESULT (*AddSprite)
    (ZVM_SPRITE_INTERFACE* self, int32_t priority, ZVM_SPRITE_INTERFACE* child);
    /* 0, or 1 when it was not a child. */
    ZVM_RESULT (*DetachSprite)(ZVM_SPRITE_INTERFACE* self, ZVM_SPRITE_INTERFACE* child);
    /* Destroys the children that are not script objects (the widgets of a
     * page) and detaches the script children; the page ID stays. */
    ZVM_RESULT (*DetachAllSprite)(ZVM_SPRITE_INTERFACE* self);
    /* The process-wide animation flags: (flags & ~clear) | set; the new flags. */
    uint32_t (*ModifyAnimationFlags)(ZVM_SPRITE_INTERFACE* self, uint32_t set, uint32_t clear);
    /* 0, or 1 without animation. */
    ZVM_RESULT(*BeginAnimation)
    (ZVM_SPRITE_INTERFACE* self, int32_t repeat, int32_t startFrame, int32_t endTime,
     int32_t loopStartFrame, int32_t endFrame);
    ZVM_RESULT (*EndAnimation)(ZVM_SPRITE_INTERFACE* self);
    int32_t (*IsDuringAnimation)(ZVM_SPRITE_INTERFACE* self);
    /* Sets no mask reference. */
    ZVM_RESULT(*SetAlphaImage)
    (ZVM_SPRITE_INTERFACE* self, struct UvoImageBuffer* mask, uint32_t slope);
    uint32_t (*GetBlendDegree)(ZVM_SPRITE_INTERFACE* self);
    ZVM_RESULT (*SetBlendDegree)(ZVM_SPRITE_INTERFACE* self, uint32_t degree);
    ZVM_RESULT(*SetBlendingEnvelope)
    (ZVM_SPRITE_INTERFACE* self, const double* values, int32_t count);
    /* Positions and scales are pairs of floats, angles doubles; a null
     * pointer keeps that path as it is. */
    ZVM_RESULT(*SetBezierCurve)
    (ZVM_SPRITE_INTERFACE* self, const float* positions, int32_t positionCount,
     const double* angles, int32_t angleCount, const float* scales, int32_t scaleCount);
    ZVM_RESULT(*BeginActivation)
    (ZVM_SPRITE_INTERFACE* self, const int32_t* durations, int32_t count, int32_t mode);
    ZVM_RESULT (*FlushActivation)(ZVM_SPRITE_INTERFACE* self);
    ZVM_RESULT (*CancelActivation)(ZVM_SPRITE_INTERFACE* self);
    /* 1 while an activation runs, else 0. */
    int32_t (*IsActivation)(ZVM_SPRITE_INTERFACE* self);
};

/* The block made on the first request: the owner, then the table. */
typedef struct ZvmSpriteInterfaceBlock {
    void* owner;
    ZVM_SPRITE_INTERFACE table;
} ZvmSpriteInterfaceBlock;

#ifdef __cplusplus
}
static_assert(sizeof(ZVM_SPRITE_INTERFACE) == 47 * sizeof(void*), "47 entries");
static_assert(sizeof(ZVM_SPRITE_PARAM) == 60, "fifteen 32-bit words");
#endif

#endif
