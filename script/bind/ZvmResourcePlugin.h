// "ZVM_RESOURCE_INTERFACE": the C table through which plug-in modules reach
// a script Resource. Its owner, the Resource, stands one pointer before the
// table; every entry takes the table first. Another Resource is passed as
// its own table, a context as its context table (null: none).
#pragma once

#include <cstdint>

#include "script/runtime/ZvmPluginApi.h"

typedef struct ZVM_RESOURCE_INTERFACE ZVM_RESOURCE_INTERFACE;

struct ZVM_RESOURCE_INTERFACE {
    ZVM_RESULT (*LoadImage)
    (ZVM_RESOURCE_INTERFACE* self, const char16_t* path, ZVM_CONTEXT context);
    ZVM_RESULT (*LoadSound)
    (ZVM_RESOURCE_INTERFACE* self, const char16_t* path, int32_t threshold, ZVM_CONTEXT context);
    ZVM_RESULT (*LoadMidi)(ZVM_RESOURCE_INTERFACE* self, const char16_t* path, ZVM_CONTEXT context);
    ZVM_RESULT (*AttachSound)(ZVM_RESOURCE_INTERFACE* self, ZVM_RESOURCE_INTERFACE* source);
    ZVM_RESULT (*Release)(ZVM_RESOURCE_INTERFACE* self);
    ZVM_RESULT (*PlayFrom)
    (ZVM_RESOURCE_INTERFACE* self, int32_t start, int32_t end, int32_t loop, int32_t loopPoint,
     int32_t group);
    // Stops the sound; a running envelope goes on.
    ZVM_RESULT (*Stop)(ZVM_RESOURCE_INTERFACE* self);
    ZVM_RESULT (*Pause)(ZVM_RESOURCE_INTERFACE* self);
    ZVM_RESULT (*Restart)(ZVM_RESOURCE_INTERFACE* self);
    ZVM_RESULT (*GetVolume)(ZVM_RESOURCE_INTERFACE* self, float* left, float* right);
    ZVM_RESULT (*SetVolume)(ZVM_RESOURCE_INTERFACE* self, float left, float right);
    int32_t (*IsPlaying)(ZVM_RESOURCE_INTERFACE* self);
    // Exactly four {left, right} points: one segment.
    ZVM_RESULT (*SetVolumeEnvelope)
    (ZVM_RESOURCE_INTERFACE* self, const float* points, int32_t duration);
    void (*CancelVolumeEnvelope)(ZVM_RESOURCE_INTERFACE* self);
    int32_t (*IsPendingEnvelope)(ZVM_RESOURCE_INTERFACE* self);
    float (*GetTotalVolume)(ZVM_RESOURCE_INTERFACE* self, int32_t group);
    ZVM_RESULT (*SetTotalVolume)(ZVM_RESOURCE_INTERFACE* self, int32_t group, float volume);
    // Kinds 1 image, 2 sound, 3 MIDI song: the Resource owns the object.
    ZVM_RESULT (*AttachResource)
    (ZVM_RESOURCE_INTERFACE* self, void* object, uint32_t kind, const char16_t* name);
    // The content, owned or borrowed, or null.
    void* (*GetResourceObject)(ZVM_RESOURCE_INTERFACE* self);
};

// The block made on the first request: the owner, then the table.
struct ZvmResourceInterfaceBlock {
    void* owner;
    ZVM_RESOURCE_INTERFACE table;
};
