#include "base/EString.h"

#include <cstdio>
#include <cstring>

#include "base/AxoHeap.h"
#include "base/JisCode.h"
#include "platform/CodePage.h"

namespace {

[[maybe_unused]] bool IsLead(char c) { return plat::IsLeadByte(static_cast<unsigned char>(c)); }

template <class T>
bool IsSeparator(T c) {
    return c == T('\\') || c == T('/');
}

template <class T>
T FoldUpper(T c) {
    return (c >= T('a') && c <= T('z')) ? T(c - T('a') + T('A')) : c;
}

// Writes the decimal digits of a non-negative value; returns their count.
template <class T>
uint32_t WriteDigits(T* out, uint64_t value) {
    T digits[24];
    uint32_t n = 0;
    do {
        digits[n++] = T('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (uint32_t i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// EStringBase

template <class T>
EStringBase<T>::~EStringBase() {
    if (m_buffer && m_capacity) axoHeapFree(0, m_buffer, 0);
}

template <class T>
void EStringBase<T>::ReallocBuffer(uint32_t n) {
    uint32_t size = n < 1 ? 1 : n;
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

template <class T>
void EStringBase<T>::Borrow(const T* text, int32_t length) {
    FreeBuffer();
    if (!text) return;
    m_buffer = const_cast<T*>(text);
    m_length = length < 0 ? TextLength(text) : static_cast<uint32_t>(length);
    m_capacity = 0;
}

template <class T>
void EStringBase<T>::SetLength(uint32_t n) {
    if (!m_buffer || m_capacity == 0 || n > m_capacity) ReallocBuffer(n);
    if (!m_buffer || m_capacity < n) return;
    m_length = n;
    m_buffer[n] = 0;
}

template <class T>
void EStringBase<T>::SetRange(const T* text, uint32_t count) {
    if (!text || count == 0) return;
    ReallocBuffer(GrowthCapacity(count));
    if (!m_buffer || m_capacity < count) return;
    memcpy(m_buffer, text, count * sizeof(T));
    m_buffer[count] = 0;
    m_length = count;
}

template <class T>
void EStringBase<T>::InitCopy(const EStringBase& other) {
    uint32_t n = other.m_length;
    ReallocBuffer(n);
    if (!m_buffer || m_capacity < n) return;
    if (n) memcpy(m_buffer, other.m_buffer, n * sizeof(T));
    m_buffer[n] = 0;
    m_length = n;
}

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

template <class T>
void EStringBase<T>::InitChar(T c) {
    ReallocBuffer(15);
    if (!m_buffer || m_capacity < 1) return;
    m_buffer[0] = c;
    m_buffer[1] = 0;
    m_length = 1;
}

template <class T>
void EStringBase<T>::InitDecimal(int32_t value, int32_t width) {
    ReallocBuffer(width > 32 ? static_cast<uint32_t>(width) : 32u);
    if (!m_buffer) return;
    uint32_t pos = 0;
    int64_t v = value;
    uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
    if (v < 0) m_buffer[pos++] = T('-');
    uint32_t digits;
    if (width > 0) {
        digits = static_cast<uint32_t>(width) - pos;
    } else {
        digits = 1;
        uint64_t limit = 10;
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

template <class T>
void EStringBase<T>::InitHexadecimal(uint32_t value, int32_t digits) {
    ReallocBuffer(digits > 32 ? static_cast<uint32_t>(digits) : 32u);
    if (!m_buffer) return;
    uint32_t count;
    if (digits > 0) {
        count = static_cast<uint32_t>(digits);
    } else {
        count = 1;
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
    if (text && text == m_buffer) return;
    if (!text) {
        if (m_length == 0) return;
        ReallocBuffer(1);
        if (m_buffer) m_buffer[0] = 0;
        m_length = 0;
        return;
    }
    uint32_t n = TextLength(text);
    if (m_buffer && text > m_buffer && text <= m_buffer + m_length) {
        // A text inside this string: the buffer may move, so copy it first.
        EStringBase<T> copy;
        copy.SetRange(text, n);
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
    uint32_t n = count < 0 ? TextLength(text) : static_cast<uint32_t>(count);
    if (n == 0) return;
    uint64_t total = static_cast<uint64_t>(m_length) + n;
    if (total > 0x7FFFFFFFu) return;
    uint32_t newLength = static_cast<uint32_t>(total);
    if (newLength >= m_capacity) {
        // The text may lie inside this string's buffer, which may move.
        bool inside = m_buffer && text >= m_buffer && text <= m_buffer + m_length;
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
void EStringBase<T>::AppendTo(EStringBase& out, const T* text, uint32_t count) const {
    out.Append(text, static_cast<int32_t>(count));
}

template <class T>
void EStringBase<T>::LeftInto(EStringBase& out, int32_t n) const {
    uint32_t count = (n < 0 || static_cast<uint32_t>(n) > m_length) ? m_length : n;
    out.SetRange(m_buffer, count);
}

template <class T>
void EStringBase<T>::RightInto(EStringBase& out, int32_t n) const {
    uint32_t count = (n < 0 || static_cast<uint32_t>(n) > m_length) ? m_length : n;
    if (count) out.SetRange(m_buffer + (m_length - count), count);
}

template <class T>
void EStringBase<T>::MiddleInto(EStringBase& out, int32_t start, int32_t count) const {
    uint32_t first = start < 0 ? 0 : static_cast<uint32_t>(start);
    if (first >= m_length) return;
    uint32_t rest = m_length - first;
    uint32_t n = (count < 0 || static_cast<uint32_t>(count) > rest) ? rest : count;
    if (n) out.SetRange(m_buffer + first, n);
}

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
    int32_t needed = length == 0 ? 0 : WideToMultiByte(text, length, nullptr, 0);
    if (needed < 0) needed = 0;
    // Counted to the terminator, the system counts the terminator too.
    uint32_t n = static_cast<uint32_t>(needed);
    if (length < 0 && n > 0) n--;
    out.ReallocBuffer(EString::GrowthCapacity(n));
    if (!out.GetBuffer() || out.GetCapacity() < n) return;
    if (n) WideToMultiByte(text, length, out.GetBuffer(), needed);
    out.SetLength(n);
}

void ConvertNarrow(EWideString& out, const char* text, int32_t length) {
    if (!text) {
        out.ReallocBuffer(1);
        out.SetLength(0);
        return;
    }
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

EString::EString(const WChar* text, int32_t length) { ConvertWide(*this, text, length); }

EString& EString::operator=(const WChar* text) {
    ConvertWide(*this, text, -1);
    return *this;
}

EWideString::EWideString(const char* text, int32_t length) { ConvertNarrow(*this, text, length); }

EWideString& EWideString::operator=(const char* text) {
    ConvertNarrow(*this, text, -1);
    return *this;
}

// ---------------------------------------------------------------------------
// Free comparisons, with the null and end rules of class names.

namespace {

template <class U, bool kFold, bool kDoubleByte>
int32_t CompareTexts(const U* a, const U* b) {
    if (!a) return (!b || !*b) ? 0 : -1;
    if (!b) return *a ? 1 : 0;
    bool trail = false;
    for (;; a++, b++) {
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
        if (x == 0) return 0;
        if (kDoubleByte) trail = !trail && plat::IsLeadByte(static_cast<unsigned char>(x));
    }
}

}  // namespace

int32_t CompareNoCase(const char* a, const char* b) {
    return CompareTexts<unsigned char, true, true>(reinterpret_cast<const unsigned char*>(a),
                                                   reinterpret_cast<const unsigned char*>(b));
}

int32_t WideCompare(const WChar* a, const WChar* b) {
    return CompareTexts<WChar, false, false>(a, b);
}

int32_t WideCompareNoCase(const WChar* a, const WChar* b) {
    return CompareTexts<WChar, true, false>(a, b);
}

int32_t HexDigitValue(int32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
