// Fuzz target: the JIS, Shift-JIS and EUC-JP code conversions, the
// conversions between narrow and wide strings (the engine's own tables and
// the system code page, into outputs of every size), the narrow string
// operations that step over double-byte characters, and the number readers
// of the text scanner and of description attributes, with the number texts
// that the engine writes read back to the same values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/EString.h"
#include "base/JisCode.h"
#include "base/text/EDescription.h"
#include "base/text/EStreamWideString.h"

namespace {

bool IsJisByte(uint32_t b) {
    return b >= 0x21 && b <= 0x7E;
}

// Every code of the input, as two bytes: the conversions between the three
// forms must give a JIS X 0208 code back, and the tables stay inside.
void CheckCodes(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint32_t code = uint32_t(data[i]) << 8 | data[i + 1];
        ShiftJisToJis(code);
        JisToShiftJis(code);
        EucJpToJis(code);
        JisToEucJp(code);
        int32_t unit = JisToUnicode(code);
        UnicodeToJis(code);
        UnicodeToJis(code | 0x10000);
        JisToUnicode(code | 0x10000);
        if (IsJisByte(code >> 8) && IsJisByte(code & 0xFF)) {
            if (ShiftJisToJis(JisToShiftJis(code)) != code) abort();
            if (EucJpToJis(JisToEucJp(code)) != code) abort();
        }
        if (code >= 0xA1 && code <= 0xDF && EucJpToJis(JisToEucJp(code)) != code) abort();
        if (unit >= 0 && (unit > 0xFFFF || (code <= 0x7F && unit != int32_t(code)))) abort();
    }
}

// A conversion into outputs of exactly the sizes asked, so that a write past
// the capacity is seen by the sanitizer. Counting must give the size that a
// full conversion writes, and a smaller output takes no more than it holds.
template <class In, class Out, class Convert>
void CheckConversion(const In* text, int32_t count, uint32_t smaller, Convert&& convert) {
    int32_t needed = convert(text, count, nullptr, 0);
    if (needed < 0) abort();
    std::unique_ptr<Out[]> full(new Out[size_t(needed) + 1]);
    if (convert(text, count, full.get(), needed) > needed) abort();
    // Room for at least one unit: to the system conversions no room at all
    // means counting.
    int32_t capacity = needed ? int32_t(smaller % uint32_t(needed)) + 1 : 0;
    std::unique_ptr<Out[]> part(new Out[size_t(capacity) + 1]);
    int32_t written = convert(text, count, part.get(), capacity);
    if (written < 0 || written > capacity) abort();
}

void CheckConversions(const char* bytes, uint32_t n, uint32_t smaller) {
    // Counted, and up to a terminator (which the copy has at its end).
    CheckConversion<char, WChar>(bytes, int32_t(n), smaller, ShiftJisToUnicode);
    CheckConversion<char, WChar>(bytes, -1, smaller, ShiftJisToUnicode);
    CheckConversion<char, WChar>(bytes, int32_t(n), smaller, MultiByteToWide);

    std::unique_ptr<WChar[]> units(new WChar[n / 2 + 1]);
    for (uint32_t i = 0; i < n / 2; i++) {
        units[i] = WChar(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    }
    units[n / 2] = 0;
    CheckConversion<WChar, char>(units.get(), int32_t(n / 2), smaller, UnicodeToShiftJis);
    CheckConversion<WChar, char>(units.get(), -1, smaller, UnicodeToShiftJis);
    CheckConversion<WChar, char>(units.get(), int32_t(n / 2), smaller, WideToMultiByte);

    // Whole characters only: the Shift-JIS of a wide text never ends on a
    // lone lead byte, whatever the room.
    int32_t needed = UnicodeToShiftJis(units.get(), int32_t(n / 2), nullptr, 0);
    if (needed > 0) {
        int32_t capacity = int32_t(smaller % uint32_t(needed)) + 1;
        std::unique_ptr<char[]> out(new char[size_t(capacity)]);
        int32_t written = UnicodeToShiftJis(units.get(), int32_t(n / 2), out.get(), capacity);
        for (int32_t i = 0; i < written; i++) {
            uint8_t b = uint8_t(out[i]);
            bool lead = (b >= 0x81 && b <= 0x9F) || b >= 0xE0;
            if (lead && ++i >= written) abort();
        }
    }

    EWideString wide(bytes, int32_t(n));
    EString narrow(units.get(), int32_t(n / 2));
    EString back(wide.GetText(), int32_t(wide.GetLength()));
    EWideString again(narrow.GetText(), int32_t(narrow.GetLength()));
    EWideString terminated(bytes);
    EString terminatedBack(units.get());
}

// The narrow string operations over bytes that may end inside a character.
void CheckNarrow(const char* bytes, uint32_t n, uint32_t arg) {
    EString s(bytes, int32_t(n));
    if (s.GetLength() != n) return;
    int32_t a = int32_t(arg % (n + 3)) - 1;
    int32_t b = int32_t((arg >> 8) % (n + 3)) - 1;
    char c = char(arg >> 16);
    for (int32_t at = s.Find(c, a); at >= 0; at = s.Find(c, at + 1)) {
        if (uint32_t(at) >= n || s.GetAt(uint32_t(at)) != c) abort();
    }
    EString needle = s.Middle(a, int32_t(arg >> 24) % 4);
    int32_t found = s.Find(needle.GetText(), b);
    // The needle may hold a zero byte: it is searched for up to that.
    uint32_t needleLength = EString::TextLength(needle.GetText());
    if (found >= 0 && uint32_t(found) + needleLength > n) abort();
    s.Left(a);
    s.Right(b);
    s.CompareNoCase(needle.GetText());
    CompareNoCase(s.GetText(), needle.GetText());
    s.Compare(needle.GetText());

    EString path(s);
    char* name = path.GetFileNamePart();
    char* extension = path.GetFileExtensionPart();
    const char* start = path.GetText();
    if (name < start || name > start + n || extension < name || extension > start + n) abort();
    path.GetFileDirectory();

    EString reversed(s);
    reversed.Reverse();
    if (reversed.GetLength() != n) abort();
    EString trimmed(s);
    trimmed.TrimLeft();
    trimmed.TrimRight();
    if (trimmed.GetLength() > n) abort();
    EString repeated = s.Repeat(int32_t(arg >> 28) - 8);
    if (repeated.GetLength() != n * uint32_t(std::abs(int32_t(arg >> 28) - 8))) abort();
}

// The scanner's number readers in every radix the bytes ask for, on the
// bytes as Latin-1 units.
void CheckNumbers(const char* bytes, uint32_t n, uint32_t arg) {
    EWideString units;
    units.ReallocBuffer(n);
    if (units.GetCapacity() < n) return;
    for (uint32_t i = 0; i < n; i++) units.GetBuffer()[i] = WChar(uint8_t(bytes[i]));
    units.SetLength(n);
    EStreamWideString s(units);
    int radix = int(arg % 40) - 2;
    for (int pass = 0; !s.IsAtEnd() && pass <= int(n); pass++) {
        uint32_t before = s.GetReadIndex();
        s.IsNumberAhead();
        if (s.GetReadIndex() != before) abort();
        switch (pass % 3) {
            case 0:
                s.ReadInteger(radix);
                break;
            case 1:
                s.ReadReal(radix);
                break;
            default:
                s.ReadLargeInteger(pass & 1 ? 0 : radix);
                break;
        }
        if (s.GetReadIndex() < before || s.GetReadIndex() > s.GetLength()) abort();
        if (s.GetReadIndex() == before) s.SkipToken();
    }

    EDescription node;
    node.SetAttrString(u"v", units.GetText());
    node.GetAttrInteger(u"v", 0);
    node.GetAttrHexadecimal(u"v", 0);
    node.GetAttrReal(u"v", 0.0);
}

// The number texts the engine writes read back to the same values.
void CheckNumberTexts(const uint8_t* data, size_t size) {
    if (size < 8) return;
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++) bits |= uint64_t(data[i]) << (8 * i);
    int32_t integer = int32_t(uint32_t(bits));

    EStreamWideString decimal(EWideString(integer, 0));
    if (decimal.ReadInteger(10) != integer) abort();
    EStreamWideString guessed(EWideString(integer, 0));
    if (guessed.ReadInteger(0) != integer) abort();

    EDescription node;
    node.SetAttrInteger(u"i", integer);
    if (node.GetAttrInteger(u"i", 0) != integer) abort();
    node.SetAttrHexadecimal(u"h", uint32_t(bits >> 32));
    if (node.GetAttrHexadecimal(u"h", 0) != uint32_t(bits >> 32)) abort();
    double real;
    memcpy(&real, &bits, sizeof real);
    node.SetAttrReal(u"r", real);
    double back = node.GetAttrReal(u"r", 0.0);
    if (std::isfinite(real) && back != real) abort();

    EString text(real, int32_t(data[0] % 24) - 4);
    EWideString wide(real, int32_t(data[1] % 24) - 4);
    if (text.GetLength() == 0 || wide.GetLength() == 0) abort();
    EString width(integer, int32_t(data[2] % 40) - 4);
    EString hex = EString::FromHexadecimal(uint32_t(bits >> 32), int32_t(data[3] % 40) - 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    uint32_t arg = 0;
    for (size_t i = 0; i < size && i < 4; i++) arg |= uint32_t(data[i]) << (8 * i);

    // The bytes in a buffer of exactly their size plus a terminator.
    std::unique_ptr<char[]> exact(new char[size + 1]);
    if (size) memcpy(exact.get(), data, size);
    exact[size] = 0;
    uint32_t n = uint32_t(size);

    CheckCodes(data, size);
    CheckConversions(exact.get(), n, arg);
    CheckNarrow(exact.get(), n, arg);
    CheckNumbers(exact.get(), n, arg);
    CheckNumberTexts(data, size);
    return 0;
}
