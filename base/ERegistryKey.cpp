/*
 * Wraps one platform registry key: Create or Open stores a handle, the setters and queries work on
 * it, and Close or the destructor gives it up. The handle and its open flag change together, and
 * just after the platform call has succeeded, so a failed open leaves no half-set state. Numbers
 * are packed into bytes lowest first on writing and rebuilt in the same order on reading, which
 * keeps the stored form independent of the processor. Queries hide failures behind the caller's
 * default, whereas setters report them.
 */
#include "base/ERegistryKey.h"

#include <cstring>

#include "base/AxoHeap.h"

ERegistryKey::ERegistryKey() : m_key(nullptr), m_open(0) {}

ERegistryKey::~ERegistryKey() {
    Close();
}

AxoError ERegistryKey::Create(plat::RegKey parent, const char* subKey, uint32_t access) {
    Close();
    plat::RegKey key = nullptr;
    // Receives whether the key was new or already there; the value is dropped, so callers cannot
    // tell the two cases apart.
    uint32_t disposition = 0;
    if (plat::RegCreateKey(parent, subKey, access, &key, &disposition) != plat::kErrorSuccess)
        return kAxoErrorGeneral;
    m_key = key;
    m_open = 1;
    return kAxoSuccess;
}

AxoError ERegistryKey::Open(plat::RegKey parent, const char* subKey, uint32_t access) {
    Close();
    // A local receives the handle so that m_key is written only once the call has succeeded.
    plat::RegKey key = nullptr;
    if (plat::RegOpenKey(parent, subKey, access, &key) != plat::kErrorSuccess)
        return kAxoErrorGeneral;
    m_key = key;
    m_open = 1;
    return kAxoSuccess;
}

AxoError ERegistryKey::Delete(plat::RegKey parent, const char* subKey) {
    return plat::RegDeleteKey(parent, subKey) == plat::kErrorSuccess ? kAxoSuccess
                                                                     : kAxoErrorGeneral;
}

AxoError ERegistryKey::Close() {
    // The flag, not the handle, decides, so a second Close does nothing.
    if (!m_open) return kAxoSuccess;
    int32_t e = plat::RegCloseKey(m_key);
    if (e != plat::kErrorSuccess) return e;
    m_key = nullptr;
    m_open = 0;
    return kAxoSuccess;
}

AxoError ERegistryKey::SetDWORD(const char* name, uint32_t value) {
    uint8_t bytes[4];
    // Lowest byte first: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return plat::RegSetValue(m_key, name, plat::kRegDword, bytes, 4) == plat::kErrorSuccess
               ? kAxoSuccess
               : kAxoErrorGeneral;
}

AxoError ERegistryKey::SetQWORD(const char* name, uint32_t low, uint32_t high) {
    // The cast must come before the shift, because shifting a 32-bit value by 32 is undefined.
    uint64_t value = (static_cast<uint64_t>(high) << 32) | low;
    uint8_t bytes[8];
    for (int i = 0; i < 8; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return plat::RegSetValue(m_key, name, plat::kRegQword, bytes, 8) == plat::kErrorSuccess
               ? kAxoSuccess
               : kAxoErrorGeneral;
}

AxoError ERegistryKey::SetString(const char* name, const char* text) {
    // A null text is stored as an empty string, which is one zero byte.
    if (!text) text = "";
    uint32_t size = static_cast<uint32_t>(strlen(text)) + 1;
    return plat::RegSetValue(m_key, name, plat::kRegSz, text, size) == plat::kErrorSuccess
               ? kAxoSuccess
               : kAxoErrorGeneral;
}

uint32_t ERegistryKey::QueryDWORD(const char* name, uint32_t defaultValue) {
    uint8_t bytes[4];
    // Goes in as the room available and comes back as the bytes stored, hence the comparison after
    // the call.
    uint32_t size = sizeof bytes;
    // A shorter value would leave bytes unset: only exactly 4 bytes count.
    if (plat::RegQueryValue(m_key, name, nullptr, bytes, &size) != plat::kErrorSuccess ||
        size != sizeof bytes)
        return defaultValue;
    uint32_t value = 0;
    // Starts at the highest byte and so undoes the packing in SetDWORD.
    for (int i = 3; i >= 0; i--) value = (value << 8) | bytes[i];
    return value;
}

uint64_t ERegistryKey::QueryQWORD(const char* name, uint32_t defaultLow, uint32_t defaultHigh) {
    uint8_t bytes[8];
    uint32_t size = sizeof bytes;
    if (plat::RegQueryValue(m_key, name, nullptr, bytes, &size) != plat::kErrorSuccess ||
        size != sizeof bytes)
        return (static_cast<uint64_t>(defaultHigh) << 32) | defaultLow;
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--) value = (value << 8) | bytes[i];
    return value;
}

// Asks the key for the size of its largest value first, so that one buffer is enough for whichever
// value is named.
EString ERegistryKey::QueryString(const char* name, const char* defaultText) {
    char className[32];
    uint32_t classSize = sizeof className;
    uint32_t maxValueSize = 0;
    int32_t e = plat::RegQueryInfoKey(m_key, className, &classSize, nullptr, nullptr, nullptr,
                                      nullptr, &maxValueSize);
    if (e == plat::kErrorMoreData) {
        // The class name was longer than the buffer: ask once more with room for it.
        uint32_t room = classSize + 1;
        char* bigger = static_cast<char*>(axoHeapAllocate(0, room, 0));
        if (!bigger) return EString(defaultText);
        e = plat::RegQueryInfoKey(m_key, bigger, &room, nullptr, nullptr, nullptr, nullptr,
                                  &maxValueSize);
        // The class name itself is not wanted; the second call was made for maxValueSize.
        axoHeapFree(0, bigger, 0);
    }
    if (e != plat::kErrorSuccess) return EString(defaultText);

    // Without this bound the addition below would wrap: 0xFFFFFFFF + 2 gives 1, far less than the
    // value needs.
    if (maxValueSize > UINT32_MAX - 2) return EString(defaultText);
    uint32_t size = maxValueSize + 2;
    char* buffer = static_cast<char*>(axoHeapAllocate(0, size, 0));
    if (!buffer) return EString(defaultText);
    if (plat::RegQueryValue(m_key, name, nullptr, buffer, &size) != plat::kErrorSuccess) {
        axoHeapFree(0, buffer, 0);
        return EString(defaultText);
    }
    // The text ends at its first zero, or at the last byte when it holds none.
    uint32_t length = 0;
    while (length < size && buffer[length] != '\0') length++;
    // The size test keeps an empty value at length 0; subtracting from 0 would wrap to a huge
    // length.
    if (length == size && size > 0) length = size - 1;
    EString text(buffer, static_cast<int32_t>(length));
    axoHeapFree(0, buffer, 0);
    return text;
}
