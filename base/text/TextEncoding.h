// Text encodings of the engine's files and the backslash escapes.
//
// Japanese text reaches the engine in five encodings, known by a small index
// and by the name that XML declarations and scripts use. The coders use the
// engine's own JIS tables, never the system code page, so the result does not
// depend on the machine. Unconvertible characters and malformed UTF-8 become
// "?"; other malformed input is decoded as far as it goes. Input is never
// read past its end. Wide text is UTF-16: characters beyond 16 bits are
// surrogate pairs.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/EString.h"

enum : int {
    kEncodingShiftJis = 0,
    kEncodingUtf8 = 1,
    kEncodingIso2022Jp = 2,
    kEncodingEucJp = 3,
    kEncodingUtf16 = 4,
    kEncodingCount = 5,
};

// Index of an encoding name or of one of its usual other names (UTF8, SJIS,
// cp932, ...), ignoring letter case; 0 (Shift-JIS) for a null or unknown
// name, never -1.
int FindEncodingName(const char* name);
// The same, but -1 for a null or unknown name.
int LookUpEncodingName(const char* name);
// Name of an encoding index, null outside 0-4.
const char* GetEncodingName(int index);

// Decodes every byte of `bytes` (embedded zero bytes included) into `out`,
// replacing its content. An unknown index answers a message and leaves `out`
// untouched.
AxoError DecodeEncodedText(EWideString& out, const EString& bytes, int encoding);
// Replaces `out` with the bytes of `text` in the encoding; the string's
// length is the byte count. An unknown index answers a message and leaves
// `out` untouched.
AxoError EncodeWideText(EString& out, const EWideString& text, int encoding);

// Guesses the encoding of unmarked bytes: 0, 1, 2 or 3, or -1 when no
// encoding fits. Plain ASCII gives 0.
int GuessEncoding(const EString& bytes);

// Replaces backslash escapes (\n, \x41, \101, ...) by the units they stand
// for. Answers 0.
AxoError DecodeEscapeSequences(EWideString& s);
// Writes controls, backslashes and quotes as escapes that the decoder reads
// back to the same text. Answers 0.
AxoError EncodeEscapeSequences(EWideString& s);
