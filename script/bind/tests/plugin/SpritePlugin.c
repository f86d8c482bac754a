/* A small plug-in that drives script Sprites through their C table. */
#include <stddef.h>

#include "script/bind/ZvmSpritePlugin.h"
#include "script/runtime/ZvmPluginApi.h"

static ZVM_SPRITE_INTERFACE* Table(ZVM_OBJECT* object, const char16_t* name) {
    const ZVM_OBJECT_TABLE* entries = (const ZVM_OBJECT_TABLE*)object;
    return (ZVM_SPRITE_INTERFACE*)entries->GetInterface(object, name);
}

ZVM_SPRITE_INTERFACE* SpritePluginTable(ZVM_OBJECT* object, const char16_t* name) {
    return Table(object, name);
}

/* A fade to gone (1.0, degree 256) over 100 ms; what IsActivation answers while it runs. */
int32_t SpritePluginFade(ZVM_OBJECT* object) {
    static const double envelope[] = {0.0, 0.25, 0.5, 1.0};
    static const int32_t durations[] = {100};
    ZVM_SPRITE_INTERFACE* s = Table(object, u"ZVM_SPRITE_INTERFACE");
    if (s->SetBlendingEnvelope(s, envelope, 4) != 0) return -100;
    if (s->BeginActivation(s, durations, 1, 0) != 0) return -200;
    return s->IsActivation(s);
}

ZVM_RESULT SpritePluginCreateImage(ZVM_OBJECT* object, int32_t width, int32_t height) {
    ZVM_SPRITE_INTERFACE* s = Table(object, u"ZVM_SPRITE_INTERFACE");
    return s->CreateImage(s, 0x4000001, width, height);
}

/* Adds the child to the parent; the child's parent object as the table
 * then reports it (null when it is none). */
ZVM_OBJECT* SpritePluginAdopt(ZVM_OBJECT* parent, ZVM_OBJECT* child, int32_t priority) {
    ZVM_SPRITE_INTERFACE* p = Table(parent, u"ZVM_SPRITE_INTERFACE");
    ZVM_SPRITE_INTERFACE* c = Table(child, u"zvm_sprite_interface");
    p->AddSprite(p, priority, c);
    return c->GetParent(c);
}

ZVM_RESULT SpritePluginDetach(ZVM_OBJECT* parent, ZVM_OBJECT* child) {
    ZVM_SPRITE_INTERFACE* p = Table(parent, u"ZVM_SPRITE_INTERFACE");
    return p->DetachSprite(p, Table(child, u"ZVM_SPRITE_INTERFACE"));
}

ZVM_RESULT SpritePluginDetachAll(ZVM_OBJECT* object) {
    ZVM_SPRITE_INTERFACE* s = Table(object, u"ZVM_SPRITE_INTERFACE");
    return s->DetachAllSprite(s);
}

/* Sets the transparency through the parameter block, moves the sprite,
 * and answers the transparency the sprite reports. */
uint32_t SpritePluginPlace(ZVM_OBJECT* object, uint32_t transparency, int32_t x, int32_t y) {
    ZVM_SPRITE_INTERFACE* s = Table(object, u"ZVM_SPRITE_INTERFACE");
    ZVM_SPRITE_PARAM param;
    s->GetParameter(s, &param);
    param.nTransparency = transparency;
    s->SetParameter(s, &param);
    s->MovePosition(s, x, y);
    return s->GetTransparency(s);
}

uint32_t SpritePluginFlags(ZVM_OBJECT* object, uint32_t set, uint32_t clear) {
    ZVM_SPRITE_INTERFACE* s = Table(object, u"ZVM_SPRITE_INTERFACE");
    return s->ModifyAnimationFlags(s, set, clear);
}

static ZVM_PLUGIN_DESCRIPTOR g_descriptor = {NULL, NULL, NULL, NULL};

void* ZVM_PLUGIN_ENTRYPOINT(void) {
    return &g_descriptor;
}
