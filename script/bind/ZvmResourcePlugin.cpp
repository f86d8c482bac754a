// The Resource's table for plug-in modules.
#include "script/bind/ZvmResourcePlugin.h"

#include <cstddef>

#include "base/EString.h"
#include "script/bind/ZvmResource.h"
#include "script/runtime/ZvmPluginObject.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

// Steps back from the table to the start of its block and reads the owner there, so it works only
// on a table that still sits in the block made by GetInterface, not on a copy. A null table gives
// null. Most entries use the answer at once, so their self must not be null.
ZvmResource* R(ZVM_RESOURCE_INTERFACE* table) {
    if (!table) return nullptr;
    auto* block = reinterpret_cast<ZvmResourceInterfaceBlock*>(
        reinterpret_cast<char*>(table) - offsetof(ZvmResourceInterfaceBlock, table));
    // GetInterface stored the owner as a ZvmResource pointer, and it is cast back to that same
    // type. A different base pointer, as a Sprite has several, would come out wrong here.
    return static_cast<ZvmResource*>(block->owner);
}

ZvmContext* Context(ZVM_CONTEXT table) {
    return table ? zvmHandleContext(table) : nullptr;
}

// The error number goes through unchanged, so plug-ins see the same values as the engine.
ZVM_RESULT Result(AxoError e) {
    return static_cast<ZVM_RESULT>(e);
}

ZVM_RESULT LoadImage(ZVM_RESOURCE_INTERFACE* self, const char16_t* path, ZVM_CONTEXT context) {
    return Result(R(self)->LoadImage(path, Context(context)));
}
ZVM_RESULT LoadSound(ZVM_RESOURCE_INTERFACE* self, const char16_t* path, int32_t threshold,
                     ZVM_CONTEXT context) {
    return Result(R(self)->LoadSound(path, threshold, Context(context)));
}
ZVM_RESULT LoadMidi(ZVM_RESOURCE_INTERFACE* self, const char16_t* path, ZVM_CONTEXT context) {
    return Result(R(self)->LoadMidi(path, Context(context)));
}
// The source is unwrapped like self; a null source reaches the Resource as a null pointer.
ZVM_RESULT AttachSound(ZVM_RESOURCE_INTERFACE* self, ZVM_RESOURCE_INTERFACE* source) {
    return Result(R(self)->AttachSound(R(source)));
}
ZVM_RESULT Release(ZVM_RESOURCE_INTERFACE* self) {
    return Result(R(self)->Release());
}
ZVM_RESULT PlayFrom(ZVM_RESOURCE_INTERFACE* self, int32_t start, int32_t end, int32_t loop,
                    int32_t loopPoint, int32_t group) {
    // Any non-zero loop counts as true: 1, 2 and -1 all ask for looping.
    return Result(R(self)->PlayFrom(start, end, loop != 0, loopPoint, group));
}
ZVM_RESULT Stop(ZVM_RESOURCE_INTERFACE* self) {
    return Result(R(self)->Stop());
}
ZVM_RESULT Pause(ZVM_RESOURCE_INTERFACE* self) {
    return Result(R(self)->Pause());
}
ZVM_RESULT Restart(ZVM_RESOURCE_INTERFACE* self) {
    return Result(R(self)->Restart());
}
// Reports 0 whatever happens, and hands both pointers on as they came.
ZVM_RESULT GetVolume(ZVM_RESOURCE_INTERFACE* self, float* left, float* right) {
    R(self)->GetVolume(left, right);
    return 0;
}
ZVM_RESULT SetVolume(ZVM_RESOURCE_INTERFACE* self, float left, float right) {
    R(self)->SetVolume(left, right);
    return 0;
}
int32_t IsPlaying(ZVM_RESOURCE_INTERFACE* self) {
    return R(self)->IsPlaying() ? 1 : 0;
}
ZVM_RESULT SetVolumeEnvelope(ZVM_RESOURCE_INTERFACE* self, const float* points, int32_t duration) {
    // Must come before the copy, which reads eight floats from the caller's array.
    if (!points) return 1;
    float copy[8];
    for (int i = 0; i < 8; i++) copy[i] = points[i];
    // The 4 counts points, not floats: point i lies at copy[2i] and copy[2i + 1], so the third
    // point is copy[4] and copy[5].
    return Result(R(self)->SetVolumeEnvelope(copy, 4, static_cast<uint32_t>(duration)));
}
void CancelVolumeEnvelope(ZVM_RESOURCE_INTERFACE* self) {
    R(self)->CancelVolumeEnvelope();
}
int32_t IsPendingEnvelope(ZVM_RESOURCE_INTERFACE* self) {
    return R(self)->IsPendingEnvelope() ? 1 : 0;
}
// Total volumes belong to a group, not to one Resource, so self is ignored.
float GetTotalVolume(ZVM_RESOURCE_INTERFACE*, int32_t group) {
    return ZvmResource::GetTotalVolume(group);
}
ZVM_RESULT SetTotalVolume(ZVM_RESOURCE_INTERFACE*, int32_t group, float volume) {
    return Result(ZvmResource::SetTotalVolume(group, volume));
}
ZVM_RESULT AttachResource(ZVM_RESOURCE_INTERFACE* self, void* object, uint32_t kind,
                          const char16_t* name) {
    // A cast from void* adjusts nothing: the plug-in must pass the address of the object's
    // AxoObject part.
    return Result(R(self)->AttachResource(static_cast<AxoObject*>(object), kind, name));
}
void* GetResourceObject(ZVM_RESOURCE_INTERFACE* self) {
    return R(self)->GetContent();
}

// Filled by position, so the order must follow the struct. Release, Stop, Pause and Restart share
// one signature, and the compiler would not notice if two of them were swapped.
const ZVM_RESOURCE_INTERFACE kTable = {LoadImage,
                                       LoadSound,
                                       LoadMidi,
                                       AttachSound,
                                       Release,
                                       PlayFrom,
                                       Stop,
                                       Pause,
                                       Restart,
                                       GetVolume,
                                       SetVolume,
                                       IsPlaying,
                                       SetVolumeEnvelope,
                                       CancelVolumeEnvelope,
                                       IsPendingEnvelope,
                                       GetTotalVolume,
                                       SetTotalVolume,
                                       AttachResource,
                                       GetResourceObject};

}  // namespace

void* ZvmResource::GetInterface(const WChar* name) {
    if (name && WideCompareNoCase(name, u"ZVM_RESOURCE_INTERFACE") == 0) {
        // The block is kept, so repeated requests answer the same address.
        if (!m_pluginBlock) {
            auto* block = static_cast<ZvmResourceInterfaceBlock*>(
                zvmHeapAllocate(sizeof(ZvmResourceInterfaceBlock)));
            // Nothing has been stored yet, so a later request tries the allocation again.
            if (!block) return nullptr;
            block->owner = this;
            // Each Resource gets its own copy of the table, because the entries find their owner
            // from the table's address.
            block->table = kTable;
            m_pluginBlock = block;
        }
        return &static_cast<ZvmResourceInterfaceBlock*>(m_pluginBlock)->table;
    }
    return ZvmObject::GetInterface(name);
}
