/*
 * Converts points between a view rectangle in a window's client area and a pixel buffer by a
 * linear scale on each axis. Set and Clear change the one stored rectangle and report whether that
 * altered anything, so a caller can skip a repaint. The mapping methods read it, and
 * MapMouseMessage unpacks a mouse point, sends it through ClientToBuffer and packs it again.
 */
#include "sprite/ESpriteView.h"

#include <algorithm>

namespace {

int32_t Scale(int64_t v, int64_t multiplier, int64_t divisor) {
    const int64_t r = v * multiplier / divisor;
    return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

}  // namespace

bool ESpriteView::Set(const ESpriteViewPoint& position, const ESpriteViewPoint& size) {
    if (size.x <= 0 || size.y <= 0) return Clear();
    const bool changed = !m_set || position.x != m_position.x || position.y != m_position.y ||
                         size.x != m_size.x || size.y != m_size.y;
    m_set = true;
    m_position = position;
    m_size = size;
    return changed;
}

bool ESpriteView::Clear() {
    const bool changed = m_set;
    m_set = false;
    return changed;
}

void ESpriteView::ClientToBuffer(ESpriteViewPoint* p, int32_t bw, int32_t bh) const {
    if (!p || !Maps(bw, bh)) return;
    // View at x 100, 200 wide, buffer 400 wide: client 150 gives (150 - 100) * 400 / 200 = 100.
    // Widening first keeps the subtraction from overflowing.
    p->x = Scale(int64_t{p->x} - m_position.x, bw, m_size.x);
    p->y = Scale(int64_t{p->y} - m_position.y, bh, m_size.y);
}

void ESpriteView::BufferToClient(ESpriteViewPoint* p, int32_t bw, int32_t bh) const {
    if (!p || !Maps(bw, bh)) return;
    p->x = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{Scale(p->x, m_size.x, bw)} + m_position.x, INT32_MIN, INT32_MAX));
    p->y = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{Scale(p->y, m_size.y, bh)} + m_position.y, INT32_MIN, INT32_MAX));
}

bool ESpriteView::MapMouseMessage(uint32_t message, plat::LParam* lParam, int32_t bw,
                                  int32_t bh) const {
    if (!lParam || !m_set || message < 0x200 || message > 0x209) return false;
    const uint32_t words = static_cast<uint32_t>(*lParam);
    // The int16_t casts restore the sign, so 0xFFFF means -1, a point left of or above the client
    // area.
    ESpriteViewPoint p{static_cast<int16_t>(words & 0xFFFF), static_cast<int16_t>(words >> 16)};
    ClientToBuffer(&p, bw, bh);
    const uint32_t packed = (static_cast<uint32_t>(p.x) & 0xFFFF) |
                            ((static_cast<uint32_t>(p.y) & 0xFFFF) << 16);
    *lParam = static_cast<plat::LParam>(packed);
    return true;
}
