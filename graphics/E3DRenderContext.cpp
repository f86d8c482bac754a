/*
 * Keeps the state of a 3D render context and reaches its operations through a table of words, some
 * chosen by the enabled processor type. A 2D draw context is embedded in it, with the operations
 * of a free-standing one except for release, destination and origin. Blocks, light arrays and the
 * context itself live in one private heap, which goes as a whole on release. SetDestination resets
 * the view, the translation and the light counts, so matrices and lights must be set after it.
 * CopyStateFrom follows the same order when it takes over another context's state.
 */
#include "graphics/E3DRenderContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/ZykVectorFunctions.h"

namespace {

bool HasSSE() { return zykGetEnabledProcessorType() & kZykProcessorSSE; }

// Steps back from the embedded member to the context around it. This holds only for a draw context
// that is the draw member of an E3DRenderContext; a free-standing one would give a wild pointer.
E3DRenderContext* Outer(UvoDrawContext* draw) {
    return reinterpret_cast<E3DRenderContext*>(reinterpret_cast<char*>(draw) -
                                               offsetof(E3DRenderContext, draw));
}

// The operations of a free-standing draw context; the embedded one calls
// them where the render context needs the real work done.
const UvoDrawOperations& DrawOperations() {
    // The table is copied once from a temporary draw context, which is then released. If that
    // context cannot be made the table stays empty, which Create detects by its null
    // SetDestination.
    static const UvoDrawOperations ops = [] {
        UvoDrawOperations o{};
        if (UvoDrawContext* d = uvoCreateDrawContext()) {
            o = d->ops;
            d->ops.Release(d);
        }
        return o;
    }();
    return ops;
}

// The embedded context's own entries: the render context owns the
// destination and the heap, and the origin moves the projection centre.
int32_t EmbeddedRelease(UvoDrawContext*) { return 0; }
// Changes nothing and reports success. The destination moves only through
// E3DRenderContext::SetDestination, which calls the free-standing operation directly.
int32_t EmbeddedSetDestination(UvoDrawContext*, UvoImageBuffer*, const UvoRect*, UvoImageBuffer*) {
    return 0;
}
// The given projection is kept apart from the moved one, so repeated origin changes do not add up.
// With a given centre of 320 and an origin x of -10, projection[0] is 310; the third value does
// not depend on the origin.
void UseProjection(E3DRenderContext* c) {
    c->projection[0] = c->givenProjection[0] + static_cast<float>(c->draw.origin.x);
    c->projection[1] = c->givenProjection[1] + static_cast<float>(c->draw.origin.y);
    c->projection[2] = c->givenProjection[2];
}
int32_t EmbeddedSetOrigin(UvoDrawContext* draw, const UvoPoint* origin) {
    // The real operation runs first because UseProjection reads the origin from the draw context.
    const int32_t result = DrawOperations().SetOrigin(draw, origin);
    UseProjection(Outer(draw));
    return result;
}

// Runs at creation and again on each SetDestination, so a change of the enabled processor type
// takes effect with the next destination.
void SelectProcessorWords(E3DRenderContext* c) {
    using C = E3DRenderContext;
    const bool sse = HasSSE();
    c->words[kE3DWordSetViewMatrix] = C::Word(sse ? &C::SetViewMatrixSSE : &C::SetViewMatrixX87);
    c->words[kE3DWordTransformPoints] =
        C::Word(sse ? &C::TransformPointsSSE : &C::TransformPointsX87);
    for (uint32_t w = 12; w <= 17; w++) c->words[w] = C::Word(sse ? &C::StubSSE : &C::StubX87);
    c->words[19] = C::Word(sse ? &C::StubSSE : &C::StubCommon);
    for (uint32_t w = 22; w <= 28; w++) c->words[w] = C::Word(sse ? &C::StubSSE : &C::StubX87);
}

// Gives back the host's handle, forgets the shared scene, closes the event.
void StopTrace(E3DRenderContext* c) {
    // The handle goes back to the host still held in traceHost, so SetTraceHost must call this
    // before it stores another one.
    if (c->hostHandle && c->traceHost) c->traceHost->ReleaseHandle(c->hostHandle);
    c->hostHandle = 0;
    c->sharedScene = 0;
    if (c->traceEvent) plat::CloseHandle(c->traceEvent);
    c->traceEvent = nullptr;
}

// Clears the pointer it is given as well. Callers with a typed pointer pass a void* copy and have
// to clear the field themselves.
void FreeBlock(E3DRenderContext* c, void*& block) {
    if (block) axoHeapFree(c->heap, block, 0);
    block = nullptr;
}

// Replaces an array by a bytewise copy in this context's heap. The old array goes first, so after
// a failure the target is null and the caller must set its count to 0. Nothing to copy counts as
// success.
template <class T>
bool CopyArray(E3DRenderContext* c, T*& to, const T* from, uint32_t count) {
    void* old = to;
    FreeBlock(c, old);
    to = nullptr;
    if (!count || !from) return true;
    to = static_cast<T*>(axoHeapAllocate(c->heap, sizeof(T) * count, 0));
    if (!to) return false;
    std::memcpy(to, from, sizeof(T) * count);
    return true;
}

int16_t ClampI16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// T is the type the products are computed in; the results are stored as float. The fourth value of
// each row is copied unscaled, and a null scale or translation stands for no scaling or zero.
template <class T>
void StoreView(E3DRenderContext* c, const float* m, const float* t, const float* s) {
    // One behaviour for both forms: the rotation by rows as given, column c
    // scaled by scale[c], so the picture does not depend on the processor.
    for (int r = 0; r < 3; r++) {
        for (int k = 0; k < 3; k++)
            c->view[r][k] = s ? static_cast<float>(T(m[r * 4 + k]) * T(s[k])) : m[r * 4 + k];
        c->view[r][3] = m[r * 4 + 3];
    }
    for (int k = 0; k < 3; k++) c->translation[k] = t ? t[k] : 0.0f;
}

// Points are four floats apart; the fourth is ignored on input and written as 0. With an identity
// view and a translation of (0, 0, 5), the point (1, 2, 3) becomes (1, 2, 8, 0).
template <class T>
void Transform(const E3DRenderContext* c, float* out, const float* in, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        // The copy allows out and in to be the same array: otherwise the first row's result would
        // replace the x that the next rows still need.
        const float p[3] = {in[i * 4], in[i * 4 + 1], in[i * 4 + 2]};
        for (int r = 0; r < 3; r++)
            out[i * 4 + r] = static_cast<float>(T(c->view[r][0]) * T(p[0]) +
                                                T(c->view[r][1]) * T(p[1]) +
                                                T(c->view[r][2]) * T(p[2]) + T(c->translation[r]));
        out[i * 4 + 3] = 0.0f;
    }
}

}  // namespace

E3DRenderContext* E3DRenderContext::Create() {
    using C = E3DRenderContext;
    const UvoDrawOperations& drawOps = DrawOperations();
    if (!drawOps.SetDestination) return nullptr;
    AxoHeapHandle heap = axoHeapCreate(8192, 0, kAxoHeapNoLock, zykGetImageGlobalHeap());
    if (!heap) return nullptr;
    // No constructor runs, so the zero fill is what makes the unset pointers, handles and counts
    // start out null or 0. The 16 extra bytes leave room for the alignment below.
    void* block = axoHeapAllocate(heap, sizeof(C) + 16, kAxoHeapZeroFill);
    if (!block) {
        axoHeapDestroy(heap);
        return nullptr;
    }
    // Rounds up to a multiple of 16: a block at 0x1008 gives a context at 0x1010. The block's own
    // address is not kept, because release destroys the whole heap instead of freeing it.
    auto* c = reinterpret_cast<C*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15});
    c->heap = heap;

    c->words[kE3DWordRelease] = Word(&C::ReleaseTask);
    c->words[kE3DWordSetDestination] = Word(&C::SetDestination);
    c->words[kE3DWordCopyStateFrom] = Word(&C::CopyStateFrom);
    c->words[kE3DWordGetProjection] = Word(&C::GetProjection);
    c->words[kE3DWordGetDrawContext] = Word(&C::GetDrawContext);
    c->words[kE3DWordGetRenderFlags] = Word(&C::GetRenderFlags);
    c->words[kE3DWordSetRenderFlags] = Word(&C::SetRenderFlags);
    c->words[kE3DWordSetZClipRange] = Word(&C::SetZClipRange);
    c->words[kE3DWordSetSpaceMatrix] = Word(&C::SetSpaceMatrix);
    c->words[kE3DWordSetLights] = Word(&C::SetLights);
    c->words[kE3DWordSetTraceHost] = Word(&C::SetTraceHost);
    for (uint32_t w : {18u, 20u, 21u, 30u, 31u, 32u, 33u, 34u}) c->words[w] = Word(&C::StubCommon);
    SelectProcessorWords(c);

    c->draw.ops = drawOps;
    // The draw context is part of this block and cannot be released by itself, so these three
    // entries must replace the copied ones.
    c->draw.ops.Release = EmbeddedRelease;
    c->draw.ops.SetDestination = EmbeddedSetDestination;
    c->draw.ops.SetOrigin = EmbeddedSetOrigin;
    c->draw.heap = heap;
    c->draw.routine = kUvoRoutineNotPrepared;

    for (int r = 0; r < 3; r++) c->view[r][r] = 1.0f;
    // Starts without the bits 0x10, 0x20 and 0x40, which SetRenderFlags leaves set only when
    // traceCapability has the matching bits.
    c->renderMask = ~0x70u;
    c->nearZ = 1.0f;
    c->farZ = 4294967296.0f;
    return c;
}

ZykTaskContext* e3dCreateTaskRenderContext() {
    return reinterpret_cast<ZykTaskContext*>(E3DRenderContext::Create());
}

// The trace handle and event are outside the heap and are given back first. The context lies
// inside the heap it destroys, so nothing may read it after the last call.
intptr_t E3DRenderContext::ReleaseTask(ZykTaskContext* task) {
    E3DRenderContext* c = FromTask(task);
    StopTrace(c);
    if (c->stackHeap) axoStackHeapDestroy(c->stackHeap);
    axoHeapDestroy(c->heap);
    return 0;
}

// Returns 1 with the context's own state untouched when the draw operation refuses the
// destination. A later failure to get a work block also returns 1, but by then the new destination
// and the reset view are in place.
int32_t E3DRenderContext::SetDestination(E3DRenderContext* c, UvoImageBuffer* image,
                                         const UvoRect* clip, UvoImageBuffer* depth,
                                         const float* projection) {
    if (DrawOperations().SetDestination(&c->draw, image, clip, depth) != 0) return 1;
    SelectProcessorWords(c);
    if (projection) {
        std::memcpy(c->givenProjection, projection, sizeof c->givenProjection);
    } else {
        // Without a given projection the centre is the middle of the image and the third value its
        // width: 640 by 480 gives 320, 240 and 640.
        c->givenProjection[0] = static_cast<float>(image->width / 2);
        c->givenProjection[1] = static_cast<float>(image->height / 2);
        c->givenProjection[2] = static_cast<float>(image->width);
    }
    UseProjection(c);
    std::memset(c->view, 0, sizeof c->view);
    for (int r = 0; r < 3; r++) c->view[r][r] = 1.0f;
    std::memset(c->translation, 0, sizeof c->translation);
    // Only the counts are reset. The light arrays stay allocated until SetLights or CopyStateFrom
    // replaces them.
    c->directionalCount = 0;
    c->pointCount = 0;

    const size_t width = static_cast<size_t>(image->width), height = static_cast<size_t>(image->height);
    // For a 640 by 480 image these are 2624, 7872, 28864 and 1984 bytes.
    const size_t sizes[4] = {4 * width + 64, (width + 16) * 12, (width + 16) * 44, (height + 16) * 4};
    bool fit = true;
    // Blocks that are large enough are kept, so a smaller image after a larger one allocates
    // nothing. The pointer is tested too, because a failed allocation can leave old sizes beside
    // null blocks later in the list.
    for (int i = 0; i < 4; i++) fit = fit && c->work[i] && c->workBytes[i] >= sizes[i];
    if (fit) return 0;  // a frame sets its destination once per area it recomposes
    for (void*& w : c->work) FreeBlock(c, w);
    for (int i = 0; i < 4; i++) {
        c->workBytes[i] = 0;
        c->work[i] = axoHeapAllocate(c->heap, sizes[i], 0);
        if (!c->work[i]) return 1;
        c->workBytes[i] = sizes[i];
    }
    return 0;
}

int32_t E3DRenderContext::CopyStateFrom(E3DRenderContext* c, const E3DRenderContext* other,
                                        const UvoRect* clip, uint32_t flags) {
    // The clip is the overlap of both rectangles: 0 to 639 against 100 to 700 leaves 100 to 639.
    UvoRect r = other->draw.clip;
    if (clip) {
        r = {std::max(r.x0, clip->x0), std::max(r.y0, clip->y0), std::min(r.x1, clip->x1),
             std::min(r.y1, clip->y1)};
    }
    // Without an overlap the clip collapses to a single corner and nothing else is copied. Equal
    // edges still pass.
    if (r.x0 > r.x1 || r.y0 > r.y1) {
        c->draw.clip = {r.x0, r.y0, r.x0, r.y0};
        return 1;
    }
    // The origin has to be in place before SetDestination, which adds it to the projection. For
    // the same reason the other context's given projection is passed on, not its moved one.
    c->draw.origin = other->draw.origin;
    c->draw.flags = other->draw.flags;
    if (SetDestination(c, other->draw.destination, &r, other->draw.depth, other->givenProjection))
        return 1;
    // Everything below follows SetDestination because that call clears the light counts. The view
    // and translation are not taken over and stay as it reset them.
    c->renderFlags = other->renderFlags;
    c->renderMask = other->renderMask;
    c->stageMask = other->stageMask;
    c->nearZ = other->nearZ;
    c->farZ = other->farZ;
    std::memcpy(c->ambient, other->ambient, sizeof c->ambient);
    c->depthCueColor = other->depthCueColor;
    c->depthCueFactor = other->depthCueFactor;
    c->depthCueWord = other->depthCueWord;
    // The arrays are duplicated into this context's heap: no context points
    // into another's.
    c->directionalCount = CopyArray(c, c->directional, other->directional, other->directionalCount)
                              ? other->directionalCount
                              : 0;
    // A failed copy sets the count to 0, so it never promises lights that the null array does not
    // have.
    c->pointCount = CopyArray(c, c->points, other->points, other->pointCount) ? other->pointCount : 0;
    // The masks were copied above as they stood, so this value matters only from the next
    // SetRenderFlags on.
    if (HasSSE()) c->traceCapability = other->traceCapability;
    // A host is taken over only on request and only when this context has none. SetTraceHost
    // clears sharedScene on the way, so the scene is assigned after it.
    if ((flags & kE3DCopyTraceHost) && !c->traceHost && other->traceHost) {
        SetTraceHost(c, other->traceHost, other->hostParameter);
        c->sharedScene = other->sharedScene;
    } else {
        c->sharedScene = 0;
    }
    return 0;
}

// Gives the projection as it was set, without the origin. The pointer leads into the context, so
// its values change with the next SetDestination.
const float* E3DRenderContext::GetProjection(E3DRenderContext* c) { return c->givenProjection; }
UvoDrawContext* E3DRenderContext::GetDrawContext(E3DRenderContext* c) { return &c->draw; }
uint32_t E3DRenderContext::GetRenderFlags(E3DRenderContext* c) { return c->renderFlags; }

// Derives both masks from the flags and the trace capability: capability bits 0x1, 0x10 and 0x20
// admit the mask bits 0x10, 0x20 and 0x40. With flags 0x76 and only capability 0x1, renderMask
// becomes ~0x60 and stageMask 0x14. The stored flags keep refused trace bits and lose only 0x100,
// when SSE2 is not enabled.
int32_t E3DRenderContext::SetRenderFlags(E3DRenderContext* c, uint32_t flags) {
    if (!(zykGetEnabledProcessorType() & kZykProcessorSSE2)) flags &= ~0x100u;
    c->renderFlags = flags;
    uint32_t first = (flags & 2) ? ~0u : ~0x400u;
    uint32_t second = flags & 0x74;
    if (!(c->traceCapability & 0x1)) {
        first &= ~0x10u;
        second = flags & 0x64;
    }
    if (!(c->traceCapability & 0x10)) {
        first &= ~0x20u;
        second &= ~0x20u;
    }
    if (!(c->traceCapability & 0x20)) {
        first &= ~0x40u;
        second &= ~0x40u;
    }
    c->renderMask = first;
    c->stageMask = second;
    return 0;
}

// Calls whichever form the table holds. The word is cast to the x87 form's signature, so the two
// forms must keep identical parameters.
int32_t E3DRenderContext::SetViewMatrix(E3DRenderContext* c, const float* matrix,
                                        const float* translation, const float* scale) {
    return c->Operation<decltype(SetViewMatrixX87)>(kE3DWordSetViewMatrix)(c, matrix, translation,
                                                                           scale);
}
int32_t E3DRenderContext::SetViewMatrixX87(E3DRenderContext* c, const float* matrix,
                                           const float* translation, const float* scale) {
    StoreView<long double>(c, matrix, translation, scale);
    return 0;
}
int32_t E3DRenderContext::SetViewMatrixSSE(E3DRenderContext* c, const float* matrix,
                                           const float* translation, const float* scale) {
    StoreView<float>(c, matrix, translation, scale);
    return 0;
}

int32_t E3DRenderContext::TransformPoints(E3DRenderContext* c, float* out, const float* in,
                                          uint32_t count) {
    return c->Operation<decltype(TransformPointsX87)>(kE3DWordTransformPoints)(c, out, in, count);
}
int32_t E3DRenderContext::TransformPointsX87(E3DRenderContext* c, float* out, const float* in,
                                             uint32_t count) {
    Transform<long double>(c, out, in, count);
    return 0;
}
int32_t E3DRenderContext::TransformPointsSSE(E3DRenderContext* c, float* out, const float* in,
                                             uint32_t count) {
    Transform<float>(c, out, in, count);
    return 0;
}

int32_t E3DRenderContext::SetZClipRange(E3DRenderContext* c, float nearZ, float farZ) {
    c->nearZ = nearZ;
    c->farZ = farZ;
    return 0;
}

int32_t E3DRenderContext::SetSpaceMatrix(E3DRenderContext* c, const float* matrix,
                                         const uint32_t* words) {
    std::memcpy(c->spaceWords, words, sizeof c->spaceWords);
    ZykMatrix m;
    std::memcpy(&m, matrix, sizeof m);
    ZykMatrix inverse;
    zykVectorFunctions.MatrixInverse(&inverse, &m);  // no zero test: inf or NaN
    // Only the 3 by 3 part of the inverse is kept; the fourth column is set to 0.
    for (int r = 0; r < 3; r++) {
        for (int k = 0; k < 3; k++) c->inverseSpace[r][k] = inverse.m[r][k];
        c->inverseSpace[r][3] = 0.0f;
    }
    return 0;
}

// Replaces all lights in two passes: the first sums the ambient light, takes the depth cue and
// counts the other two kinds, the second fills arrays of exactly those sizes. The second parameter
// is ignored.
int32_t E3DRenderContext::SetLights(E3DRenderContext* c, uint32_t, uint32_t count,
                                    const E3DLight* lights) {
    std::memset(c->ambient, 0, sizeof c->ambient);
    c->directionalCount = 0;
    c->pointCount = 0;
    c->depthCueColor = 0;
    c->depthCueFactor = 0.0f;
    c->depthCueWord = 0;
    uint32_t directional = 0, point = 0;
    for (uint32_t i = 0; i < count; i++) {
        const E3DLight& l = lights[i];
        if (l.type == E3DLight::kAmbient) {
            for (int k = 0; k < 3; k++) c->ambient[k] = static_cast<uint16_t>(c->ambient[k] + l.color[k]);
        } else if (l.type == E3DLight::kDirectional) {
            directional++;
        } else if (l.type == E3DLight::kPoint) {
            point++;
        } else if (l.type == E3DLight::kDepthCue) {
            // An intensity of 0 would make the factor infinite: it sets no
            // depth cue.
            if (l.intensity != 0.0f) {
                // An intensity of 512 gives a factor of 0.5. With several depth cues the last one
                // of nonzero intensity stays.
                c->depthCueFactor = 256.0f / l.intensity;
                c->depthCueWord = l.word;
                c->depthCueColor =
                    uint32_t{l.color[0]} << 16 | uint32_t{l.color[1]} << 8 | l.color[2];
            }
        }
    }
    // FreeBlock takes a void* by reference, which a typed field cannot bind to, hence the copy and
    // the separate clearing.
    void* old = c->directional;
    FreeBlock(c, old);
    c->directional = nullptr;
    old = c->points;
    FreeBlock(c, old);
    c->points = nullptr;
    if (directional) {
        c->directional = static_cast<E3DDirectionalLight*>(
            axoHeapAllocate(c->heap, sizeof(E3DDirectionalLight) * directional, kAxoHeapZeroFill));
        // A count of 0 makes the second pass skip this kind of light, so the null array is not
        // written to.
        if (!c->directional) directional = 0;
    }
    if (point) {
        c->points = static_cast<E3DPointLight*>(
            axoHeapAllocate(c->heap, sizeof(E3DPointLight) * point, kAxoHeapZeroFill));
        if (!c->points) point = 0;
    }
    uint32_t d = 0, p = 0;
    for (uint32_t i = 0; i < count; i++) {
        const E3DLight& l = lights[i];
        if (l.type == E3DLight::kDirectional && d < directional) {
            E3DDirectionalLight& out = c->directional[d++];
            // The direction is scaled to a length of 256: (3, 0, 4) has length 5 and becomes
            // (153.6, 0, 204.8).
            const double length = std::sqrt(double(l.vector[0]) * l.vector[0] +
                                            double(l.vector[1]) * l.vector[1] +
                                            double(l.vector[2]) * l.vector[2]);
            // A zero direction stays zero rather than becoming NaN.
            const double scale = length > 0.0 ? 256.0 / length : 0.0;
            const int64_t k = RoundFloatToInt32(256.0f * l.intensity);
            for (int j = 0; j < 3; j++) {
                out.direction[j] = static_cast<float>(l.vector[j] * scale);
                out.rounded[j] = ClampI16(RoundFloatToInt32(out.direction[j]));
                // The intensity is applied as a fixed-point factor with 8 fraction bits: 0.5 gives
                // k = 128, and a colour value of 200 becomes 200 * 128 >> 8 = 100. Very bright
                // lights stop at 32767 instead of wrapping.
                out.color[j] = ClampI16((int64_t{l.color[j]} * k) >> 8);
            }
        } else if (l.type == E3DLight::kPoint && p < point) {
            E3DPointLight& out = c->points[p++];
            std::memcpy(out.position, l.vector, sizeof out.position);
            // Unlike a directional light, a point light keeps its intensity apart and its colour
            // unscaled.
            out.intensity = l.intensity;
            for (int j = 0; j < 3; j++) out.color[j] = l.color[j];
        }
    }
    c->directionalCount = directional;
    c->pointCount = point;
    return 0;
}

// Setting the same host again keeps the handle, event and shared scene and only renews the
// parameter. Another host, or null, first gives up all three.
int32_t E3DRenderContext::SetTraceHost(E3DRenderContext* c, E3DTraceHost* host,
                                       uintptr_t parameter) {
    if (host != c->traceHost) {
        StopTrace(c);
        c->traceHost = host;
    }
    for (uint32_t w = 30; w <= 32; w++) c->words[w] = Word(&StubCommon);
    if (host) {
        if (!c->traceEvent) c->traceEvent = plat::CreateEvent(true, false);
        c->hostParameter = parameter;
    } else if (HasSSE()) {
        for (uint32_t w = 30; w <= 33; w++) c->words[w] = Word(&StubSSE);
    }
    return 0;
}

// The three stubs return 1, the value other operations here give on failure, so a caller can tell
// that nothing was done.
int32_t E3DRenderContext::StubCommon(E3DRenderContext*) { return 1; }
int32_t E3DRenderContext::StubX87(E3DRenderContext*) { return 1; }
int32_t E3DRenderContext::StubSSE(E3DRenderContext*) { return 1; }
