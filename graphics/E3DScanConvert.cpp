/*
 * Turns a convex polygon into one left and one right end for each destination row it covers. The
 * vertices are copied, clipped against the four sides of the rectangle and rounded to 16.16, then
 * two chains of edges walk down from the top vertex, one forward and one backward through the
 * vertex list. For each row both chains are moved to the edge that serves it, each yields one end,
 * and the two are put in order of x. Rows are addressed relative to the buffer's first row, so
 * that field has to be set before the first row is touched.
 */
#include "graphics/E3DScanConvert.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/ZykLibrary.h"

namespace {

// A polygon corner in double precision. Clipping makes new ones, so the caller's arrays are never
// written.
struct Vertex {
    double x, y;
    uint8_t attributes[8];
    double normal[4];
};

// Makes the vertex where edge a to b meets a bound, t being the fraction of the way from a. The
// clipped coordinate is set to the bound itself and not interpolated, because the test for a top
// lying exactly on the clip's top row needs the exact value. Attributes move in steps of 1/128:
// from 10 to 20 at t = 0.25 the step is 32, 10 * 32 / 128 truncates to 2, and the result is 12.
Vertex Cross(const Vertex& a, const Vertex& b, double t, bool onY, double bound) {
    Vertex v;
    if (onY) {
        v.y = bound;
        v.x = a.x + (b.x - a.x) * t;
    } else {
        v.x = bound;
        v.y = a.y + (b.y - a.y) * t;
    }
    for (int k = 0; k < 4; k++) v.normal[k] = a.normal[k] + (b.normal[k] - a.normal[k]) * t;
    const int32_t step = static_cast<int32_t>(e3dRoundToInt64(128.0 * t));
    for (int k = 0; k < 8; k++) {
        int32_t c = a.attributes[k] + (b.attributes[k] - a.attributes[k]) * step / 128;
        v.attributes[k] = static_cast<uint8_t>(c < 0 ? 0 : (c > 255 ? 255 : c));
    }
    return v;
}

// Keeps the part of the polygon on one side of a bound (keepBelow: values
// below it), inserting the crossings.
std::vector<Vertex> ClipAgainst(const std::vector<Vertex>& in, bool onY, double bound,
                                bool keepBelow) {
    // An empty polygon passes straight through: the loop does not run, so the modulo by n is never
    // reached with zero.
    std::vector<Vertex> out;
    const size_t n = in.size();
    auto inside = [&](const Vertex& v) {
        const double c = onY ? v.y : v.x;
        return keepBelow ? c <= bound : c >= bound;
    };
    for (size_t i = 0; i < n; i++) {
        const Vertex& a = in[i];
        const Vertex& b = in[(i + 1) % n];
        const bool ia = inside(a), ib = inside(b);
        if (ia) out.push_back(a);
        // The ends lie on different sides here, so cb - ca cannot be zero. A vertex exactly on the
        // bound counts as inside; if its neighbour is outside it is emitted twice, and Enter copes
        // with such edges of no height.
        if (ia != ib) {
            const double ca = onY ? a.y : a.x, cb = onY ? b.y : b.x;
            out.push_back(Cross(a, b, (bound - ca) / (cb - ca), onY, bound));
        }
    }
    return out;
}

// One chain of edges from the top vertex to the bottom, in one direction.
struct Chain {
    const std::vector<Vertex>* v;
    const std::vector<double>* fx;  // 16.16 positions
    const std::vector<double>* fy;
    int32_t step;       // +1 or -1 through the vertices
    int32_t at, next;   // current edge
    int32_t steps;      // edges walked
    double x0, slope;   // x at the edge's first row, and per row (16.16)
    int64_t firstRow;
    double a0[8], aSlope[8];
    double n0[4], nSlope[4];
    // Without vertex attributes (or normals) every one is 0 and so is every
    // interpolated value: those are then neither interpolated nor stored.
    bool attributes, normals;

    // Prepares the edge from at to next. A row y is sampled one 16.16 unit before y * 65536: for
    // ya = 2.25 (147456) the fraction is 16384, firstRow is 3, and x0 lies 49151 units further
    // down, at 196607 = 3 * 65536 - 1. An edge of no height gets slope 0 instead of a division by
    // zero.
    void Enter() {
        const double ya = (*fy)[at], yb = (*fy)[next];
        const double s = yb != ya ? ((*fx)[next] - (*fx)[at]) / (yb - ya) : 0;
        const int64_t yai = static_cast<int64_t>(ya);
        const double frac = static_cast<double>(yai & 0xFFFF);
        firstRow = (yai >> 16) + 1;
        x0 = (*fx)[at] + s * (65535.0 - frac);
        slope = s * 65536.0;
        const Vertex& a = (*v)[at];
        const Vertex& b = (*v)[next];
        const double rows = yb != ya ? (yb - ya) / 65536.0 : 1;
        const double lead = (65535.0 - frac) / 65536.0;
        for (int k = 0; attributes && k < 8; k++) {
            // The factor 128 is divided out again in StoreEnd.
            aSlope[k] = (b.attributes[k] - a.attributes[k]) * 128.0 / rows;
            a0[k] = a.attributes[k] * 128.0 + aSlope[k] * lead;
        }
        for (int k = 0; normals && k < 4; k++) {
            nSlope[k] = (b.normal[k] - a.normal[k]) / rows;
            n0[k] = a.normal[k] + nSlope[k] * lead;
        }
    }
    // Moves to the edge that serves row y; false when the chain has ended.
    bool Serve(int64_t y, int32_t count) {
        // An edge ending exactly on row y still serves it. Horizontal edges at the top are stepped
        // over here, since their end lies above the first row asked for. The count of edges walked
        // stops a chain from circling the polygon forever.
        while ((*fy)[next] < static_cast<double>(y) * 65536.0) {
            if (++steps >= count) return false;
            at = next;
            next = (next + step + count) % count;
            Enter();
        }
        return true;
    }
};

void StoreEnd(const Chain& c, int64_t y, double& x, uint8_t* attributes, int16_t* normal) {
    // Computed afresh from the edge's first row instead of added up row by row, so errors do not
    // accumulate and an edge may be entered late. Serve guarantees that y is not before firstRow.
    const double k = static_cast<double>(y - c.firstRow);
    x = c.x0 + c.slope * k;
    if (c.attributes) {
        for (int i = 0; i < 8; i++) attributes[i] = static_cast<uint8_t>(e3dFloorToByte((c.a0[i] + c.aSlope[i] * k) / 128.0));
    } else {
        memset(attributes, 0, 8);
    }
    if (c.normals) {
        for (int i = 0; i < 4; i++) normal[i] = e3dNormalComponent(c.n0[i] + c.nSlope[i] * k);
    } else {
        memset(normal, 0, 8);
    }
}

// Pulls an end into the inclusive clip: past the left side it becomes the start of the first
// pixel, past the right side the end of the last one. An x of exactly x1 + 1, which the clipping
// lets through, becomes x1 with fraction 65535.
void ClipEnd(int32_t& integer, int32_t& fraction, const UvoRect& clip) {
    if (integer < clip.x0) {
        integer = clip.x0;
        fraction = 0;
    } else if (integer > clip.x1) {
        integer = clip.x1;
        fraction = 65535;
    }
}

// The fraction is never negative, as the shift rounds down: -1.25 is -81920, which gives integer
// -2 and fraction 49152.
void Split(double x16, int32_t& integer, int32_t& fraction) {
    const int64_t v = e3dRoundToInt64(x16);
    integer = static_cast<int32_t>(v >> 16);
    fraction = static_cast<int32_t>(v & 0xFFFF);
}

}  // namespace

UvoSpanRows* e3dScanConvertPolygon(UvoSpanRows* buffer, const UvoRect* clip, int32_t count,
                                   const float* positions, const uint8_t* attributes,
                                   const float* normals) {
    if (!buffer || !clip || count < 3 || !positions) return nullptr;
    const bool carryNormals = (zykGetEnabledProcessorType() & kZykProcessorSSE) != 0;
    std::vector<Vertex> poly(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++) {
        Vertex& v = poly[static_cast<size_t>(i)];
        v.x = positions[2 * i];
        v.y = positions[2 * i + 1];
        if (attributes) {
            memcpy(v.attributes, attributes + 8 * i, 8);
        } else {
            memset(v.attributes, 0, 8);
        }
        double len = 0;
        for (int k = 0; k < 4; k++) {
            v.normal[k] = normals && carryNormals ? normals[4 * i + k] : 0;
            len += v.normal[k] * v.normal[k];
        }
        // A normal of length zero stays zero; dividing would give NaN.
        if (len > 0) {
            len = std::sqrt(len);
            for (double& c : v.normal) c /= len;
        }
    }
    // Top and bottom first, then left and right.
    poly = ClipAgainst(poly, true, clip->y0, false);
    // The rectangle is inclusive, so its last pixel row reaches to y1 + 1; the same holds for x1
    // below.
    poly = ClipAgainst(poly, true, static_cast<double>(clip->y1) + 1, true);
    poly = ClipAgainst(poly, false, clip->x0, false);
    poly = ClipAgainst(poly, false, static_cast<double>(clip->x1) + 1, true);
    const int32_t n = static_cast<int32_t>(poly.size());
    if (n < 3) return nullptr;

    std::vector<double> fx(static_cast<size_t>(n)), fy(static_cast<size_t>(n));
    int32_t top = 0;
    double bottom = -1e300;
    for (int32_t i = 0; i < n; i++) {
        fx[static_cast<size_t>(i)] = static_cast<double>(e3dRoundToInt64(poly[static_cast<size_t>(i)].x * 65536.0));
        fy[static_cast<size_t>(i)] = static_cast<double>(e3dRoundToInt64(poly[static_cast<size_t>(i)].y * 65536.0));
        if (fy[static_cast<size_t>(i)] < fy[static_cast<size_t>(top)]) top = i;
        if (fy[static_cast<size_t>(i)] > bottom) bottom = fy[static_cast<size_t>(i)];
    }
    const int64_t topY = static_cast<int64_t>(fy[static_cast<size_t>(top)]);
    int64_t lastRow = static_cast<int64_t>(bottom) >> 16;
    // A polygon cut at y1 + 1 has its bottom on that row, which is outside the rectangle.
    if (lastRow > clip->y1) lastRow = clip->y1;
    // Rows start below the top, even when the top is a whole number. Of two polygons sharing a
    // horizontal edge at y = 4, the upper ends with row 4 and the lower starts with row 5, so no
    // row is drawn twice.
    int64_t y = (topY >> 16) + 1;

    int32_t stored = 0;
    auto rowAt = [&](int64_t row) -> UvoSpanRow& { return buffer->rows[row - buffer->first]; };
    // A top lying exactly on the clip's top row yields that row first,
    // from the leftmost to the rightmost vertex on it.
    if ((topY & 0xFFFF) == 0 && (topY >> 16) == clip->y0 && (topY >> 16) <= lastRow) {
        double lo = 1e300, hi = -1e300;
        int32_t il = top, ih = top;
        for (int32_t i = 0; i < n; i++) {
            if (fy[static_cast<size_t>(i)] != static_cast<double>(topY)) continue;
            if (fx[static_cast<size_t>(i)] < lo) lo = fx[static_cast<size_t>(i)], il = i;
            if (fx[static_cast<size_t>(i)] > hi) hi = fx[static_cast<size_t>(i)], ih = i;
        }
        // Must precede rowAt, which subtracts it.
        buffer->first = clip->y0;
        UvoSpanRow& r = rowAt(clip->y0);
        memset(&r, 0, sizeof r);
        Split(lo, r.leftX, r.leftFraction);
        Split(hi, r.rightX, r.rightFraction);
        memcpy(r.leftAttributes, poly[static_cast<size_t>(il)].attributes, 8);
        memcpy(r.rightAttributes, poly[static_cast<size_t>(ih)].attributes, 8);
        for (int k = 0; k < 4; k++) {
            r.leftNormal[k] = e3dNormalComponent(poly[static_cast<size_t>(il)].normal[k]);
            r.rightNormal[k] = e3dNormalComponent(poly[static_cast<size_t>(ih)].normal[k]);
        }
        // Clipped as a whole.
        if (r.leftX > clip->x1) {
            // Both ends lie on the bound x1 + 1. ClipEnd would give both fraction 65535 and so a
            // span without width; this makes it the whole last pixel.
            r.leftX = r.rightX = clip->x1;
            r.leftFraction = 0;
            r.rightFraction = 65535;
        } else if (r.rightX < clip->x0) {
            r.leftX = r.rightX = clip->x0;
            r.leftFraction = 0;
            r.rightFraction = 65535;
        } else {
            ClipEnd(r.leftX, r.leftFraction, *clip);
            ClipEnd(r.rightX, r.rightFraction, *clip);
        }
        stored = 1;
        buffer->last = clip->y0;
    }

    Chain chains[2];
    for (int c = 0; c < 2; c++) {
        Chain& ch = chains[c];
        ch.v = &poly;
        ch.fx = &fx;
        ch.fy = &fy;
        ch.step = c == 0 ? 1 : -1;
        ch.at = top;
        ch.next = (top + ch.step + n) % n;
        ch.steps = 0;
        ch.attributes = attributes != nullptr;
        ch.normals = normals != nullptr && carryNormals;
        ch.Enter();
    }
    for (; y <= lastRow; y++) {
        if (!chains[0].Serve(y, n) || !chains[1].Serve(y, n)) break;
        if (!stored) buffer->first = static_cast<int32_t>(y);
        UvoSpanRow& r = rowAt(y);
        double xa, xb;
        // Scratch for the second chain's end; only its left fields are used.
        UvoSpanRow e;
        StoreEnd(chains[0], y, xa, r.leftAttributes, r.leftNormal);
        StoreEnd(chains[1], y, xb, e.leftAttributes, e.leftNormal);
        int32_t ia, fa, ib, fb;
        Split(xa, ia, fa);
        Split(xb, ib, fb);
        // The order is decided by position, so the polygon may run in either direction. On a tie
        // the first chain stays on the left.
        if (ib < ia || (ib == ia && fb < fa)) {
            // The second chain is the left end.
            memcpy(r.rightAttributes, r.leftAttributes, 8);
            memcpy(r.rightNormal, r.leftNormal, 8);
            // The first chain's values have already been moved to the right side, so the left
            // fields may now be overwritten.
            memcpy(r.leftAttributes, e.leftAttributes, 8);
            memcpy(r.leftNormal, e.leftNormal, 8);
            r.leftX = ib, r.leftFraction = fb, r.rightX = ia, r.rightFraction = fa;
        } else {
            memcpy(r.rightAttributes, e.leftAttributes, 8);
            memcpy(r.rightNormal, e.leftNormal, 8);
            r.leftX = ia, r.leftFraction = fa, r.rightX = ib, r.rightFraction = fb;
        }
        ClipEnd(r.leftX, r.leftFraction, *clip);
        ClipEnd(r.rightX, r.rightFraction, *clip);
        buffer->last = static_cast<int32_t>(y);
        stored++;
    }
    return stored ? buffer : nullptr;
}
