// The engine's text scanner: a UTF-16 text with a read index.
//
// Readers skip spaces, lines and words and read tokens and numbers from the
// read index on; the text is matched against format patterns (see
// EFormatElement.h); whole text files are loaded with byte-order-mark and
// encoding detection. Two 128-unit character classes decide what ends a word
// (separators) and what is always a token by itself (symbols); units of 128
// and above belong to neither. Readers never fail: at the end of the text
// they answer the end flag, an empty string, 0 or -1.
//
// Other subsystems call these operations through the class's table of
// virtual operations, so their order is part of the interface.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/EPtrArray.h"
#include "base/EString.h"

class AxoFileObject;
class EFormatElement;

// Captured texts of a format-pattern match, in the order their groups close.
using EFormatCaptures = EObjArray<EWideString>;

class EStreamWideString : public EWideString {
    AXO_DECLARE_CLASS(EStreamWideString, EWideString)

public:
    // Kinds of tokens answered by SkipToken and GetToken.
    enum : int {
        kTokenEnd = -1,
        kTokenWord = 0,
        kTokenPunctuation = 1,
        kTokenSymbol = 2,
    };

    EStreamWideString();
    EStreamWideString(const WChar* text);
    EStreamWideString(const EWideString& text);
    // Narrow text through the system code page (-1: to the terminator).
    EStreamWideString(const char* text, int32_t length);
    EStreamWideString(const EStreamWideString& other);

    // Copies the text, the read index and both character classes.
    EStreamWideString& operator=(const EStreamWideString& other);
    // These replace the text and rewind, keeping the character classes.
    EStreamWideString& operator=(const EWideString& text);
    EStreamWideString& operator=(const WChar* text);
    EStreamWideString& operator=(const char* text);

    // Makes the text a single NUL unit and rewinds.
    virtual void ResetText();
    // Loads the rest of the file as text in `encoding` (a name, or null to
    // detect it from a byte-order mark or the bytes). Answers 0.
    virtual AxoError ReadTextFile(AxoFileObject* file, const char* encoding);
    // Loads the rest of the file as system-code-page text; 1 on a short read.
    virtual AxoError ReadAnsiFile(AxoFileObject* file);
    // Loads the rest of the file as little-endian UTF-16; 1 on a short read.
    virtual AxoError ReadUnicodeFile(AxoFileObject* file);
    // Skips units 0-32; nonzero at the end of the text.
    virtual int SkipSpace();
    // Skips past the next line end (LF, CR, CR LF or LF CR); nonzero at the end.
    virtual int SkipLine();
    // Skips units of 33 and above; answers the new read index.
    virtual uint32_t SkipWord();
    // Advances to the next `c` (not past it) or the end; answers the read
    // index. The mode is for derived classes.
    virtual uint32_t SkipToChar(WChar c, int mode);
    // Skips one token and reports its kind; answers the new read index.
    virtual uint32_t SkipToken(int* kind);
    virtual uint32_t SkipToken();
    // Spaces, then the run of units of 33 and above.
    virtual EWideString GetWord();
    // The text up to the next `c`, which is consumed but not returned.
    virtual EWideString ReadUntil(WChar c, int mode);
    // Spaces, then one token; at the end an empty text and kind -1.
    virtual EWideString GetToken(int* kind);
    // The radix of a number at the read index (0 for plain decimal, 2, 8,
    // 10 or 16 from a suffix), or -1; the read index stays.
    virtual int IsNumberAhead();
    // Numbers in `radix`, or in the radix that IsNumberAhead finds for 0.
    virtual double ReadReal(int radix);
    virtual int32_t ReadInteger(int radix);
    virtual int64_t ReadLargeInteger(int radix);

    // Format patterns (EStreamWideStringFormat.cpp).
    // Matches the pattern at the read index and fills the captures.
    virtual AxoError ParseFormatted(EStreamWideString* pattern, EString* errorText,
                                    EFormatCaptures* captures);
    // Where the pattern can first match at or after the read index, or -1.
    virtual int32_t FindFormatted(EStreamWideString* pattern, uint32_t flags);
    // `result` becomes the text from the read index with every match
    // replaced by the expanded replacement.
    virtual AxoError ReplaceFormatted(EWideString* result, EStreamWideString* pattern,
                                      const WChar* replacement, uint32_t flags);
    // Replaces the references %n% in `text` by the captures. Answers 0.
    virtual AxoError ExpandCaptures(EWideString* text, EFormatCaptures* captures);
    virtual AxoError MatchElement(EFormatElement* e, EString* errorText, EFormatCaptures* captures);
    virtual AxoError MatchSequence(EFormatElement* seq, int firstChild, EString* errorText,
                                   EFormatCaptures* captures);
    virtual int32_t FindSequence(EFormatElement* seq, int firstChild, uint32_t flags);
    virtual int32_t FindElement(EFormatElement* parent, int index, EFormatElement* e,
                                uint32_t flags);
    // Appends the elements of the pattern text (from its read index) to
    // `parent`: 0, or 1 with the message in `errorText`.
    virtual AxoError CompileElements(EFormatElement* parent, EStreamWideString* pattern,
                                     EString* errorText);

    // After spaces, consumes and answers the next unit when it is one of
    // `set`; otherwise 0.
    WChar ReadCharIf(const WChar* set);
    // Consumes the next token when it equals `s` exactly; otherwise the read
    // index stays.
    bool CompareNextToken(const WChar* s);

    uint32_t GetReadIndex() const { return m_readIndex; }
    // Moves the read index, at most to the end of the text.
    void SetReadIndex(uint32_t index) { m_readIndex = index < m_length ? index : m_length; }
    bool IsAtEnd() const { return m_readIndex >= m_length; }

    // The character classes: bit n of word n / 32 stands for unit n.
    const uint32_t* GetSeparatorSet() const { return m_separators; }
    const uint32_t* GetSymbolSet() const { return m_symbols; }
    void SetSeparatorSet(const uint32_t words[4]);
    void SetSymbolSet(const uint32_t words[4]);
    bool IsSeparator(WChar c) const { return c < 128 && (m_separators[c >> 5] >> (c & 31)) & 1; }
    bool IsSymbol(WChar c) const { return c < 128 && (m_symbols[c >> 5] >> (c & 31)) & 1; }

private:
    void InitSets();
    // Replaces the text by decoded bytes, falling back to the system code page.
    void SetDecodedText(const EString& bytes, int encoding);
    // Keeps the read index inside the text, which base operations may shorten.
    uint32_t Index() {
        if (m_readIndex > m_length) m_readIndex = m_length;
        return m_readIndex;
    }
    WChar UnitAt(uint32_t i) const { return i < m_length ? m_buffer[i] : WChar(0); }
    // Reads the digits of a number in `radix`, as ReadInteger and ReadReal do.
    uint64_t ReadDigits(int radix, bool real, double* realValue);

    uint32_t m_readIndex;
    uint32_t m_separators[4];
    uint32_t m_symbols[4];
};
