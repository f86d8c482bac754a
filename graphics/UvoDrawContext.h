// Draws image buffers into a destination buffer: placed or through a 2x2
// matrix or onto a polygon, clipped, with transparency, the source's alpha, a
// depth test, source and combine operations, or as a colour ramp of an 8-bit
// mask.
//
// The context is a plain record whose first words are its operations, so a
// larger context can embed it and replace some of them. Drawing is two calls:
// PrepareDrawImage checks and clips the request, inverts the matrix and
// picks the kernels by the processor-type word; Draw runs them. A context
// belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "base/AxoHeap.h"
#include "graphics/E3DScanConvert.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/kernels/DrawKernels.h"

// Flags of a draw (the context's own flags 0x10 and 0x20 are added).
enum : uint32_t {
    kUvoDrawAlpha = 0x1,        // composite by the source's alpha
    kUvoDrawRamp = 0x2,         // an 8-bit mask drawn as a colour ramp
    kUvoDrawDepthTest = 0x4,    // test against the depth image
    kUvoDrawTransformed = 0x8,  // the general transformed way
    kUvoDrawSmooth = 0x10,      // bilinear sampling
    kUvoDrawNoSmooth = 0x20,    // wins over smooth
    kUvoDrawFixedPoint = 0x40,  // x and y are 16.16
    kUvoDrawPolygon = 0x80,     // the points give the destination outline
    kUvoDrawSourceOpMask = 0x00FF0000,
    kUvoDrawCombineOpMask = 0xFF000000,
};

struct UvoDrawImageParam {
    uint32_t flags;
    int32_t x, y;
    const UvoImageBuffer* source;
    const UvoRect* sourceRect;  // inclusive corners, or null for all
    uint32_t color1, color2;    // 0x00RRGGBB ramp ends
    int32_t transparency;       // 0 opaque .. 256 invisible
    uint32_t depthValue;
    const float* matrix;        // m0, m1, m2, m3, or null
    uint32_t parameter;         // source-operation colour or key
    int32_t pointCount;
    const float* points;        // (x, y) pairs of the destination polygon
};

struct UvoDrawDestination {
    UvoImageBuffer* image;
    int32_t x0, y0, x1, y1;
    UvoImageBuffer* depth;
};

struct UvoDrawContext;

// The operation table, in its fixed order.
struct UvoDrawOperations {
    int32_t (*Release)(UvoDrawContext* context);
    int32_t (*SetDestination)(UvoDrawContext* context, UvoImageBuffer* image, const UvoRect* clip,
                              UvoImageBuffer* depth);
    int32_t (*GetDestination)(UvoDrawContext* context, UvoDrawDestination* out);
    uint32_t (*GetFlags)(UvoDrawContext* context);
    uint32_t (*SetFlags)(UvoDrawContext* context, uint32_t flags);
    int32_t (*GetOrigin)(UvoDrawContext* context, UvoPoint* out);
    int32_t (*SetOrigin)(UvoDrawContext* context, const UvoPoint* origin);
    void (*unused7)();
    int32_t (*PrepareDrawImage)(UvoDrawContext* context, const UvoDrawImageParam* param);
    int32_t (*Draw)(UvoDrawContext* context);
    void (*unused10)();
    int32_t (*DrawLine)(UvoDrawContext* context, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                        uint32_t color, int32_t transparency, uint32_t fillFlags);
    int32_t (*FillRectangle)(UvoDrawContext* context, const UvoRect* rect, uint32_t color,
                             int32_t transparency, uint32_t fillFlags);
    int32_t (*FillEllipse)(UvoDrawContext* context, const UvoPoint* centre, const UvoPoint* radii,
                           uint32_t color, int32_t transparency, uint32_t fillFlags);
    int32_t (*FillPolygon)(UvoDrawContext* context, const UvoPoint* points, int32_t count,
                           uint32_t color, int32_t transparency, uint32_t fillFlags);
    int32_t (*FillShape)(UvoDrawContext* context);
    int32_t (*FrameShape)(UvoDrawContext* context);
};
static_assert(sizeof(UvoDrawOperations) == 17 * sizeof(void*), "seventeen operations");

// Which routine a prepared draw runs; tests read it to see the choice.
enum UvoDrawRoutine : uint32_t {
    kUvoRoutineNotPrepared,
    kUvoRoutineEmpty,
    kUvoRoutineRows,        // fetch, operation, combine per row
    kUvoRoutineDirectRows,  // combine straight from the source rows
    kUvoRoutineFastRows,    // one row kernel per row
    kUvoRoutineSpans,       // transformed spans
    kUvoRoutineConversion,
};

struct UvoDrawContext {
    UvoDrawOperations ops;

    // Kernels of the prepared draw.
    UvoFetchKernel fetch;
    UvoLineKernel lineOperation;
    UvoCombineKernel combine;
    UvoRowKernel rowKernel;
    int32_t rowCount;  // what the row kernel is given per row
    UvoDrawRoutine routine;

    uint32_t flags;  // 0x10 and 0x20 only
    UvoPoint origin;
    UvoKernelState state;
    // The transparencies the three tone tables of the state were made for, as
    // 1 + mix + 512 * op (mix for the source and destination shares, op for
    // the source operations), or 0 once anything else has written them.
    uint32_t toneKey;

    // Transformed walk: the source position at column 0 of the current span
    // row, and the inverse matrix in 16.16.
    int32_t rowU, rowV;
    int32_t dudx, dvdx, dudy, dvdy;

    AxoHeapHandle heap;
    UvoImageBuffer* destination;
    UvoRect clip;
    UvoImageBuffer* depth;
    UvoSpanRows* spans;
    uint8_t** ownedRows;
    int32_t ownedRowCount;

    uint32_t drawFlags;  // effective flags of the prepared draw
    UvoImageBuffer destinationView, depthView, sourceView;
    uint32_t* line;  // one destination row of 32-bit pixels, 16-byte aligned
    void* lineBlock;
    // What the span-row buffer and the line block hold, in bytes: a new
    // destination that fits keeps them.
    size_t spanBytes, lineBytes;

    // The prepared shape: its colour, transparency and fill flags, and the
    // span kernel FillShape and FrameShape run over its rows (false: the
    // destination is not one the kernel handles).
    uint32_t shapeColor;
    int32_t shapeTransparency;
    uint32_t shapeFlags;
    int32_t shapeAlphaMode;  // of the 32-bit blend, as uvos::BlendSpan32 takes it
    bool (*spanKernel)(UvoDrawContext* context, uint8_t* row, int32_t left, int32_t right);
};

// Fill flags of the shape operations.
enum : uint32_t {
    kUvoFillBlend = 0x1,  // premultiplied colour, faded by the transparency
    kUvoFillTone = 0x100, // the colour's bytes are tone levels
};

// A new context with its own heap, or null.
UvoDrawContext* uvoCreateDrawContext();
