/*
 * Scans a wide string from front to back through one read index. The skip methods move that index,
 * and the methods that return words, tokens and numbers are built on them, mostly after passing
 * over leading units of 32 and below. Two bitmaps of 128 bits decide where tokens break. GetToken
 * goes through the virtual SkipToken, so a subclass that overrides it also changes GetToken and
 * CompareNextToken. Loading a file decodes its bytes, replaces the text and sets the index back to
 * 0.
 */
#include "base/text/EStreamWideString.h"

#include <cstring>

#include "base/file/AxoFileObject.h"
#include "base/file/EStreamBuffer.h"
#include "base/text/TextEncoding.h"

namespace {

// Units 0-32, 127 and every printable ASCII punctuation mark except ? @ _.
constexpr uint32_t kDefaultSeparators[4] = {0xFFFFFFFF, 0x7C00FFFF, 0x78000000, 0xF8000001};
// " ' ( ) , ; < > [ ] { }
constexpr uint32_t kDefaultSymbols[4] = {0x00000000, 0x58001384, 0x28000000, 0x28000000};

constexpr uint32_t kStreamPiece = 4096;

bool IsDecimalDigit(WChar c) {
    return c >= '0' && c <= '9';
}
int DigitValue(WChar c) {
    return c < 0x80 ? HexDigitValue(c) : -1;
}
// B and b are hexadecimal digits too, so in radix 16 ReadDigits has already taken them as digits
// before it looks for a suffix.
bool IsRadixSuffix(WChar c) {
    switch (c) {
        case 'B':
        case 'b':
        case 'O':
        case 'o':
        case 'T':
        case 't':
        case 'H':
        case 'h':
            return true;
        default:
            return false;
    }
}

// The bytes of `file` from its position to its end.
EString ReadRest(AxoFileObject* file) {
    EString bytes;
    if (!file) return bytes;
    uint32_t length = file->GetLength();
    uint32_t position = file->GetPosition();
    if (length > position) {
        uint32_t n = length - position;
        bytes.ReallocBuffer(n);
        // A buffer that did not grow shows only in its capacity; without this test the read could
        // run past its end.
        if (bytes.GetCapacity() < n) return EString();
        uint32_t got = file->Read(bytes.GetBuffer(), n);
        bytes.SetLength(got > n ? n : got);
        return bytes;
    }
    // A stream of unknown length: gather it until a read comes up short.
    EStreamBuffer gathered;
    for (;;) {
        uint8_t* room = gathered.PutBuffer(kStreamPiece);
        if (!room) break;
        uint32_t got = file->Read(room, kStreamPiece);
        if (got > kStreamPiece) got = kStreamPiece;
        gathered.Flush(got);
        if (got < kStreamPiece) break;
    }
    uint32_t count = 0;
    uint8_t* data = gathered.GetBuffer(0, &count);
    if (data && count) bytes = EString(reinterpret_cast<const char*>(data), int32_t(count));
    return bytes;
}

// Reads exactly n bytes into `bytes`; false on a short read.
bool ReadExactly(AxoFileObject* file, uint32_t n, EString& bytes) {
    if (n == 0) {
        bytes = EString();
        return true;
    }
    bytes.ReallocBuffer(n);
    if (bytes.GetCapacity() < n) return false;
    uint32_t got = file->Read(bytes.GetBuffer(), n);
    if (got > n) got = n;
    bytes.SetLength(got);
    return got == n;
}

// Bytes between the position and the end; 0 when the position lies beyond.
uint32_t RestLength(AxoFileObject* file) {
    uint32_t length = file->GetLength();
    uint32_t position = file->GetPosition();
    // Comparing first keeps the unsigned subtraction from wrapping: length 10 at position 12 gives
    // 0, not 4294967294.
    return length > position ? length - position : 0;
}

}  // namespace

EStreamWideString::EStreamWideString() : m_readIndex(0) {
    InitSets();
}

EStreamWideString::EStreamWideString(const WChar* text) : EWideString(text), m_readIndex(0) {
    InitSets();
}

EStreamWideString::EStreamWideString(const EWideString& text) : EWideString(text), m_readIndex(0) {
    InitSets();
}

EStreamWideString::EStreamWideString(const char* text, int32_t length)
    : EWideString(text, length), m_readIndex(0) {
    InitSets();
}

// The copy takes over the index and both sets as well, so it goes on scanning where the other
// stands.
EStreamWideString::EStreamWideString(const EStreamWideString& other)
    : EWideString(other), m_readIndex(other.m_readIndex) {
    memcpy(m_separators, other.m_separators, sizeof m_separators);
    memcpy(m_symbols, other.m_symbols, sizeof m_symbols);
}

EStreamWideString& EStreamWideString::operator=(const EStreamWideString& other) {
    if (this == &other) return *this;
    EWideString::operator=(other);
    m_readIndex = other.m_readIndex;
    memcpy(m_separators, other.m_separators, sizeof m_separators);
    memcpy(m_symbols, other.m_symbols, sizeof m_symbols);
    return *this;
}

// Plain text carries no scanning state, so the index goes back to 0 while the separator and symbol
// sets stay as they were.
EStreamWideString& EStreamWideString::operator=(const EWideString& text) {
    EWideString::operator=(text);
    m_readIndex = 0;
    return *this;
}

EStreamWideString& EStreamWideString::operator=(const WChar* text) {
    EWideString::operator=(text);
    m_readIndex = 0;
    return *this;
}

EStreamWideString& EStreamWideString::operator=(const char* text) {
    EWideString::operator=(text);
    m_readIndex = 0;
    return *this;
}

void EStreamWideString::InitSets() {
    memcpy(m_separators, kDefaultSeparators, sizeof m_separators);
    memcpy(m_symbols, kDefaultSymbols, sizeof m_symbols);
}

void EStreamWideString::SetSeparatorSet(const uint32_t words[4]) {
    memcpy(m_separators, words, sizeof m_separators);
}

void EStreamWideString::SetSymbolSet(const uint32_t words[4]) {
    memcpy(m_symbols, words, sizeof m_symbols);
}

void EStreamWideString::ResetText() {
    ReallocBuffer(15);
    if (m_buffer && m_capacity >= 1) {
        m_buffer[0] = 0;
        SetLength(1);
    }
    m_readIndex = 0;
}

// A negative encoding or a failed decode falls back to building the text straight from the bytes.
// The read index is left alone, so each caller resets it.
void EStreamWideString::SetDecodedText(const EString& bytes, int encoding) {
    EWideString decoded;
    if (encoding < 0 || DecodeEncodedText(decoded, bytes, encoding) != kAxoSuccess) {
        decoded = EWideString(bytes.GetText(), int32_t(bytes.GetLength()));
    }
    EWideString::operator=(decoded);
}

// A given encoding name takes precedence, and a byte-order mark then stays in the bytes handed to
// the decoder. With no name, a mark decides and is cut off; only without one is the encoding
// guessed. A null file leaves an empty text and still reports success.
AxoError EStreamWideString::ReadTextFile(AxoFileObject* file, const char* encoding) {
    EString bytes = ReadRest(file);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.GetText());
    uint32_t n = bytes.GetLength();
    int index = -1;
    if (encoding) {
        index = FindEncodingName(encoding);
    } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        index = kEncodingUtf16;
        bytes = bytes.Middle(2);
    } else if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        index = kEncodingUtf8;
        bytes = bytes.Middle(3);
    } else {
        index = GuessEncoding(bytes);
    }
    SetDecodedText(bytes, index);
    m_readIndex = 0;
    return kAxoSuccess;
}

AxoError EStreamWideString::ReadAnsiFile(AxoFileObject* file) {
    if (!file) return kAxoErrorGeneral;
    EString bytes;
    // After a short read the bytes that did arrive still become the text; only the return value
    // tells that some are lacking.
    bool whole = ReadExactly(file, RestLength(file), bytes);
    EWideString::operator=(EWideString(bytes.GetText(), int32_t(bytes.GetLength())));
    m_readIndex = 0;
    return whole ? kAxoSuccess : kAxoErrorGeneral;
}

AxoError EStreamWideString::ReadUnicodeFile(AxoFileObject* file) {
    if (!file) return kAxoErrorGeneral;
    EString bytes;
    // Clearing the lowest bit keeps to whole two-byte units: with 7 bytes left, 6 are read.
    bool whole = ReadExactly(file, RestLength(file) & ~1u, bytes);
    SetDecodedText(bytes, kEncodingUtf16);
    m_readIndex = 0;
    return whole ? kAxoSuccess : kAxoErrorGeneral;
}

int EStreamWideString::SkipSpace() {
    uint32_t i = Index();
    while (i < m_length && m_buffer[i] <= 32) i++;
    m_readIndex = i;
    return i >= m_length;
}

// A CR LF or LF CR pair ends one line, while two equal units end two, so blank lines are kept
// apart. The result is nonzero once the index reaches the end, even if a line break was just
// consumed there.
int EStreamWideString::SkipLine() {
    uint32_t i = Index();
    while (i < m_length) {
        WChar c = m_buffer[i++];
        if (c == 10 || c == 13) {
            WChar pair = c == 10 ? 13 : 10;
            if (i < m_length && m_buffer[i] == pair) i++;
            break;
        }
    }
    m_readIndex = i;
    return i >= m_length;
}

// Words end only at units of 32 and below; the separator set has no say here, unlike in SkipToken.
uint32_t EStreamWideString::SkipWord() {
    uint32_t i = Index();
    while (i < m_length && m_buffer[i] >= 33) i++;
    return m_readIndex = i;
}

// The mode has no effect here; it is there for overrides. Without a match the index ends up at the
// end of the text.
uint32_t EStreamWideString::SkipToChar(WChar c, int mode) {
    uint32_t i = Index();
    while (i < m_length && m_buffer[i] != c) i++;
    return m_readIndex = i;
}

uint32_t EStreamWideString::SkipToken(int* kind) {
    uint32_t i = Index();
    // At the end of the text the first unit counts as 0.
    WChar c = UnitAt(i);
    // Taking the first unit whatever its kind makes a token before the end at least one unit long,
    // so loops over tokens move forward.
    if (i < m_length) i++;
    int k;
    // Symbols are tested first because the default ones are separators as well. Each stands alone,
    // while other punctuation gathers in runs: a+=(b splits into a, +=, ( and b.
    if (IsSymbol(c)) {
        k = kTokenSymbol;
    } else if (IsSeparator(c)) {
        k = kTokenPunctuation;
        while (i < m_length) {
            WChar u = m_buffer[i];
            // Blanks are in the default separator set, so without the test against 33 a
            // punctuation run would swallow them.
            if (u < 33 || !IsSeparator(u) || IsSymbol(u)) break;
            i++;
        }
    } else {
        k = kTokenWord;
        while (i < m_length && !IsSeparator(m_buffer[i])) i++;
    }
    if (kind) *kind = k;
    return m_readIndex = i;
}

uint32_t EStreamWideString::SkipToken() {
    return SkipToken(nullptr);
}

EWideString EStreamWideString::GetWord() {
    SkipSpace();
    uint32_t start = m_readIndex;
    uint32_t end = SkipWord();
    return Middle(int32_t(start), int32_t(end - start));
}

// The stop unit is consumed but not returned: on ab,c with a comma this gives ab and leaves the
// index at 3. If the unit is not found, the rest of the text is returned.
EWideString EStreamWideString::ReadUntil(WChar c, int mode) {
    uint32_t start = Index();
    SkipToChar(c, mode);
    uint32_t end = Index();
    if (end < start) end = start;
    EWideString text = Middle(int32_t(start), int32_t(end - start));
    if (end < m_length) m_readIndex = end + 1;
    return text;
}

EWideString EStreamWideString::GetToken(int* kind) {
    if (SkipSpace()) {
        if (kind) *kind = kTokenEnd;
        return EWideString();
    }
    uint32_t start = m_readIndex;
    uint32_t end = SkipToken(kind);
    return Middle(int32_t(start), int32_t(end - start));
}

// Looks ahead without moving the index. The result is the radix a suffix names, 0 for a plain
// decimal number, or -1 when no number follows.
int EStreamWideString::IsNumberAhead() {
    uint32_t saved = Index();
    bool atEnd = SkipSpace();
    uint32_t i = m_readIndex;
    m_readIndex = saved;
    if (atEnd) return -1;
    WChar u = m_buffer[i++];
    if (u == '+' || u == '-') {
        while (i < m_length && m_buffer[i] <= 32) i++;
        if (i >= m_length) return -1;
        u = m_buffer[i++];
    }
    // A number has to begin with a decimal digit or a point, so ffh is a word but 0ffh is a number
    // in radix 16.
    if (!IsDecimalDigit(u) && u != '.') return -1;
    // Scan hexadecimal digits and one point, keeping the largest digit seen
    // before the last scanned unit: that unit may be a suffix (b), which the
    // digits before it must fit.
    int maxDigit = -1, previousMax = -1;
    bool point = false;
    WChar last = u;
    WChar ending = 0;
    bool ended = false;
    // Starts at i - 1 to take in the unit already held in u.
    for (uint32_t j = i - 1;; j++) {
        if (j >= m_length) break;
        WChar c = m_buffer[j];
        int d = DigitValue(c);
        if (d < 0) {
            if (c != '.' || point) {
                ending = c;
                ended = true;
                break;
            }
            point = true;
        }
        // For 101b the maximum before the b is 1, which lets the b pass as a binary suffix
        // although it raises maxDigit to 11.
        previousMax = maxDigit;
        if (d > maxDigit) maxDigit = d;
        last = c;
    }
    // A lone point gets this far without any digit.
    if (maxDigit < 0) return -1;
    WChar t = ended ? ending : last;
    if ((t == 'O' || t == 'o') && previousMax < 8) return 8;
    if ((t == 'T' || t == 't') && previousMax < 10) return 10;
    if ((t == 'H' || t == 'h') && previousMax < 16) return 16;
    // This tests the last scanned unit, not the ending one, because b is itself scanned as a
    // digit.
    if ((last == 'B' || last == 'b') && previousMax < 2) return 2;
    if ((IsDecimalDigit(last) || last == '.') && previousMax < 10) return 0;
    return -1;
}

// Radix 0 means detect it, and the index stays put if no number is ahead. The integer is returned;
// the real value goes out through realValue, which early returns leave untouched.
uint64_t EStreamWideString::ReadDigits(int radix, bool real, double* realValue) {
    if (radix == 0) {
        radix = IsNumberAhead();
        if (radix < 0) return 0;
        if (radix == 0) radix = 10;
    } else if (radix < 0) {
        return 0;
    }
    if (SkipSpace()) return 0;
    uint32_t i = m_readIndex;
    bool negative = false;
    if (m_buffer[i] == '+' || m_buffer[i] == '-') {
        negative = m_buffer[i] == '-';
        // Blanks may stand between sign and digits, so "- 5" reads as -5.
        m_readIndex = i + 1;
        SkipSpace();
        i = m_readIndex;
    }
    // Wraps on overflow, as the engine's readers always have.
    uint64_t value = 0;
    double realDigits = 0.0, scale = 1.0;
    const double step = 1.0 / radix;
    bool point = false;
    while (i < m_length) {
        WChar c = m_buffer[i];
        // Only the first point of a real is taken; a second one, or any point in an integer, is no
        // digit and ends the scan.
        if (real && c == '.' && !point) {
            point = true;
            i++;
            continue;
        }
        int d = DigitValue(c);
        // A digit too large for the radix ends the number: 128 in radix 8 gives 10 and leaves the
        // 8 unread.
        if (d < 0 || d >= radix) break;
        if (point) {
            // For 1.25 the scale goes to 0.1 and then 0.01, adding 0.2 and 0.05 to the 1.
            scale *= step;
            realDigits += d * scale;
        } else {
            value = value * uint64_t(radix) + uint64_t(d);
            realDigits = realDigits * radix + d;
        }
        i++;
    }
    // The suffix is passed over whatever the radix: 12h read in radix 10 gives 12 and leaves the
    // index after the h.
    if (i < m_length && IsRadixSuffix(m_buffer[i])) i++;
    m_readIndex = i;
    if (realValue) *realValue = negative ? -realDigits : realDigits;
    // Negation is modulo 2^64, so the callers' signed casts give back the negative number.
    return negative ? uint64_t(0) - value : value;
}

double EStreamWideString::ReadReal(int radix) {
    // Starts at 0 because ReadDigits may return without storing a value.
    double value = 0.0;
    ReadDigits(radix, true, &value);
    return value;
}

int32_t EStreamWideString::ReadInteger(int radix) {
    // Keeps the low 32 bits, so 4294967297 reads as 1.
    return static_cast<int32_t>(static_cast<uint32_t>(ReadDigits(radix, false, nullptr)));
}

int64_t EStreamWideString::ReadLargeInteger(int radix) {
    return static_cast<int64_t>(ReadDigits(radix, false, nullptr));
}

// Leading blanks are consumed even when nothing matches. The zero that ends the set is not
// compared, so a result of 0 means no match.
WChar EStreamWideString::ReadCharIf(const WChar* set) {
    if (SkipSpace() || !set) return 0;
    WChar c = m_buffer[m_readIndex];
    for (const WChar* s = set; *s; s++) {
        if (*s == c) {
            m_readIndex++;
            return c;
        }
    }
    return 0;
}

// The comparison is exact, case included. A match consumes the token; otherwise the index returns
// to before the skipped blanks.
bool EStreamWideString::CompareNextToken(const WChar* s) {
    uint32_t saved = Index();
    EWideString token = GetToken(nullptr);
    uint32_t n = TextLength(s);
    bool equal =
        token.GetLength() == n && (n == 0 || memcmp(token.GetText(), s, n * sizeof(WChar)) == 0);
    if (!equal) m_readIndex = saved;
    return equal;
}
