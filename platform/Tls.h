// Thread-local storage slots, addressed by a small index.
#pragma once

#include <cstdint>

namespace plat {

// The index value that means "no slot".
constexpr uint32_t kTlsNoSlot = 0xFFFFFFFFu;

uint32_t TlsAllocSlot();              // kTlsNoSlot when none is left
bool TlsFreeSlot(uint32_t slot);
void* TlsGetSlot(uint32_t slot);      // null for an unset or bad slot
bool TlsSetSlot(uint32_t slot, void* value);

}  // namespace plat
