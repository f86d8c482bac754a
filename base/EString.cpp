/*
 * Implements the narrow and wide strings on one shared template that manages a buffer, a length
 * and a capacity. A buffer with capacity 0 is borrowed from the caller: it is not freed here, and
 * the editing methods move to an owned copy before they write. ReallocBuffer is the central step
 * and reports nothing, so its callers check the buffer and capacity afterwards and mostly leave
 * the string as it was when memory ran out. On top of that sit code-page conversion, number
 * formatting, comparison, search, trimming and splitting of file paths. Narrow text may hold
 * double-byte characters, so several narrow loops track lead bytes where their wide counterparts
 * go unit by unit.
 */
#include "base/EString.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/AxoHeap.h"
#include "base/JisCode.h"
#include "platform/CodePage.h"

namespace {

[[maybe_unused]] bool IsLead(char c) {
    // The cast stops bytes from 0x80 up from being passed as negative numbers where char is
    // signed.
    return plat::IsLeadByte(static_cast<unsigned char>(c));
}

template <class T>
bool IsSeparator(T c) {
    return c == T('\\') || c == T('/');
}

// Folds the ASCII letters a to z; other characters come back unchanged, accented ones included.
template <class T>
T FoldUpper(T c) {
    return (c >= T('a') && c <= T('z')) ? T(c - T('a') + T('A')) : c;
}

// Writes the decimal digits of a non-negative value; returns their count.
template <class T>
uint32_t WriteDigits(T* out, uint64_t value) {
    // The largest 64-bit value has 20 digits, so 24 places are enough.
    T digits[24];
    uint32_t n = 0;
    // The body runs before the test so that 0 still yields one digit.
    do {
        digits[n++] = T('0' + value % 10);
        value /= 10;
    } while (value != 0);
    // Division produced the digits from the lowest up, so they are copied out backwards.
    for (uint32_t i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// EStringBase

template <class T>
EStringBase<T>::~EStringBase() {
    // Capacity 0 marks borrowed text, which belongs to someone else.
    if (m_buffer && m_capacity) axoHeapFree(0, m_buffer, 0);
}

// Gives the string an owned buffer for n characters, at least one, in three ways: a first
// allocation, a resize, or a copy out of borrowed text. The capacity is stored last, so a failed
// allocation leaves the string unchanged, a borrowed one still borrowed. The length is not
// adjusted here; callers that shrink the text set it themselves.
template <class T>
void EStringBase<T>::ReallocBuffer(uint32_t n) {
    uint32_t size = n < 1 ? 1 : n;
    // The extra element holds the terminator, which the capacity does not count: n = 15 allocates
    // 16 elements.
    size_t bytes = (static_cast<size_t>(size) + 1) * sizeof(T);
    if (!m_buffer) {
        T* p = static_cast<T*>(axoHeapAllocate(0, bytes, 0));
        if (!p) return;
        p[0] = 0;
        m_buffer = p;
    } else if (m_capacity) {
        T* p = static_cast<T*>(axoHeapReallocate(0, m_buffer, bytes, 0));
        if (!p) return;
        m_buffer = p;
        // A shrunk buffer stays terminated.
        if (m_length >= size) m_buffer[size] = 0;
    } else {
        T* p = static_cast<T*>(axoHeapAllocate(0, bytes, 0));
        if (!p) return;
        // Borrowed text may be longer than the new size; the copy is then cut to fit.
        uint32_t keep = m_length < size ? m_length : size;
        memcpy(p, m_buffer, keep * sizeof(T));
        p[keep] = 0;
        m_buffer = p;
    }
    m_capacity = size;
}

template <class T>
void EStringBase<T>::FreeBuffer() {
    if (!m_buffer) return;
    // Borrowed text is merely let go; the fields are reset either way.
    if (m_capacity) axoHeapFree(0, m_buffer, 0);
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
}

template <class T>
uint32_t EStringBase<T>::TextLength(const T* text) {
    if (!text) return 0;
    uint32_t n = 0;
    while (text[n]) n++;
    return n;
}

// Points at the caller's text without copying it, so that text must outlive the borrowing. A
// negative length means the text ends at its zero.
template <class T>
void EStringBase<T>::Borrow(const T* text, int32_t length) {
    FreeBuffer();
    if (!text) return;
    // Dropping const is acceptable because capacity 0 sends the editing methods through
    // ReallocBuffer before they write.
    m_buffer = const_cast<T*>(text);
    m_length = length < 0 ? TextLength(text) : static_cast<uint32_t>(length);
    m_capacity = 0;
}

// Characters between the old and the new length are not filled in; a caller that grows the string
// has to write them. Borrowed text is copied first even when the length shrinks, since the
// terminator is written into the buffer.
template <class T>
void EStringBase<T>::SetLength(uint32_t n) {
    if (!m_buffer || m_capacity == 0 || n > m_capacity) ReallocBuffer(n);
    if (!m_buffer || m_capacity < n) return;
    m_length = n;
    m_buffer[n] = 0;
}

// A null or empty range returns early without clearing the string, so this suits freshly built
// targets. The range must not lie in this string's own buffer, which may move before the copy.
template <class T>
void EStringBase<T>::SetRange(const T* text, uint32_t count) {
    if (!text || count == 0) return;
    ReallocBuffer(GrowthCapacity(count));
    if (!m_buffer || m_capacity < count) return;
    memcpy(m_buffer, text, count * sizeof(T));
    m_buffer[count] = 0;
    m_length = count;
}

// The result owns its buffer even when the other string is borrowed. ReallocBuffer reads the
// current fields, so they must be initialised before this runs.
template <class T>
void EStringBase<T>::InitCopy(const EStringBase& other) {
    uint32_t n = other.m_length;
    ReallocBuffer(n);
    if (!m_buffer || m_capacity < n) return;
    if (n) memcpy(m_buffer, other.m_buffer, n * sizeof(T));
    m_buffer[n] = 0;
    m_length = n;
}

// An empty text still gets a buffer here, whereas InitText leaves the string without one.
template <class T>
void EStringBase<T>::InitCString(const T* text) {
    if (!text) return;
    uint32_t n = TextLength(text);
    ReallocBuffer(GrowthCapacity(n));
    if (!m_buffer || m_capacity < n) return;
    memcpy(m_buffer, text, n * sizeof(T));
    m_buffer[n] = 0;
    m_length = n;
}

template <class T>
void EStringBase<T>::InitText(const T* text, int32_t length) {
    if (!text) return;
    uint32_t n = length < 0 ? TextLength(text) : static_cast<uint32_t>(length);
    SetRange(text, n);
}

// The length becomes 1 whatever the character is, so a zero character counts as content.
template <class T>
void EStringBase<T>::InitChar(T c) {
    ReallocBuffer(15);
    if (!m_buffer || m_capacity < 1) return;
    m_buffer[0] = c;
    m_buffer[1] = 0;
    m_length = 1;
}

// A positive width is the total length, sign included: -5 with width 4 gives "-005". Higher digits
// that do not fit are dropped, so 1234 with width 2 gives "34". Zero or less asks for as many
// digits as the value needs.
template <class T>
void EStringBase<T>::InitDecimal(int32_t value, int32_t width) {
    ReallocBuffer(width > 32 ? static_cast<uint32_t>(width) : 32u);
    if (!m_buffer) return;
    uint32_t pos = 0;
    // Widened before negating, because the smallest 32-bit value has no positive counterpart in 32
    // bits.
    int64_t v = value;
    uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
    if (v < 0) m_buffer[pos++] = T('-');
    uint32_t digits;
    if (width > 0) {
        digits = static_cast<uint32_t>(width) - pos;
    } else {
        digits = 1;
        uint64_t limit = 10;
        // Counts digits by raising the limit: 250 passes 10 and 100 but not 1000, which leaves 3.
        while (digits < 19 && magnitude >= limit) {
            digits++;
            limit *= 10;
        }
    }
    for (uint32_t i = digits; i > 0; i--) {
        m_buffer[pos + i - 1] = T('0' + magnitude % 10);
        magnitude /= 10;
    }
    m_length = pos + digits;
    m_buffer[m_length] = 0;
}

// A positive digit count pads with zeros or keeps the low digits: 0x1A2B gives "001A2B" for 6 and
// "2B" for 2. Otherwise the length follows the value, and 0 gives "0".
template <class T>
void EStringBase<T>::InitHexadecimal(uint32_t value, int32_t digits) {
    ReallocBuffer(digits > 32 ? static_cast<uint32_t>(digits) : 32u);
    if (!m_buffer) return;
    uint32_t count;
    if (digits > 0) {
        count = static_cast<uint32_t>(digits);
    } else {
        count = 1;
        // Needs 64 bits: for an eight-digit value the limit reaches 16^8, which is 2^32 and would
        // wrap to 0 in 32 bits.
        uint64_t limit = 16;
        while (count < 16 && value >= limit) {
            count++;
            limit *= 16;
        }
    }
    uint32_t v = value;
    for (uint32_t i = count; i > 0; i--) {
        m_buffer[i - 1] = T("0123456789ABCDEF"[v & 15]);
        v >>= 4;
    }
    m_length = count;
    m_buffer[count] = 0;
}

template <class T>
void EStringBase<T>::AssignString(const EStringBase& other) {
    if (&other == this) return;
    // Emptying an owned buffer keeps its capacity and cannot fail for lack of memory.
    if (other.m_length == 0 && m_buffer && m_capacity) {
        m_buffer[0] = 0;
        m_length = 0;
        return;
    }
    uint32_t n = other.m_length;
    ReallocBuffer(n + 1);
    if (!m_buffer || m_capacity < n) return;
    if (n) memmove(m_buffer, other.m_buffer, n * sizeof(T));
    m_buffer[n] = 0;
    m_length = n;
}

template <class T>
void EStringBase<T>::AssignText(const T* text) {
    // Assigning the string's own text must stop here, before the buffer can move under it.
    if (text && text == m_buffer) return;
    if (!text) {
        if (m_length == 0) return;
        ReallocBuffer(1);
        if (m_buffer) m_buffer[0] = 0;
        m_length = 0;
        return;
    }
    uint32_t n = TextLength(text);
    // The upper bound includes the terminator's position, so a pointer to the end of this text
    // counts as inside and yields an empty string.
    if (m_buffer && text > m_buffer && text <= m_buffer + m_length) {
        // A text inside this string: the buffer may move, so copy it first.
        EStringBase<T> copy;
        copy.SetRange(text, n);
        // The copy stayed empty because memory ran out; nothing has been changed yet.
        if (n && copy.m_length != n) return;
        ReallocBuffer(GrowthCapacity(n));
        if (!m_buffer || m_capacity < n) return;
        if (n) memcpy(m_buffer, copy.m_buffer, n * sizeof(T));
    } else {
        ReallocBuffer(GrowthCapacity(n));
        if (!m_buffer || m_capacity < n) return;
        memcpy(m_buffer, text, n * sizeof(T));
    }
    m_buffer[n] = 0;
    m_length = n;
}

template <class T>
void EStringBase<T>::Append(const T* text, int32_t count) {
    if (!text) return;
    // Counted before anything is written, so appending a string to itself does not chase its own
    // terminator as it moves.
    uint32_t n = count < 0 ? TextLength(text) : static_cast<uint32_t>(count);
    if (n == 0) return;
    uint64_t total = static_cast<uint64_t>(m_length) + n;
    // Lengths and positions are handed around as signed 32-bit numbers, so a longer result is
    // refused and the string stays as it is.
    if (total > 0x7FFFFFFFu) return;
    uint32_t newLength = static_cast<uint32_t>(total);
    // Borrowed text has capacity 0 and therefore takes this branch, which gives it an owned buffer
    // before the write.
    if (newLength >= m_capacity) {
        // The text may lie inside this string's buffer, which may move.
        bool inside = m_buffer && text >= m_buffer && text <= m_buffer + m_length;
        // Kept as an offset because the pointer itself is useless once the buffer has moved.
        size_t offset = inside ? static_cast<size_t>(text - m_buffer) : 0;
        ReallocBuffer(GrowthCapacity(newLength));
        if (!m_buffer || m_capacity < newLength) return;
        if (inside) text = m_buffer + offset;
    }
    memmove(m_buffer + m_length, text, n * sizeof(T));
    m_length = newLength;
    m_buffer[m_length] = 0;
}

template <class T>
void EStringBase<T>::LeftInto(EStringBase& out, int32_t n) const {
    // A negative or too large n means the whole text.
    uint32_t count = (n < 0 || static_cast<uint32_t>(n) > m_length) ? m_length : n;
    out.SetRange(m_buffer, count);
}

template <class T>
void EStringBase<T>::RightInto(EStringBase& out, int32_t n) const {
    uint32_t count = (n < 0 || static_cast<uint32_t>(n) > m_length) ? m_length : n;
    if (count) out.SetRange(m_buffer + (m_length - count), count);
}

// A negative start counts as 0 and a negative count takes the rest. For "abcdef", start 2 gives
// "cde" with count 3 and "cdef" with count -1. A start at or past the end leaves the target
// untouched.
template <class T>
void EStringBase<T>::MiddleInto(EStringBase& out, int32_t start, int32_t count) const {
    uint32_t first = start < 0 ? 0 : static_cast<uint32_t>(start);
    if (first >= m_length) return;
    uint32_t rest = m_length - first;
    uint32_t n = (count < 0 || static_cast<uint32_t>(count) > rest) ? rest : count;
    if (n) out.SetRange(m_buffer + first, n);
}

// The method bodies live in this source file, so the two character types are instantiated here for
// other files to link against.
template class EStringBase<char>;
template class EStringBase<WChar>;

// ---------------------------------------------------------------------------
// EString

namespace {

// Narrow text of a wide text through the system code page; null gives an
// empty string with a buffer.
void ConvertWide(EString& out, const WChar* text, int32_t length) {
    if (!text) {
        out.ReallocBuffer(1);
        out.SetLength(0);
        return;
    }
    // The first call has no output buffer and just measures. Length 0 skips it, because the system
    // treats a zero length as an error.
    int32_t needed = length == 0 ? 0 : WideToMultiByte(text, length, nullptr, 0);
    if (needed < 0) needed = 0;
    // Counted to the terminator, the system counts the terminator too.
    uint32_t n = static_cast<uint32_t>(needed);
    // For "abc" with length -1 the system reports 4, and the string's length is 3.
    if (length < 0 && n > 0) n--;
    out.ReallocBuffer(EString::GrowthCapacity(n));
    if (!out.GetBuffer() || out.GetCapacity() < n) return;
    // The room passed still includes the terminator; it fits because the buffer has one element
    // beyond its capacity.
    if (n) WideToMultiByte(text, length, out.GetBuffer(), needed);
    out.SetLength(n);
}

void ConvertNarrow(EWideString& out, const char* text, int32_t length) {
    if (!text) {
        out.ReallocBuffer(1);
        out.SetLength(0);
        return;
    }
    // Same two-step scheme as ConvertWide, with the size measured in wide units instead of bytes.
    int32_t needed = length == 0 ? 0 : MultiByteToWide(text, length, nullptr, 0);
    if (needed < 0) needed = 0;
    uint32_t n = static_cast<uint32_t>(needed);
    if (length < 0 && n > 0) n--;
    out.ReallocBuffer(EWideString::GrowthCapacity(n));
    if (!out.GetBuffer() || out.GetCapacity() < n) return;
    if (n) MultiByteToWide(text, length, out.GetBuffer(), needed);
    out.SetLength(n);
}

}  // namespace

EString::EString(const WChar* text, int32_t length) {
    ConvertWide(*this, text, length);
}

EString& EString::operator=(const WChar* text) {
    ConvertWide(*this, text, -1);
    return *this;
}

EWideString::EWideString(const char* text, int32_t length) {
    ConvertNarrow(*this, text, length);
}

EWideString& EWideString::operator=(const char* text) {
    ConvertNarrow(*this, text, -1);
    return *this;
}

// ---------------------------------------------------------------------------
// Free comparisons, with the null and end rules of class names.

namespace {

template <class U, bool kFold, bool kDoubleByte>
int32_t CompareTexts(const U* a, const U* b) {
    // Null equals null and the empty text, and sorts before anything longer.
    if (!a) return (!b || !*b) ? 0 : -1;
    if (!b) return *a ? 1 : 0;
    bool trail = false;
    for (;; a++, b++) {
        // Widened to 32 bits so that the subtraction below gives a signed difference of the two
        // units.
        uint32_t x = *a;
        uint32_t y = *b;
        if (x != y) {
            // The trail byte of a double-byte character is never a letter.
            if (kFold && !trail) {
                x = FoldUpper(x);
                y = FoldUpper(y);
            }
            if (x != y) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
        }
        // Both texts hold the same unit here, so a zero means they ended together.
        if (x == 0) return 0;
        // A byte is a trail byte when the one before it was a lead byte and not itself a trail. In
        // Shift-JIS, 83 61 and 83 41 are different characters, although 61 and 41 alone are the
        // letters a and A.
        if (kDoubleByte) trail = !trail && plat::IsLeadByte(static_cast<unsigned char>(x));
    }
}

}  // namespace

int32_t CompareNoCase(const char* a, const char* b) {
    // Compared as unsigned bytes, so bytes from 0x80 up sort after ASCII.
    return CompareTexts<unsigned char, true, true>(reinterpret_cast<const unsigned char*>(a),
                                                   reinterpret_cast<const unsigned char*>(b));
}

int32_t WideCompare(const WChar* a, const WChar* b) {
    return CompareTexts<WChar, false, false>(a, b);
}

int32_t WideCompareNoCase(const WChar* a, const WChar* b) {
    return CompareTexts<WChar, true, false>(a, b);
}

// Accepts both letter cases, so 'c' and 'C' give 12; -1 marks a character that is no hexadecimal
// digit.
int32_t HexDigitValue(int32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// ---------------------------------------------------------------------------
// Real text

namespace {

// The upper limit for scaled values; as a power of two it is exact in a double.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Entry i is 10 to the power i, up to 18, the highest power of ten below 2^63.
const uint64_t kPowersOfTen[19] = {1ull,
                                   10ull,
                                   100ull,
                                   1000ull,
                                   10000ull,
                                   100000ull,
                                   1000000ull,
                                   10000000ull,
                                   100000000ull,
                                   1000000000ull,
                                   10000000000ull,
                                   100000000000ull,
                                   1000000000000ull,
                                   10000000000000ull,
                                   100000000000000ull,
                                   1000000000000000ull,
                                   10000000000000000ull,
                                   100000000000000000ull,
                                   1000000000000000000ull};

// The text of a non-negative real after its sign; returns its length.
// `out` holds at least 32 characters plus the terminator, or more when
// `room` says so.
uint32_t FormatMagnitude(char* out, uint32_t room, double x, int32_t decimals) {
    // Zero or fewer decimals selects automatic mode: up to 9 decimals, with trailing zeros left
    // out.
    bool automatic = decimals <= 0;
    uint32_t d = automatic ? 9 : static_cast<uint32_t>(decimals);
    // Infinity and NaN have no digits to write.
    if (std::isnan(x) || std::isinf(x)) {
        memcpy(out, "0.0", 4);
        return 3;
    }
    // The test on d comes first because it also guards the table index.
    bool fits = d <= 18 && x * static_cast<double>(kPowersOfTen[d]) + 0.5 < kTwoTo63;
    if (!fits) {
        // Too large for the 64-bit scaled form: write the exact digits so
        // that the text reads back to the same value. In automatic mode use
        // as many decimals as still fit (none at 2^63 and above).
        if (automatic) {
            while (d > 0 && !(x * static_cast<double>(kPowersOfTen[d]) + 0.5 < kTwoTo63)) d--;
        }
        // snprintf counts the terminator in its size, hence one more than room; a result above
        // room means the text was cut.
        int n = snprintf(out, room + 1, "%.*f", static_cast<int>(d), x);
        if (n < 0 || static_cast<uint32_t>(n) > room) {
            memcpy(out, "0.0", 4);
            return 3;
        }
        uint32_t len = static_cast<uint32_t>(n);
        // Without decimals snprintf writes no point, so it is added to keep the result
        // recognisable as a real: 1e20 ends in "0.".
        if (d == 0) {
            out[len++] = '.';
            out[len] = 0;
        } else if (automatic) {
            while (out[len - 1] == '0') len--;
            out[len] = 0;
        }
        return len;
    }
    uint64_t scale = kPowersOfTen[d];
    // Scaled and rounded to an integer: 2.5 in automatic mode becomes 2500000000, whose whole part
    // is 2.
    uint64_t total = static_cast<uint64_t>(x * static_cast<double>(scale) + 0.5);
    uint64_t whole = total / scale;
    // Can drop below one half when rounding already raised the whole part. 1.999 with 2 decimals
    // gives total 200 and whole 2, then -0.1 + 0.5 = 0.4, so the fraction is 0 and the text
    // "2.00".
    double rest = (x - static_cast<double>(whole)) * static_cast<double>(scale) + 0.5;
    uint64_t fraction = rest > 0.0 ? static_cast<uint64_t>(rest) : 0;
    if (fraction >= scale) {
        // Rounding carried into the integer part.
        whole++;
        fraction -= scale;
    }
    uint32_t len = WriteDigits(out, whole);
    out[len++] = '.';
    for (uint32_t i = 0; i < d; i++) {
        // Automatic mode stops once nothing is left, so 2.5 gives "2.5" and 3 gives "3." with its
        // point. Fixed mode goes on writing zeros.
        if (automatic && fraction == 0) break;
        scale /= 10;
        uint64_t digit = fraction / scale;
        out[len++] = static_cast<char>('0' + digit);
        fraction -= digit * scale;
    }
    out[len] = 0;
    return len;
}

}  // namespace

EString::EString(double value, int32_t decimals) {
    // Digits past a few hundred decimals say nothing more about a double.
    if (decimals > 400) decimals = 400;
    // Fixed decimals beyond 9 or values beyond 2^63 may need more room.
    uint32_t room = 32;
    double magnitude = value < 0.0 ? -value : value;
    // The negated comparison also catches NaN. The largest double has 309 digits before the point,
    // which 360 places hold along with the sign and the point.
    if (decimals > 9 || !(magnitude < 1e18)) room = 360 + (decimals > 0 ? decimals : 0);
    ReallocBuffer(room);
    if (!m_buffer || m_capacity < room) return;
    uint32_t pos = 0;
    // The sign is written separately because FormatMagnitude expects a non-negative value; -0.001
    // with 2 decimals gives "-0.00".
    if (value < 0.0) m_buffer[pos++] = '-';
    m_length = pos + FormatMagnitude(m_buffer + pos, room - pos, magnitude, decimals);
    m_buffer[m_length] = 0;
}

EWideString::EWideString(double value, int32_t decimals) {
    EString narrow(value, decimals);
    uint32_t n = narrow.GetLength();
    ReallocBuffer(n > 32 ? n : 32);
    if (!m_buffer || m_capacity < n) return;
    // The text is plain ASCII, so widening each byte is enough and no code page is involved.
    for (uint32_t i = 0; i < n; i++) m_buffer[i] = static_cast<unsigned char>(narrow.GetText()[i]);
    m_buffer[n] = 0;
    m_length = n;
}

EString EString::FromHexadecimal(uint32_t value, int32_t digits) {
    EString s;
    s.InitHexadecimal(value, digits);
    return s;
}

EWideString EWideString::FromHexadecimal(uint32_t value, int32_t digits) {
    EWideString s;
    s.InitHexadecimal(value, digits);
    return s;
}

// ---------------------------------------------------------------------------
// Concatenation and substrings

EString operator+(const EString& a, const char* b) {
    EString s(a);
    s += b;
    return s;
}

EString operator+(const EString& a, const EString& b) {
    EString s(a);
    s += b;
    return s;
}

EString operator+(const char* a, const EString& b) {
    EString s(a);
    s += b;
    return s;
}

EWideString operator+(const EWideString& a, const WChar* b) {
    EWideString s(a);
    s += b;
    return s;
}

EWideString operator+(const EWideString& a, const EWideString& b) {
    EWideString s(a);
    s += b;
    return s;
}

EWideString operator+(const WChar* a, const EWideString& b) {
    EWideString s(a);
    s += b;
    return s;
}

EString EString::Left(int32_t n) const {
    EString s;
    // Counts bytes, not characters; the same holds for Right and Middle of the narrow string.
    LeftInto(s, n);
    return s;
}

EString EString::Right(int32_t n) const {
    EString s;
    RightInto(s, n);
    return s;
}

EString EString::Middle(int32_t start, int32_t count) const {
    EString s;
    MiddleInto(s, start, count);
    return s;
}

EWideString EWideString::Left(int32_t n) const {
    EWideString s;
    LeftInto(s, n);
    return s;
}

EWideString EWideString::Right(int32_t n) const {
    EWideString s;
    RightInto(s, n);
    return s;
}

EWideString EWideString::Middle(int32_t start, int32_t count) const {
    EWideString s;
    MiddleInto(s, start, count);
    return s;
}

// ---------------------------------------------------------------------------
// Comparison

int32_t EString::Compare(const char* text) const {
    const signed char* a = reinterpret_cast<const signed char*>(m_buffer);
    const signed char* b = reinterpret_cast<const signed char*>(text);
    // A null text counts as empty, so the sign comes from this string's first byte.
    if (!b) return m_length ? a[0] : 0;
    for (uint32_t i = 0; i < m_length; i++) {
        // A terminator inside this string's length ends the other text too.
        if (a[i] != b[i] || b[i] == 0) return a[i] - b[i];
    }
    // This string has ended. The result is 0 if the other ends here too, otherwise the negated
    // next byte: "ab" against "abc" gives -99.
    return -b[m_length];
}

int32_t EString::CompareNoCase(const char* text) const {
    if (!m_buffer) return text ? -1 : 0;
    if (!text) return m_length ? 1 : 0;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_buffer);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    bool trail = false;
    for (uint32_t i = 0; i < m_length; i++) {
        uint32_t x = a[i];
        uint32_t y = b[i];
        if (x != y) {
            // The trail byte of a double-byte character is never a letter.
            if (!trail) {
                x = FoldUpper(x);
                y = FoldUpper(y);
            }
            if (x != y) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
        }
        if (y == 0) return static_cast<int32_t>(x);
        // Uses the original byte instead of the folded one, and remembers whether the next byte is
        // a trail byte that must not be folded.
        trail = !trail && plat::IsLeadByte(static_cast<unsigned char>(a[i]));
    }
    return -static_cast<int32_t>(static_cast<signed char>(b[m_length]));
}

int32_t EWideString::Compare(const WChar* text) const {
    // As in the narrow version, a null text behaves like an empty one.
    if (!text) return m_length ? m_buffer[0] : 0;
    for (uint32_t i = 0; i < m_length; i++) {
        if (m_buffer[i] != text[i] || text[i] == 0) {
            return static_cast<int32_t>(m_buffer[i]) - static_cast<int32_t>(text[i]);
        }
    }
    return -static_cast<int32_t>(text[m_length]);
}

// ---------------------------------------------------------------------------
// Search

int32_t EString::Find(char c, int32_t start) const {
    uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start);
    while (i < m_length) {
        if (m_buffer[i] == c) return static_cast<int32_t>(i);
        // Skipping trail bytes avoids false hits: in Shift-JIS the second byte of a character can
        // equal a backslash. The start must therefore be the first byte of a character.
        i += IsLead(m_buffer[i]) ? 2 : 1;
    }
    return -1;
}

int32_t EString::Find(const char* text, int32_t start) const {
    uint32_t first = start < 0 ? 0 : static_cast<uint32_t>(start);
    // This comes before the test for an empty text, so a start at the end gives -1 even when
    // nothing is searched for.
    if (first >= m_length) return -1;
    uint32_t n = TextLength(text);
    // An empty or null text is found at the start position itself.
    if (n == 0) return static_cast<int32_t>(first);
    if (n > m_length) return -1;
    for (uint32_t i = first; i + n <= m_length; i++) {
        if (memcmp(m_buffer + i, text, n) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t EWideString::Find(WChar c, int32_t start) const {
    for (uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start); i < m_length; i++) {
        if (m_buffer[i] == c) return static_cast<int32_t>(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Trimming and reversal (in place: a borrowed text is copied first)

void EString::TrimLeft() {
    // Spaces and control bytes up to 32 are dropped. The unsigned cast matters: as signed values,
    // bytes from 0x80 up would be below 33 and be trimmed too.
    uint32_t n = 0;
    while (n < m_length && static_cast<unsigned char>(m_buffer[n]) < 33) n++;
    if (n == 0) return;
    if (IsBorrowed()) ReallocBuffer(m_length);
    // The capacity is still 0 if the copy of a borrowed text failed; the string then stays
    // untrimmed.
    if (!m_capacity) return;
    // Source and target overlap, so memcpy would not do.
    memmove(m_buffer, m_buffer + n, m_length - n);
    m_length -= n;
    m_buffer[m_length] = 0;
}

void EString::TrimRight() {
    uint32_t n = m_length;
    while (n > 0 && static_cast<unsigned char>(m_buffer[n - 1]) <= 32) n--;
    // Returning before the copy lets a borrowed text with nothing to trim stay borrowed.
    if (n == m_length) return;
    if (IsBorrowed()) ReallocBuffer(m_length);
    if (!m_capacity) return;
    m_length = n;
    m_buffer[n] = 0;
}

void EString::Reverse() {
    // Besides saving work, this keeps m_length - 1 below from wrapping on an empty string.
    if (m_length < 2) return;
    if (IsBorrowed()) ReallocBuffer(m_length);
    if (!m_capacity) return;
    // Swap the two bytes of each double-byte character, then reverse all,
    // which leaves every character whole. A lead byte at the very end has
    // no trail byte and stands alone.
    for (uint32_t i = 0; i < m_length;) {
        // With 83 as a lead byte, the bytes 41 83 41 42 become 41 41 83 42 here and 42 83 41 41
        // after the full reversal, so the pair 83 41 survives.
        if (IsLead(m_buffer[i]) && i + 1 < m_length) {
            char t = m_buffer[i];
            m_buffer[i] = m_buffer[i + 1];
            m_buffer[i + 1] = t;
            i += 2;
        } else {
            i++;
        }
    }
    for (uint32_t i = 0, j = m_length - 1; i < j; i++, j--) {
        char t = m_buffer[i];
        m_buffer[i] = m_buffer[j];
        m_buffer[j] = t;
    }
}

// A negative count repeats the reversed text: "ab" with -2 gives "baba". Zero, an empty string or
// a result above 0x7FFFFFFF bytes gives an empty string.
EString EString::Repeat(int32_t count) const {
    EString s;
    if (count == 0 || m_length == 0) return s;
    // Widened before negating so that the smallest 32-bit count works too.
    uint64_t times = count < 0 ? -static_cast<int64_t>(count) : count;
    uint64_t total = times * m_length;
    if (total > 0x7FFFFFFFu) return s;
    // Reverse works in place, so a copy is turned around and this string stays unchanged.
    EString unit(*this);
    if (count < 0) unit.Reverse();
    s.ReallocBuffer(static_cast<uint32_t>(total));
    // The length comparison detects a copy that failed, before memcpy reads from it.
    if (!s.m_buffer || s.m_capacity < total || unit.m_length != m_length) return s;
    for (uint64_t i = 0; i < times; i++) memcpy(s.m_buffer + i * m_length, unit.m_buffer, m_length);
    s.m_length = static_cast<uint32_t>(total);
    s.m_buffer[s.m_length] = 0;
    return s;
}

EWideString EWideString::Repeat(int32_t count) const {
    EWideString s;
    if (count == 0 || m_length == 0) return s;
    uint64_t times = count < 0 ? -static_cast<int64_t>(count) : count;
    uint64_t total = times * m_length;
    if (total > 0x7FFFFFFFu) return s;
    s.ReallocBuffer(static_cast<uint32_t>(total));
    if (!s.m_buffer || s.m_capacity < total) return s;
    WChar* out = s.m_buffer;
    for (uint64_t i = 0; i < times; i++) {
        // Reads the units from the back for a negative count, so no reversed copy is needed.
        for (uint32_t k = 0; k < m_length; k++) {
            *out++ = count < 0 ? m_buffer[m_length - 1 - k] : m_buffer[k];
        }
    }
    s.m_length = static_cast<uint32_t>(total);
    s.m_buffer[s.m_length] = 0;
    return s;
}

// Builds the result from the stretches between matches. Matches do not overlap and replacements
// are not searched again: "aaa" with "aa" replaced by "b" gives "ba".
EWideString EWideString::Replace(const WChar* search, const WChar* replacement) const {
    uint32_t n = TextLength(search);
    // An empty search would match everywhere without advancing.
    if (n == 0) return *this;
    // A null or empty replacement has length 0, which removes the matches.
    uint32_t r = TextLength(replacement);
    EWideString s;
    uint32_t copied = 0;
    uint32_t i = 0;
    while (i + n <= m_length) {
        if (memcmp(m_buffer + i, search, n * sizeof(WChar)) == 0) {
            s.Append(m_buffer + copied, static_cast<int32_t>(i - copied));
            if (r) s.Append(replacement, static_cast<int32_t>(r));
            i += n;
            // Marks the end of the last match; the text from here on has yet to be appended.
            copied = i;
        } else {
            i++;
        }
    }
    // A match moves copied to at least n, so 0 means nothing was found.
    if (copied == 0) return *this;
    s.Append(m_buffer + copied, static_cast<int32_t>(m_length - copied));
    return s;
}

// ---------------------------------------------------------------------------
// File-name parts

namespace {

// Offsets of the last separator + 1 (0 when none) and of the last point of
// the file name (-1 when none), stepping over double-byte characters.
void SplitNarrowPath(const char* p, uint32_t length, uint32_t* name, int64_t* point) {
    *name = 0;
    *point = -1;
    // A separator clears the point seen so far, so "v1.2/readme" has no extension.
    for (uint32_t i = 0; i < length;) {
        char c = p[i];
        if (IsSeparator(c)) {
            *name = i + 1;
            *point = -1;
        } else if (c == '.') {
            *point = i;
        }
        // A trail byte may have the value of a backslash and must not be taken for a separator.
        i += IsLead(c) ? 2 : 1;
    }
}

template <class T>
void SplitWidePath(const T* p, uint32_t length, uint32_t* name, int64_t* point) {
    *name = 0;
    *point = -1;
    // Wide text needs no lead-byte steps, so each unit is tested.
    for (uint32_t i = 0; i < length; i++) {
        if (IsSeparator(p[i])) {
            *name = i + 1;
            *point = -1;
        } else if (p[i] == T('.')) {
            *point = i;
        }
    }
}

}  // namespace

// Returns a pointer into this string's own buffer, which stops being valid when the buffer is
// reallocated or freed. A path without separators is returned whole.
char* EString::GetFileNamePart() {
    // A string without a buffer gets an empty one, so that the result points at memory of its own.
    if (!m_buffer) ReallocBuffer(16);
    if (!m_buffer) return const_cast<char*>(EmptyText());
    uint32_t name;
    int64_t point;
    SplitNarrowPath(m_buffer, m_length, &name, &point);
    return m_buffer + name;
}

char* EString::GetFileExtensionPart() {
    if (!m_buffer) ReallocBuffer(16);
    if (!m_buffer) return const_cast<char*>(EmptyText());
    uint32_t name;
    int64_t point;
    SplitNarrowPath(m_buffer, m_length, &name, &point);
    // Without a point the result is the end of the text, hence empty; "a.tar.gz" gives "gz".
    return point < 0 ? m_buffer + m_length : m_buffer + point + 1;
}

EString EString::GetFileDirectory() const {
    uint32_t name;
    int64_t point;
    SplitNarrowPath(m_buffer, m_length, &name, &point);
    // The offset lies just past the last separator, so the directory keeps it: "dir/a.txt" gives
    // "dir/". Without a separator the result is empty.
    return Left(static_cast<int32_t>(name));
}

EWideString EWideString::GetFileDirectory() const {
    uint32_t name;
    int64_t point;
    SplitWidePath(m_buffer, m_length, &name, &point);
    return Left(static_cast<int32_t>(name));
}

EWideString EWideString::GetFileTitle() {
    if (!m_buffer) ReallocBuffer(16);
    uint32_t name;
    int64_t point;
    SplitWidePath(m_buffer, m_length, &name, &point);
    // The title ends at the last point, so "dir/a.tar.gz" gives "a.tar"; without a point it runs
    // to the end of the text.
    uint32_t end = point < 0 ? m_length : static_cast<uint32_t>(point);
    return Middle(static_cast<int32_t>(name), static_cast<int32_t>(end - name));
}

// The root is the part up to and including a colon, such as "C:". The colon must come before the
// first separator, so a path that starts with a separator has an empty root.
EWideString EWideString::GetPathRoot() const {
    for (uint32_t i = 0; i < m_length; i++) {
        if (IsSeparator(m_buffer[i])) break;
        if (m_buffer[i] == u':') return Left(static_cast<int32_t>(i + 1));
    }
    return EWideString();
}

// A relative part with its own drive replaces this path, one that starts with a separator keeps
// just this path's root, and anything else is joined on. From "C:/a", "D:x" gives "D:x", "/b"
// gives "C:/b" and "b" gives "C:/a" plus a backslash and "b".
EWideString EWideString::CombinePath(const WChar* relative) const {
    if (!relative || !*relative) return *this;
    // Stops at the first separator, so a colon further along does not count as a drive.
    for (const WChar* p = relative; *p && !IsSeparator(*p); p++) {
        if (*p == u':') return EWideString(relative);
    }
    if (IsSeparator(relative[0])) return GetPathRoot() + relative;
    EWideString s(*this);
    // An empty base gets no separator, which would otherwise turn the relative part into a path
    // from the root.
    if (m_length && !IsSeparator(m_buffer[m_length - 1])) s += u"\\";
    s += relative;
    return s;
}
