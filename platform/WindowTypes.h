// Value types shared by the message and window services.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace plat {

// Message parameters and results are pointer-sized.
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

struct Point {
    int32_t x;
    int32_t y;
};

// Right and bottom are exclusive.
struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(Point p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
};

inline bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator==(const Point& a, const Point& b) {
    return a.x == b.x && a.y == b.y;
}

// The smallest rectangle holding both; an empty one counts as nothing.
inline Rect UnionRect(const Rect& a, const Rect& b) {
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return {a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
            a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}

// Empty when they do not overlap.
inline Rect IntersectRect(const Rect& a, const Rect& b) {
    Rect r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
           a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    if (r.IsEmpty()) return {0, 0, 0, 0};
    return r;
}

// Opaque handles of the window service. Instance and menu handles are only
// carried through; icons, cursors, brushes and drawing contexts come from the
// services that make them.
struct Icon;
struct Cursor;
struct Brush;
struct Menu;
struct DrawSurface;
using IconHandle = Icon*;
using CursorHandle = Cursor*;
using BrushHandle = Brush*;
using MenuHandle = Menu*;
using DcHandle = DrawSurface*;
using InstanceHandle = void*;

// Packing of two signed 16-bit values into one parameter, as the platform
// packs mouse coordinates: the low word first, zero-extended.
inline LParam MakeLParam(int32_t low, int32_t high) {
    return static_cast<LParam>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16));
}
inline WParam MakeWParam(int32_t low, int32_t high) {
    return static_cast<WParam>(static_cast<uint32_t>(MakeLParam(low, high)));
}
inline uint16_t LowWord(uintptr_t v) {
    return static_cast<uint16_t>(v & 0xFFFF);
}
inline uint16_t HighWord(uintptr_t v) {
    return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}
inline int32_t XFromLParam(LParam l) {
    return static_cast<int16_t>(LowWord(static_cast<uintptr_t>(l)));
}
inline int32_t YFromLParam(LParam l) {
    return static_cast<int16_t>(HighWord(static_cast<uintptr_t>(l)));
}
inline int32_t WheelDeltaFromWParam(WParam w) {
    return static_cast<int16_t>(HighWord(w));
}

}  // namespace plat
