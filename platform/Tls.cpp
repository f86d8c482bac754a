/*
 * Maps slots directly onto pthread keys, the key's value being the slot index.
 */
#include "platform/Tls.h"

#include <pthread.h>

namespace plat {

uint32_t TlsAllocSlot() {
    pthread_key_t key;
    // Without a destructor, values still set when a thread ends stay their owner's to free.
    if (pthread_key_create(&key, nullptr) != 0) return kTlsNoSlot;
    // Callers would take this key for a failure, so it is given back.
    if (static_cast<uint32_t>(key) == kTlsNoSlot) {
        pthread_key_delete(key);
        return kTlsNoSlot;
    }
    return static_cast<uint32_t>(key);
}

bool TlsFreeSlot(uint32_t slot) {
    return slot != kTlsNoSlot && pthread_key_delete(static_cast<pthread_key_t>(slot)) == 0;
}

void* TlsGetSlot(uint32_t slot) {
    if (slot == kTlsNoSlot) return nullptr;
    return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

bool TlsSetSlot(uint32_t slot, void* value) {
    if (slot == kTlsNoSlot) return false;
    return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

}  // namespace plat
