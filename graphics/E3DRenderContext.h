// The render context: where 2D and 3D drawing reach one destination image.
//
// A plain record: a table of 35 operations (the slot numbers below are
// fixed, the 3D renderer addresses them by number), five span-stage slots, a
// whole image draw context embedded in it, then the 3D state: view and space
// matrices, projection, render flags, depth range, lights and the state of
// an optional ray-tracing host. Every library task keeps one per thread
// (zykGetTaskObject); sprite servers and list views make their own. A render
// context lives in its own heap without a lock and belongs to one thread at
// a time.
//
// Until the renderer is built, its words (12-28, 30-34) hold stubs that
// answer 1: one stub of the extended set, one of the single set and a
// common one, so that their selection can be seen.
#pragma once

#include <cstdint>

#include "base/AxoHeap.h"
#include "base/ZykLibrary.h"
#include "graphics/UvoDrawContext.h"
#include "graphics/UvoImageBuffer.h"
#include "platform/Sync.h"

using E3DWord = void (*)();

enum : uint32_t {
    kE3DWordRelease = 0,
    kE3DWordSetDestination = 1,
    kE3DWordCopyStateFrom = 2,
    kE3DWordGetProjection = 3,
    kE3DWordGetDrawContext = 4,
    kE3DWordGetRenderFlags = 5,
    kE3DWordSetRenderFlags = 6,
    kE3DWordSetViewMatrix = 7,
    kE3DWordTransformPoints = 8,
    kE3DWordSetZClipRange = 9,
    kE3DWordSetSpaceMatrix = 10,
    kE3DWordSetLights = 11,
    kE3DWordFirstRenderer = 12,  // 12-17 by processor, 18-21 common (19 SSE with SSE)
    kE3DWordSetTraceCamera = 22,  // 22-28 ray tracing: stubs without SSE
    kE3DWordSetTraceHost = 29,
    kE3DWordFirstTraceStage = 30,  // 30-33, chosen by SetTraceHost
    kE3DWordLastRenderer = 34,
    kE3DWordCount = 35,
    kE3DSpanSlotCount = 5,  // words 35-39
};

// Input of SetLights, 32 bytes.
struct E3DLight {
    enum : uint32_t { kDepthCue = 0, kAmbient = 1, kDirectional = 2, kPoint = 4 };
    uint32_t type;
    uint8_t color[3];
    uint8_t spare;
    float intensity;  // or range
    uint32_t word;
    float vector[3];  // direction or position
    uint32_t reserved;
};
static_assert(sizeof(E3DLight) == 32, "light record");

// A directional light as the renderer reads it: the direction scaled to
// length 256, as floats and rounded, and the colour scaled by the intensity.
struct E3DDirectionalLight {
    float direction[3];
    int16_t rounded[3];
    int16_t color[3];
    uint32_t spare[2];
};
static_assert(sizeof(E3DDirectionalLight) == 32, "directional light");

struct E3DPointLight {
    float position[3];
    float intensity;
    uint16_t color[3];
    uint16_t spare;
};
static_assert(sizeof(E3DPointLight) == 24, "point light");

// A ray-tracing host lends the context a handle and takes it back through
// its release operation when the host changes or the context is released.
class E3DTraceHost {
public:
    virtual ~E3DTraceHost() = default;
    virtual void ReleaseHandle(uintptr_t handle) = 0;
};

struct E3DRenderContext {
    E3DWord words[kE3DWordCount];
    E3DWord spans[kE3DSpanSlotCount];
    UvoDrawContext draw;

    float view[3][4];
    float translation[3];
    float projection[3];       // centre x, y and focal length as used
    float givenProjection[3];  // as last given

    uint32_t renderFlags;
    uint32_t renderMask;  // the first mask
    uint32_t stageMask;   // the second
    float nearZ, farZ;

    float inverseSpace[3][4];
    uint32_t spaceWords[6];

    uint16_t ambient[3];
    uint32_t depthCueColor;  // 0x00RRGGBB as the colour bytes give it
    float depthCueFactor;    // 0: no depth cue
    uint32_t depthCueWord;
    uint32_t directionalCount;
    E3DDirectionalLight* directional;
    uint32_t pointCount;
    E3DPointLight* points;

    uint32_t traceCapability;  // set by the trace camera
    void* traceLists[2];
    E3DTraceHost* traceHost;
    uintptr_t sharedScene;
    uintptr_t hostHandle;
    uintptr_t hostParameter;
    plat::Handle traceEvent;

    void* work[4];  // the renderer's per-destination rows
    size_t workBytes[4];  // what each holds: a destination that fits keeps them
    AxoStackHeapHandle stackHeap;
    AxoHeapHandle heap;

    // Operations. Release is the one the task record calls (word 0, in the
    // task record's form); the others take the context first. Words 7 and 8
    // have two forms: the names below call whichever the table holds.
    static E3DRenderContext* Create();
    static E3DRenderContext* FromTask(ZykTaskContext* task) {
        return reinterpret_cast<E3DRenderContext*>(task);
    }
    static intptr_t ReleaseTask(ZykTaskContext* task);
    static int32_t Release(E3DRenderContext* c) {
        return static_cast<int32_t>(ReleaseTask(reinterpret_cast<ZykTaskContext*>(c)));
    }
    static int32_t SetDestination(E3DRenderContext* c, UvoImageBuffer* image, const UvoRect* clip,
                                  UvoImageBuffer* depth, const float* projection);
    static int32_t CopyStateFrom(E3DRenderContext* c, const E3DRenderContext* other,
                                 const UvoRect* clip, uint32_t flags);
    static const float* GetProjection(E3DRenderContext* c);
    static UvoDrawContext* GetDrawContext(E3DRenderContext* c);
    static uint32_t GetRenderFlags(E3DRenderContext* c);
    static int32_t SetRenderFlags(E3DRenderContext* c, uint32_t flags);
    static int32_t SetViewMatrix(E3DRenderContext* c, const float* matrix, const float* translation,
                                 const float* scale);
    static int32_t TransformPoints(E3DRenderContext* c, float* out, const float* in, uint32_t count);
    static int32_t SetZClipRange(E3DRenderContext* c, float nearZ, float farZ);
    static int32_t SetSpaceMatrix(E3DRenderContext* c, const float* matrix, const uint32_t* words);
    static int32_t SetLights(E3DRenderContext* c, uint32_t reserved, uint32_t count,
                             const E3DLight* lights);
    static int32_t SetTraceHost(E3DRenderContext* c, E3DTraceHost* host, uintptr_t parameter);

    // The stubs of the renderer's words.
    static int32_t StubCommon(E3DRenderContext* c);
    static int32_t StubX87(E3DRenderContext* c);
    static int32_t StubSSE(E3DRenderContext* c);
    // The two forms of words 7 and 8.
    static int32_t SetViewMatrixX87(E3DRenderContext* c, const float* matrix,
                                    const float* translation, const float* scale);
    static int32_t SetViewMatrixSSE(E3DRenderContext* c, const float* matrix,
                                    const float* translation, const float* scale);
    static int32_t TransformPointsX87(E3DRenderContext* c, float* out, const float* in,
                                      uint32_t count);
    static int32_t TransformPointsSSE(E3DRenderContext* c, float* out, const float* in,
                                      uint32_t count);

    template <class F>
    static E3DWord Word(F* f) {
        return reinterpret_cast<E3DWord>(f);
    }
    template <class F>
    F* Operation(uint32_t word) const {
        return reinterpret_cast<F*>(words[word]);
    }
};

// Flag of CopyStateFrom: share the other's trace host and scene.
constexpr uint32_t kE3DCopyTraceHost = 0x100;

// The render context of a task, as the library's start-up hook makes it.
ZykTaskContext* e3dCreateTaskRenderContext();
