// The binding table of the Sprite's own script members.
//
// The Sprite's member indices start after the Resource's: index
// ZvmResource::MemberRange() + k reaches entry k of the table below, the
// handler of kMemberNames[k]. A class's dispatch calls
//
//   zvmCallSpriteHandler(this, index - ZvmResource::MemberRange(), context, arguments)
//
// for an index past the Resource's range, or walks ZvmSpriteHandlers()
// itself. Entry 0 of the arguments is the Sprite; script arguments start at
// entry 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/AxoError.h"
#include "script/bind/ZvmSprite.h"
#include "script/runtime/ZvmBinding.h"

// One member: the handler and the byte offset added to the Sprite's address
// before the call (0 for every Sprite member).
struct ZvmSpriteHandlerEntry {
    ZvmMemberHandler<ZvmSprite> handler;
    ptrdiff_t adjustment;
};

constexpr int32_t kZvmSpriteHandlerCount = 80;

// The 80 entries in the order of ZvmSprite::kMemberNames.
const ZvmSpriteHandlerEntry* ZvmSpriteHandlers();

// Calls own member `ordinal` (0 to 79) of the sprite; any other ordinal
// answers the Sprite's unknown-member text and pushes nothing.
AxoError zvmCallSpriteHandler(ZvmSprite* sprite, int32_t ordinal, ZvmContext* context,
                              ZvmArguments* arguments);
