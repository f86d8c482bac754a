// Japanese character codes: Shift-JIS, JIS, EUC-JP and UTF-16.
//
// The engine converts between these itself, with its own code tables, so that
// its files read the same whatever the system's code page. A code is passed
// in the low 16 bits of a 32-bit value: a single byte with a zero high byte,
// a double-byte character with its first byte in bits 8-15.
//
// JIS codes are JIS X 0208 row and cell (0x21-0x7E each) as high and low
// byte; codes with a zero high byte are JIS X 0201 (roman 0x20-0x7E,
// half-width katakana 0xA1-0xDF).
#pragma once

#include <cstdint>

#include "platform/Types.h"

uint32_t ShiftJisToJis(uint32_t code);
uint32_t JisToShiftJis(uint32_t code);
uint32_t EucJpToJis(uint32_t code);
uint32_t JisToEucJp(uint32_t code);

// The UTF-16 unit of a JIS code, or -1. Codes up to 0x7F are returned as they are.
int32_t JisToUnicode(uint32_t code);
// The JIS code of a UTF-16 unit, or -1. Units up to 0x7F are returned as they are.
int32_t UnicodeToJis(uint32_t unit);

// Shift-JIS text to UTF-16; `count` -1 means up to and including the
// terminator. Unmapped characters become '?'. With a null output only
// counts; otherwise stops when `capacity` units are written. Returns the
// number of units.
int32_t ShiftJisToUnicode(const char* bytes, int32_t count, WChar* out, int32_t capacity);
// UTF-16 text to Shift-JIS, the same way. A character that does not fit
// whole in the output is not written.
int32_t UnicodeToShiftJis(const WChar* units, int32_t count, char* out, int32_t capacity);

// Through the system code page: the result of the system conversion (the
// size needed when the output is null, 0 on failure).
int32_t MultiByteToWide(const char* bytes, int32_t count, WChar* out, int32_t capacity);
int32_t WideToMultiByte(const WChar* units, int32_t count, char* out, int32_t capacity);

// The code tables: 256 rows indexed by the high byte, each null or 256
// values indexed by the low byte; 0 means no character.
extern const uint16_t* const kJisToUnicodeRows[256];
extern const uint16_t* const kUnicodeToJisRows[256];
