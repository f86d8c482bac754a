// The XML reader of EDescription: lenient on purpose. Elements may stay
// open, values may go unquoted, faulty references are repaired with a
// warning; only structural errors fail a read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/file/EStreamBuffer.h"
#include "base/text/EDescription.h"
#include "base/text/EDescriptionStream.h"
#include "base/text/TextEncoding.h"

namespace {

struct Entity {
    const WChar* name;
    WChar unit;
};

// There is no entity for the apostrophe, and nbsp stands for a plain space.
constexpr Entity kEntities[] = {
    {u"lt", '<'}, {u"gt", '>'}, {u"quot", '"'}, {u"amp", '&'}, {u"nbsp", ' '},
};

// The unit of an entity name given by `length` units, or 0.
WChar EntityUnit(const WChar* name, uint32_t length) {
    for (const Entity& e : kEntities) {
        if (EWideString::TextLength(e.name) == length &&
            memcmp(e.name, name, length * sizeof(WChar)) == 0) {
            return e.unit;
        }
    }
    return 0;
}

void AppendUnit(EWideString& s, WChar c) {
    s.Append(&c, 1);
}

// Whether a character reference names a character: not a surrogate, not
// one of the code points Unicode keeps out of text, not beyond U+10FFFF.
bool IsCharacter(int64_t code) {
    return code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
           !(code >= 0xFDD0 && code <= 0xFDEF) && (code & 0xFFFE) != 0xFFFE;
}

// Appends a character, as a surrogate pair beyond 16 bits.
void AppendCharacter(EWideString& s, int64_t code) {
    if (code > 0xFFFF) {
        AppendUnit(s, static_cast<WChar>(0xD800 + ((code - 0x10000) >> 10)));
        AppendUnit(s, static_cast<WChar>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
        AppendUnit(s, static_cast<WChar>(code));
    }
}

int HexValue(WChar c) {
    return c < 0x80 ? HexDigitValue(c) : -1;
}

// Reads hexadecimal digits from s[*i], stopping before the first other unit;
// -1 when there is none. Values past U+10FFFF stay above it.
int64_t ReadHexReference(const WChar* s, uint32_t n, uint32_t* i) {
    int64_t code = -1;
    while (*i < n && HexValue(s[*i]) >= 0) {
        code = (code < 0 ? 0 : code > 0x10FFFF ? 0x110000 : code * 16) + HexValue(s[*i]);
        (*i)++;
    }
    return code;
}

bool IsCdataStart(const EStreamWideString& text, uint32_t i) {
    static const WChar kStart[] = u"![CDATA[";
    for (uint32_t k = 0; k < 8; k++) {
        if (text.GetAt(i + k) != kStart[k]) return false;
    }
    return true;
}

// Units from `from` to `to` that are not blanks, signs or leading zeros.
uint32_t SignificantUnits(const EStreamWideString& text, uint32_t from, uint32_t to) {
    uint32_t count = 0;
    for (uint32_t i = from; i < to; i++) {
        WChar c = text.GetAt(i);
        if (c > 32 && c != '+' && c != '-' && (count || c != '0')) count++;
    }
    return count;
}

// Names reach the messages through the system code page.
EString Narrow(const EWideString& s) {
    return EString(s.GetText(), int32_t(s.GetLength()));
}

EString Message(const char* a, const EWideString& name, const char* b) {
    EString m(a);
    m += Narrow(name);
    m += b;
    return m;
}

// The attributes of one start tag, gathered so that they are sorted once
// instead of inserted one by one: a tag with very many attributes in
// reverse order would otherwise take quadratic time.
class AttributeBatch {
public:
    ~AttributeBatch() {
        for (ENamedEntry* e : entries_) delete e;
    }

    void Add(const EWideString& name, EWideString* value) {
        if (!value) return;
        ENamedEntry* entry = new ENamedEntry(name.GetText(), value);
        if (!entry) {
            delete value;
            return;
        }
        entries_.push_back(entry);
    }

    // Hands the entries to the node's attributes; a later value of a name
    // replaces an earlier one, as storing them in turn would.
    void StoreInto(ENamedEntryArray& attributes) {
        std::stable_sort(entries_.begin(), entries_.end(), [](ENamedEntry* x, ENamedEntry* y) {
            return WideCompare(x->GetText(), y->GetText()) < 0;
        });
        bool append = attributes.GetLength() == 0;
        for (size_t i = 0; i < entries_.size(); i++) {
            ENamedEntry* entry = entries_[i];
            entries_[i] = nullptr;
            if (i + 1 < entries_.size() &&
                WideCompare(entry->GetText(), entries_[i + 1]->GetText()) == 0) {
                delete entry;
            } else if (append) {
                uint32_t count = attributes.GetLength();
                attributes.EPtrArray::SetAt(count, entry);
                if (attributes.GetLength() != count + 1) delete entry;
            } else {
                Place(attributes, entry);
            }
        }
        entries_.clear();
    }

private:
    // Inserts the entry in name order, replacing an entry of the same name.
    static void Place(ENamedEntryArray& attributes, ENamedEntry* entry) {
        int32_t index = attributes.FindIndex(entry->GetText());
        ENamedEntry* old = attributes.GetAt(uint32_t(index));
        if (old && WideCompare(old->GetText(), entry->GetText()) == 0) {
            attributes.EPtrArray::SetAt(uint32_t(index), entry);
            delete old;
            return;
        }
        uint32_t count = attributes.GetLength();
        attributes.EPtrArray::InsertAt(uint32_t(index), entry);
        if (attributes.GetLength() == count) delete entry;
    }

    std::vector<ENamedEntry*> entries_;
};

enum class ByteOrder { kNone, kUtf8, kUtf16LittleEndian, kUtf16BigEndian };

// The encoding a byte-order mark gives, and the mark's length. Where a
// declaration may stand, "<?" in UTF-16 without a mark also gives its order.
ByteOrder FindByteOrder(const EString& bytes, bool declared, uint32_t* markLength) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.GetText());
    uint32_t n = bytes.GetLength();
    *markLength = 0;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        *markLength = 3;
        return ByteOrder::kUtf8;
    }
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        *markLength = 2;
        return ByteOrder::kUtf16LittleEndian;
    }
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        *markLength = 2;
        return ByteOrder::kUtf16BigEndian;
    }
    if (declared && n >= 4 && p[0] == '<' && p[1] == 0 && p[2] == '?' && p[3] == 0) {
        return ByteOrder::kUtf16LittleEndian;
    }
    if (declared && n >= 4 && p[0] == 0 && p[1] == '<' && p[2] == 0 && p[3] == '?') {
        return ByteOrder::kUtf16BigEndian;
    }
    return ByteOrder::kNone;
}

// Big-endian UTF-16 into the little-endian order of the decoder.
void SwapByteOrder(EString& bytes) {
    char* p = bytes.GetBuffer();
    for (uint32_t i = 0; p && i + 1 < bytes.GetLength(); i += 2) std::swap(p[i], p[i + 1]);
}

bool StartsWithDeclaration(const EWideString& text) {
    static const WChar kStart[] = u"<?xml";
    if (text.GetLength() < 5) return false;
    return memcmp(text.GetText(), kStart, 5 * sizeof(WChar)) == 0;
}

int32_t FindDeclarationEnd(const EWideString& text) {
    for (uint32_t i = 0; i + 1 < text.GetLength(); i++) {
        if (text.GetAt(i) == '?' && text.GetAt(i + 1) == '>') return int32_t(i);
    }
    return -1;
}

// The value of the pseudo-attribute "encoding" between "<?xml" and "?>",
// quoted either way; empty when there is none.
EWideString DeclaredEncoding(const EWideString& inside) {
    EDescriptionStream declaration(inside);
    EWideString encoding;
    while (!declaration.SkipSpace()) {
        int kind;
        EWideString name = declaration.GetToken(&kind);
        if (!declaration.ReadCharIf(u"=")) break;
        WChar quote = declaration.ReadCharIf(u"\"'");
        EWideString value =
            quote ? declaration.ReadUntil(quote, kDescriptionXml) : declaration.GetWord();
        if (name == u"encoding") encoding = value;
    }
    return encoding;
}

}  // namespace

AxoError EDescription::ReadDescription(EStreamBuffer* source, int mode, int encoding) {
    EString bytes;
    if (source) {
        uint32_t count = 0;
        uint8_t* data = source->GetBuffer(0, &count);
        if (data && count) bytes = EString(reinterpret_cast<const char*>(data), int32_t(count));
        source->Release(count);
    }

    // A byte-order mark states the encoding whatever a declaration says; so
    // does a declaration written in UTF-16 without one.
    const bool declared = mode == kDescriptionXml || mode == kDescriptionAutomatic;
    uint32_t markLength = 0;
    ByteOrder order = FindByteOrder(bytes, declared, &markLength);
    if (markLength) bytes = bytes.Middle(int32_t(markLength));
    if (order == ByteOrder::kUtf16BigEndian) SwapByteOrder(bytes);

    EWideString decoded;
    EWideString name;  // the encoding the declaration names, if it names one
    bool hasDeclaration = false;
    if (order == ByteOrder::kUtf16LittleEndian || order == ByteOrder::kUtf16BigEndian) {
        encoding = kEncodingUtf16;
        AxoError error = DecodeEncodedText(decoded, bytes, encoding);
        if (error != kAxoSuccess) return error;
        bytes.FreeBuffer();
        if (declared && StartsWithDeclaration(decoded)) {
            hasDeclaration = true;
            int32_t end = FindDeclarationEnd(decoded);
            if (end > 5) name = DeclaredEncoding(decoded.Middle(5, end - 5));
        }
    } else {
        if (order == ByteOrder::kUtf8) encoding = kEncodingUtf8;
        if (declared && bytes.GetLength() >= 5 && memcmp(bytes.GetText(), "<?xml", 5) == 0) {
            hasDeclaration = true;
            int32_t end = bytes.Find("?>", 0);
            if (end > 5) name = DeclaredEncoding(EWideString(bytes.GetText() + 5, end - 5));
        }
    }
    if (!name.IsEmpty()) {
        int index = LookUpEncodingName(Narrow(name).GetText());
        if (index < 0) {
            // Guessing would garble every character outside ASCII.
            EString message =
                Message(PLAT_SJIS(u8"XML 宣言の文字エンコーディング '"), name,
                        PLAT_SJIS(u8"' には対応していません。"));
            ReportError(message.GetText());
            AxoTrace("%s\n", message.GetText());
            return kAxoErrorGeneral;
        }
        if (order == ByteOrder::kNone) encoding = index;
    }
    if (hasDeclaration) {
        mode = kDescriptionXml;
    } else if (mode == kDescriptionAutomatic) {
        mode = kDescriptionEscaped;
    }

    if (order != ByteOrder::kUtf16LittleEndian && order != ByteOrder::kUtf16BigEndian) {
        AxoError error = DecodeEncodedText(decoded, bytes, encoding);
        if (error != kAxoSuccess) return error;
        bytes.FreeBuffer();
    }
    EDescriptionStream text(decoded);
    decoded.FreeBuffer();

    RemoveAllAttributes();
    RemoveAllContents();
    return ParseXML(text, mode);
}

AxoError EDescription::ParseXML(EStreamWideString& text, int mode) {
    return ParseContent(text, mode, 0);
}

AxoError EDescription::ParseContent(EStreamWideString& text, int mode, int depth) {
    AxoError result = kAxoSuccess;
    EWideString pending;  // character data not yet made a text node
    bool begun = false;   // whether blanks count as text yet

    // Makes the pending character data a text node of this node.
    auto flushText = [&]() {
        if (pending.IsEmpty()) return;
        EDescription* node = CreateDescription();
        if (node) {
            node->m_text = pending;
            AddContent(node);
        }
        pending = EWideString();
    };

    while (!text.IsAtEnd()) {
        uint32_t at = text.GetReadIndex();
        WChar c = text.GetAt(at);
        text.SetReadIndex(at + 1);

        if (c == '<') {
            // A CDATA section is character data, taken as it stands.
            if (text.GetLength() - at >= 9 && IsCdataStart(text, at + 1)) {
                uint32_t start = at + 9;
                uint32_t end = start;
                while (end < text.GetLength() && !(text.GetAt(end) == ']' &&
                                                    text.GetAt(end + 1) == ']' &&
                                                    text.GetAt(end + 2) == '>')) {
                    end++;
                }
                if (end > start) {
                    pending += text.Middle(int32_t(start), int32_t(end - start));
                    begun = true;
                }
                text.SetReadIndex(end < text.GetLength() ? end + 3 : end);
                continue;
            }
            flushText();

            if (text.ReadCharIf(u"/")) {
                int kind;
                EWideString name = text.GetToken(&kind);
                if (WideCompareNoCase(name.GetText(), m_tag.GetText()) == 0) {
                    if (text.ReadCharIf(u">")) return result;
                    ReportError(
                        Message("</", name, PLAT_SJIS(u8"> の閉じ括弧がありません。")).GetText());
                    return kAxoErrorGeneral;
                }
                ReportError(
                    Message("</", name, PLAT_SJIS(u8"> に対応するタグがありません。")).GetText());
                AxoTrace(PLAT_SJIS(u8"XML 構文エラー : </%s> に対応するタグがありません。\n"),
                         Narrow(name).GetText());
                // The '>' is then read as character data.
                text.SkipToChar('>', mode);
                result = kAxoErrorGeneral;
                continue;
            }

            WChar mark = text.ReadCharIf(u"?!");
            if (mark == '?') {
                text.SkipToChar('>', mode);
                if (!text.IsAtEnd()) text.SetReadIndex(text.GetReadIndex() + 1);
                continue;
            }
            if (mark == '!') {
                uint32_t bang = text.GetReadIndex() - 1;
                uint32_t i = bang + 1;
                if (text.GetAt(i) == '-' && text.GetAt(i + 1) == '-') {
                    // Up to a '>' right after two or more '-', or the end.
                    i += 2;
                    int dashes = 0;
                    bool closed = false;
                    while (i < text.GetLength() && !closed) {
                        WChar u = text.GetAt(i++);
                        closed = u == '>' && dashes >= 2;
                        dashes = u == '-' ? dashes + 1 : 0;
                    }
                    text.SetReadIndex(i);
                    EDescription* comment = new EDescription();
                    if (comment) {
                        comment->m_tag = u"!--";
                        comment->m_text = text.Middle(int32_t(bang), int32_t(i - bang));
                        // A comment cut off by the end is closed, so that it
                        // is written back as one.
                        if (!closed) {
                            for (; dashes < 2; dashes++) AppendUnit(comment->m_text, '-');
                            AppendUnit(comment->m_text, '>');
                        }
                        AddContent(comment);
                    }
                } else {
                    // Document type declarations are skipped whole.
                    text.SkipToChar('>', mode);
                    if (!text.IsAtEnd()) text.SetReadIndex(text.GetReadIndex() + 1);
                }
                continue;
            }

            // A start tag.
            if (depth >= kMaxDescriptionDepth) {
                ReportError(PLAT_SJIS(u8"XML 要素の入れ子が深すぎます。"));
                return kAxoErrorGeneral;
            }
            EDescription* child = CreateDescription();
            if (!child) return kAxoErrorGeneral;
            child->m_parent = this;
            int kind;
            child->m_tag = text.GetToken(&kind);
            // "<>" gives no node, nor does a '<' at the very end, which
            // would make an element without a tag.
            if (child->m_tag == u">" || child->m_tag.IsEmpty()) {
                delete child;
                continue;
            }
            if (!AddContent(child)) return kAxoErrorGeneral;

            AttributeBatch attributes;
            for (;;) {
                if (text.SkipSpace()) {
                    // The text ends inside the start tag: the child stays empty.
                    attributes.StoreInto(child->m_attributes);
                    break;
                }
                WChar end = text.ReadCharIf(u"/>");
                if (end == '>') {
                    attributes.StoreInto(child->m_attributes);
                    AxoError answer = child->ParseContent(text, mode, depth + 1);
                    if (answer != kAxoSuccess) return answer;
                    break;
                }
                if (end == '/') {
                    attributes.StoreInto(child->m_attributes);
                    if (!text.ReadCharIf(u">")) {
                        ReportError(PLAT_SJIS(u8"書式中に不正な / 記号を見つけました。"));
                        result = kAxoErrorGeneral;
                    }
                    break;
                }
                int nameKind;
                EWideString name = text.GetToken(&nameKind);
                if (nameKind != EStreamWideString::kTokenWord) {
                    attributes.StoreInto(child->m_attributes);
                    EString m("<");
                    m += Narrow(child->m_tag);
                    m += PLAT_SJIS(u8"> タグに不正なタグ属性 '");
                    m += Narrow(name);
                    m += PLAT_SJIS(u8"' が指定されています。");
                    ReportError(m.GetText());
                    text.SkipToChar('>', mode);
                    result = kAxoErrorGeneral;
                    AxoError answer = child->ParseContent(text, mode, depth + 1);
                    if (answer != kAxoSuccess) return answer;
                    break;
                }
                EWideString* value = new EWideString();
                if (text.ReadCharIf(u"=")) {
                    // Unquoted values run to the next blank, taking a '>' along.
                    EWideString raw =
                        text.ReadCharIf(u"\"") ? text.ReadUntil('"', mode) : text.GetWord();
                    if (mode == kDescriptionXml) {
                        DecodeXmlEntities(raw);
                    } else {
                        DecodeEscapeSequences(raw);
                    }
                    if (value) *value = raw;
                }
                attributes.Add(name, value);
            }
            continue;
        }

        if (c == '&') {
            begun = true;
            if (text.ReadCharIf(u"#")) {
                int64_t code;
                uint32_t i = text.GetReadIndex();
                if ((text.GetAt(i) == 'x' || text.GetAt(i) == 'X') && HexValue(text.GetAt(i + 1)) >= 0) {
                    i++;
                    code = ReadHexReference(text.GetText(), text.GetLength(), &i);
                    text.SetReadIndex(i);
                } else {
                    int radix = text.IsNumberAhead();
                    if (radix < 0) {
                        ReportWarning(PLAT_SJIS(u8"&#xxx; 構文で文字コードの指定が不正です。\n"));
                        pending += u"&#";
                        continue;
                    }
                    code = text.ReadLargeInteger(radix);
                    // So many digits that the number may have wrapped.
                    if (SignificantUnits(text, i, text.GetReadIndex()) > 16) code = -1;
                }
                if (!text.ReadCharIf(u";")) {
                    ReportWarning(PLAT_SJIS(u8"&#xxx; 構文がセミコロンで閉じられていません。\n"));
                }
                if (IsCharacter(code)) {
                    AppendCharacter(pending, code);
                } else {
                    // Kept as written, so nothing that is no character enters the text.
                    ReportWarning(PLAT_SJIS(u8"&#xxx; 構文で文字ではないコードが指定されています。\n"));
                    pending += text.Middle(int32_t(at), int32_t(text.GetReadIndex() - at));
                }
                continue;
            }
            int kind;
            EWideString name = text.GetToken(&kind);
            WChar unit = EntityUnit(name.GetText(), name.GetLength());
            if (unit) {
                if (!text.ReadCharIf(u";")) {
                    ReportWarning(
                        PLAT_SJIS(u8"特殊文字の終端はセミコロンで終わらなければなりません。\n"));
                }
                AppendUnit(pending, unit);
            } else {
                ReportWarning(PLAT_SJIS(u8"& 記号は &amp; と記述しなければなりません。\n"));
                AppendUnit(pending, '&');
                pending += name;
            }
            continue;
        }

        // Leading blanks and the indentation after a line break are dropped,
        // and so are the line breaks: the writer puts every blank that
        // belongs to the text as a reference.
        if (c > 32) {
            AppendUnit(pending, c);
            begun = true;
        } else if (c == ' ' || c == '\t') {
            if (begun) AppendUnit(pending, c);
        } else {
            begun = false;
        }
    }
    flushText();
    return result;
}

AxoError DecodeXmlEntities(EWideString& value) {
    if (value.Find(WChar('&')) < 0) return kAxoSuccess;
    const WChar* s = value.GetText();
    uint32_t n = value.GetLength();
    EWideString out;
    out.ReallocBuffer(n);
    // The next ';' found so far: every '&' before it shares it, and the
    // blanks before it, so the scans run over the value once.
    uint32_t semicolon = 0;
    uint32_t blanksBefore = 0;
    bool noMore = false;
    uint32_t i = 0;
    while (i < n) {
        uint32_t amp = i;
        while (amp < n && s[amp] != '&') amp++;
        out.Append(s + i, int32_t(amp - i));
        if (amp >= n) break;
        if (semicolon <= amp && !noMore) {
            semicolon = amp + 1;
            while (semicolon < n && s[semicolon] != ';') semicolon++;
            noMore = semicolon >= n;
            blanksBefore = semicolon;
            while (blanksBefore > amp + 1 && s[blanksBefore - 1] <= 32) blanksBefore--;
        }
        if (noMore) {
            // No ';' after this '&': the rest stays as it is.
            out.Append(s + amp, int32_t(n - amp));
            break;
        }
        uint32_t a = amp + 1;
        while (a < semicolon && s[a] <= 32) a++;
        uint32_t b = blanksBefore > a ? blanksBefore : a;
        if (a < b && s[a] == '#') {
            // Decimal or, after an x, hexadecimal digits up to the first other unit.
            int64_t code = -1;
            uint32_t k = a + 1;
            if (k < b && (s[k] == 'x' || s[k] == 'X')) {
                k++;
                code = ReadHexReference(s, b, &k);
            } else {
                for (; k < b && s[k] >= '0' && s[k] <= '9'; k++) {
                    code = (code < 0 ? 0 : code > 0x10FFFF ? 0x110000 : code * 10) + (s[k] - '0');
                }
            }
            if (IsCharacter(code)) {
                AppendCharacter(out, code);
                i = semicolon + 1;
                continue;
            }
        }
        WChar unit = a < b && s[a] == '#' ? 0 : EntityUnit(s + a, b - a);
        if (unit) {
            AppendUnit(out, unit);
            i = semicolon + 1;
            continue;
        }
        // An unknown name or no character: the '&' stays and copying goes on
        // after it.
        AppendUnit(out, '&');
        i = amp + 1;
    }
    value = out;
    return kAxoSuccess;
}
