// The engine's strings.
//
// EStringBase holds a zero-terminated buffer from the global heap, a length
// and a capacity (characters besides the terminator). A capacity of 0 with a
// buffer set means the buffer is borrowed: it is never freed, and it is copied
// into an owned buffer by the first change. Capacities grow by half again.
//
// EString holds narrow text in the system code page (Shift-JIS), so every
// scan that looks for a byte steps over double-byte characters whole.
// EWideString holds UTF-16 units.
#pragma once

#include <cstdint>

#include "base/AxoObject.h"
#include "platform/Types.h"

template <class T>
class EStringBase : public AxoObject {
public:
    using CharType = T;

    EStringBase() : m_buffer(nullptr), m_length(0), m_capacity(0) {}
    ~EStringBase() override;

    // Makes room for n characters besides the terminator (at least 1); an
    // owned buffer keeps its content, a borrowed one is copied up to n.
    // The length is not changed.
    virtual void ReallocBuffer(uint32_t n);
    // Releases an owned buffer and empties the string.
    virtual void FreeBuffer();

    // The buffer itself, null when the string has none.
    T* GetBuffer() { return m_buffer; }
    const T* GetBuffer() const { return m_buffer; }
    // The text, never null.
    const T* GetText() const { return m_buffer ? m_buffer : EmptyText(); }
    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }
    bool IsBorrowed() const { return m_buffer && m_capacity == 0; }
    // The character at index, 0 at or past the end.
    T GetAt(uint32_t index) const { return index < m_length ? m_buffer[index] : T(0); }

    // Refers to a caller's zero-terminated text of `length` characters
    // (-1: up to the terminator) without copying it. The text must outlive
    // the string or its first change.
    void Borrow(const T* text, int32_t length = -1);
    // Sets the length after the caller wrote into the buffer (which must hold
    // n characters) and terminates there.
    void SetLength(uint32_t n);
    // Appends `count` characters (-1: up to the terminator).
    void Append(const T* text, int32_t count = -1);

    // Growth capacity for a text of `length` characters.
    static uint32_t GrowthCapacity(uint32_t length) {
        uint32_t g = length + length / 2 + 1;
        return g == 0 ? 1 : g;
    }
    // Length of a zero-terminated text; 0 for null.
    static uint32_t TextLength(const T* text);

protected:
    static const T* EmptyText() {
        static const T empty[1] = {0};
        return empty;
    }
    // Shared bodies of the width-specific operations.
    void InitCopy(const EStringBase& other);
    void InitCString(const T* text);
    void InitText(const T* text, int32_t length);
    void InitChar(T c);
    void InitDecimal(int32_t value, int32_t width);
    void InitHexadecimal(uint32_t value, int32_t digits);
    void AssignString(const EStringBase& other);
    void AssignText(const T* text);
    void SetRange(const T* text, uint32_t count);
    void LeftInto(EStringBase& out, int32_t n) const;
    void RightInto(EStringBase& out, int32_t n) const;
    void MiddleInto(EStringBase& out, int32_t start, int32_t count) const;

    T* m_buffer;
    uint32_t m_length;
    uint32_t m_capacity;
};

extern template class EStringBase<char>;
extern template class EStringBase<WChar>;

// Narrow text in the system code page.
class EString : public EStringBase<char> {
    AXO_DECLARE_CLASS(EString, EStringBase<char>)

public:
    EString() {}
    EString(const EString& other) { InitCopy(other); }
    EString(const char* text) { InitCString(text); }
    EString(const char* text, int32_t length) { InitText(text, length); }
    explicit EString(char c) { InitChar(c); }
    // Wide text converted through the system code page (-1: to the terminator).
    explicit EString(const WChar* text, int32_t length = -1);
    // Decimal text; a positive width gives leading zeros and keeps low digits.
    EString(int32_t value, int32_t width) { InitDecimal(value, width); }
    // Real text with `decimals` decimals, or automatic (up to 9) when not positive.
    EString(double value, int32_t decimals);
    // Hexadecimal text in upper case; `digits` 0 means as many as needed.
    static EString FromHexadecimal(uint32_t value, int32_t digits);

    EString& operator=(const EString& other) {
        AssignString(other);
        return *this;
    }
    EString& operator=(const char* text) {
        AssignText(text);
        return *this;
    }
    EString& operator=(const WChar* text);

    EString& operator+=(const EString& other) {
        Append(other.GetBuffer(), static_cast<int32_t>(other.GetLength()));
        return *this;
    }
    EString& operator+=(const char* text) {
        Append(text, -1);
        return *this;
    }
    friend EString operator+(const EString& a, const char* b);
    friend EString operator+(const EString& a, const EString& b);
    friend EString operator+(const char* a, const EString& b);

    EString Left(int32_t n) const;
    EString Right(int32_t n) const;
    EString Middle(int32_t start, int32_t count = -1) const;

    // Compared over this string's length with signed bytes.
    int32_t Compare(const char* text) const;
    // a-z folded to A-Z in a differing pair, unsigned bytes.
    int32_t CompareNoCase(const char* text) const;
    bool operator==(const char* text) const { return Compare(text ? text : "") == 0; }
    bool operator==(const EString& other) const {
        return other.GetLength() == GetLength() && Compare(other.GetText()) == 0;
    }

    // Double-byte aware: never matches the trail byte of a character.
    int32_t Find(char c, int32_t start = 0) const;
    // Byte-by-byte match.
    int32_t Find(const char* text, int32_t start = 0) const;

    void TrimLeft();
    void TrimRight();

    // Pointer just after the last separator ('\\' or '/').
    char* GetFileNamePart();
    // Pointer just after the last '.' of the file name; the end when none.
    char* GetFileExtensionPart();
    // The text up to and including the last separator.
    EString GetFileDirectory() const;

    // Repeated count times; a negative count repeats the reversed text.
    EString Repeat(int32_t count) const;
    void Reverse();
};

// UTF-16 text.
class EWideString : public EStringBase<WChar> {
    AXO_DECLARE_CLASS(EWideString, EStringBase<WChar>)

public:
    EWideString() {}
    EWideString(const EWideString& other) { InitCopy(other); }
    EWideString(const WChar* text) { InitCString(text); }
    EWideString(const WChar* text, int32_t length) { InitText(text, length); }
    explicit EWideString(WChar c) { InitChar(c); }
    // Narrow text converted through the system code page (-1: to the terminator).
    explicit EWideString(const char* text, int32_t length = -1);
    EWideString(int32_t value, int32_t width) { InitDecimal(value, width); }
    EWideString(double value, int32_t decimals);
    static EWideString FromHexadecimal(uint32_t value, int32_t digits);

    EWideString& operator=(const EWideString& other) {
        AssignString(other);
        return *this;
    }
    EWideString& operator=(const WChar* text) {
        AssignText(text);
        return *this;
    }
    EWideString& operator=(const char* text);

    EWideString& operator+=(const EWideString& other) {
        Append(other.GetBuffer(), static_cast<int32_t>(other.GetLength()));
        return *this;
    }
    EWideString& operator+=(const WChar* text) {
        Append(text, -1);
        return *this;
    }
    friend EWideString operator+(const EWideString& a, const WChar* b);
    friend EWideString operator+(const EWideString& a, const EWideString& b);
    friend EWideString operator+(const WChar* a, const EWideString& b);

    EWideString Left(int32_t n) const;
    EWideString Right(int32_t n) const;
    EWideString Middle(int32_t start, int32_t count = -1) const;

    // Compared over this string's length with unsigned 16-bit units.
    int32_t Compare(const WChar* text) const;
    bool operator==(const WChar* text) const { return Compare(text ? text : u"") == 0; }
    bool operator==(const EWideString& other) const {
        return other.GetLength() == GetLength() && Compare(other.GetText()) == 0;
    }

    int32_t Find(WChar c, int32_t start = 0) const;

    EWideString GetFileDirectory() const;
    // The file name without directory and extension.
    EWideString GetFileTitle();

    // This string taken as a base directory, joined with a relative path.
    EWideString CombinePath(const WChar* relative) const;
    // Up to and including the first colon before any separator; else empty.
    EWideString GetPathRoot() const;

    EWideString Repeat(int32_t count) const;
    // Every occurrence of `search` (left to right, no overlap) replaced.
    EWideString Replace(const WChar* search, const WChar* replacement) const;
};

// Zero-terminated texts, null counting as empty, unsigned comparison.
int32_t CompareNoCase(const char* a, const char* b);
int32_t WideCompare(const WChar* a, const WChar* b);
int32_t WideCompareNoCase(const WChar* a, const WChar* b);

// 0-15 for a hexadecimal digit, else -1.
int32_t HexDigitValue(int32_t c);
