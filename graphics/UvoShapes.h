// The shape operations of the draw context: lines, rectangles, ellipses and
// polygons become span rows in the context's span-row buffer, with a span
// kernel for their fill (solid, blended or through tone tables); FillShape
// fills every row and FrameShape draws the one-pixel outline.
#pragma once

#include <cstdint>

#include "graphics/UvoDrawContext.h"

int32_t uvoShapeDrawLine(UvoDrawContext* context, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         uint32_t color, int32_t transparency, uint32_t fillFlags);
int32_t uvoShapeFillRectangle(UvoDrawContext* context, const UvoRect* rect, uint32_t color,
                              int32_t transparency, uint32_t fillFlags);
int32_t uvoShapeFillEllipse(UvoDrawContext* context, const UvoPoint* centre, const UvoPoint* radii,
                            uint32_t color, int32_t transparency, uint32_t fillFlags);
int32_t uvoShapeFillPolygon(UvoDrawContext* context, const UvoPoint* points, int32_t count,
                            uint32_t color, int32_t transparency, uint32_t fillFlags);

namespace uvos {

// The 32-bit span kernels' arithmetic, shared by their fast paths and tests:
// a solid fill of count words, and the blend of count pixels with the
// premultiplied colour c (bytes already faded) through the destination share
// (i * (256 - cA)) >> 8. alphaMode 0 keeps the alpha byte, 1 scales it like a
// colour byte (the packed variants on destinations without alpha), 2 composes
// it as 255 - T[255 - dA] (destinations with alpha).
void SolidSpan32(uint32_t* pixels, uint32_t color, int32_t count);
void SolidSpan32Simd(uint32_t* pixels, uint32_t color, int32_t count);
void BlendSpan32(uint32_t* pixels, uint32_t color, int32_t alphaMode, int32_t count);
void BlendSpan32Simd(uint32_t* pixels, uint32_t color, int32_t alphaMode, int32_t count);

}  // namespace uvos
