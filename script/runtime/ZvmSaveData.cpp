/*
 * Turns numbers and UTF-16 text into little-endian bytes and back, so the saved form does not
 * depend on the machine's byte order. The 64-bit calls are built from two 32-bit ones, and text
 * passes through a 512-byte chunk on the stack. Reads and writes answer false for a null file or a
 * short transfer, and whatever was moved before the failure stays moved.
 */
#include "script/runtime/ZvmSaveData.h"

#include <cstring>

bool zvmWriteU32(AxoFileObject* file, uint32_t value) {
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                    uint8_t(value >> 24)};
    return file && file->Write(b, 4) == 4;
}

bool zvmReadU32(AxoFileObject* file, uint32_t* value) {
    uint8_t b[4];
    if (!file || file->Read(b, 4) != 4) return false;
    *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool zvmWriteUnits(AxoFileObject* file, const WChar* units, uint32_t count) {
    if (!file) return false;
    uint8_t chunk[512];
    uint32_t done = 0;
    while (done < count) {
        // At most 256 units fill the 512-byte chunk, so 600 units go out as 256, 256 and 88.
        uint32_t n = count - done < 256 ? count - done : 256;
        for (uint32_t i = 0; i < n; i++) {
            chunk[2 * i] = uint8_t(units[done + i]);
            chunk[2 * i + 1] = uint8_t(units[done + i] >> 8);
        }
        if (file->Write(chunk, 2 * n) != 2 * n) return false;
        done += n;
    }
    return true;
}

bool zvmReadUnits(AxoFileObject* file, WChar* units, uint32_t count) {
    if (!file) return false;
    uint8_t chunk[512];
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = count - done < 256 ? count - done : 256;
        if (file->Read(chunk, 2 * n) != 2 * n) return false;
        for (uint32_t i = 0; i < n; i++) {
            units[done + i] = WChar(chunk[2 * i] | chunk[2 * i + 1] << 8);
        }
        done += n;
    }
    return true;
}

uint64_t zvmRemainingBytes(AxoFileObject* file) {
    if (!file) return 0;
    uint64_t length = file->GetLargeLength();
    uint64_t position = file->GetLargePosition();
    // A position past the end answers 0, where the unsigned subtraction would wrap to a huge
    // count.
    return position < length ? length - position : 0;
}

bool zvmWriteU64(AxoFileObject* file, uint64_t value) {
    return zvmWriteU32(file, uint32_t(value)) && zvmWriteU32(file, uint32_t(value >> 32));
}

bool zvmReadU64(AxoFileObject* file, uint64_t* value) {
    uint32_t lo = 0;
    uint32_t hi = 0;
    // Both halves land in locals first, so a failure leaves the caller's value untouched.
    if (!zvmReadU32(file, &lo) || !zvmReadU32(file, &hi)) return false;
    *value = uint64_t(hi) << 32 | lo;
    return true;
}
