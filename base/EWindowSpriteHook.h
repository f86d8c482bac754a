// The window-bound sprite interface, as the input filter sees it.
//
// The sprite tree's window interface lives higher up (sprite/) and derives
// from this hook, which declares no class name of its own: the sprite class
// answers its own name and then its bases' chains. The input filter needs
// only these two operations and the window the interface listens to (the
// base's GetWindow). While a filter is registered here, the interface's own
// window procedure offers the filter the window's messages (those its tree
// did not take, and key releases always), and the window itself offers the
// filter none.
#pragma once

#include <cstdint>

#include "base/EWindowInterface.h"
#include "platform/Types.h"

class EInputFilter;

class EWindowSpriteHook : public EWindowInterface {
public:
    // Under the sprite tree's lock: the filter to offer messages to; null
    // removes it.
    virtual void SetInputFilter(EInputFilter* filter) = 0;
    // Under the sprite tree's lock: queues a command for the tree (its id is
    // the part of the full id after the last backslash or slash) and signals
    // the command queue.
    virtual void QueueCommand(const WChar* fullId, uint32_t notification, uint32_t parameter) = 0;
};
