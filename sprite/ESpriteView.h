// The view rectangle of a window-bound sprite tree: where, and how large,
// the root's buffer is shown in the client area, and the mapping of points
// between client and buffer coordinates that goes with it.
#pragma once

#include <cstdint>

#include "platform/WindowTypes.h"

struct ESpriteViewPoint {
    int32_t x;
    int32_t y;
};

class ESpriteView {
public:
    // Sets the view; true when that changed anything. A view without area
    // (width or height 0 or less) could map no point: it clears the view.
    bool Set(const ESpriteViewPoint& position, const ESpriteViewPoint& size);
    // True when a view was set.
    bool Clear();

    bool IsSet() const { return m_set; }
    ESpriteViewPoint GetPosition() const { return m_position; }
    ESpriteViewPoint GetSize() const { return m_size; }

    // Client to buffer and back for a buffer of the given size. Points stay
    // as they are without a view or with a buffer of width or height 1 or
    // less. Products are 64-bit, quotients truncate toward zero.
    void ClientToBuffer(ESpriteViewPoint* point, int32_t bufferWidth, int32_t bufferHeight) const;
    void BufferToClient(ESpriteViewPoint* point, int32_t bufferWidth, int32_t bufferHeight) const;

    // The mouse messages (0x200-0x209; not the wheel, whose point is on the
    // screen) have their client point, signed 16-bit x and y in lParam,
    // mapped to the buffer. True when lParam was rewritten.
    bool MapMouseMessage(uint32_t message, plat::LParam* lParam, int32_t bufferWidth,
                         int32_t bufferHeight) const;

private:
    bool Maps(int32_t bufferWidth, int32_t bufferHeight) const {
        return m_set && bufferWidth > 1 && bufferHeight > 1;
    }

    bool m_set = false;
    ESpriteViewPoint m_position{0, 0};
    ESpriteViewPoint m_size{0, 0};
};
