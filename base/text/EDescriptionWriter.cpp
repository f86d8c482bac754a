// The XML writer of EDescription. Its output is shaped for the reader: every
// blank and control in text goes out as a reference, so the line breaks and
// tabs of the layout can be dropped on reading without losing anything.
#include "base/file/AxoFileObject.h"
#include "base/text/EDescription.h"
#include "base/text/EDescriptionStream.h"
#include "base/text/TextEncoding.h"

namespace {

constexpr int kLineWidth = 80;

void AppendUnit(EWideString& s, WChar c) {
    s.Append(&c, 1);
}

void AppendDecimal(EWideString& s, uint32_t value) {
    WChar digits[10];
    int n = 0;
    do {
        digits[n++] = WChar('0' + value % 10);
        value /= 10;
    } while (value);
    while (n > 0) AppendUnit(s, digits[--n]);
}

void AppendTabs(EWideString& s, int count) {
    for (int i = 0; i < count; i++) AppendUnit(s, '\t');
}

// Encodes the line and writes its bytes; an unknown encoding writes nothing.
// A U+FFFE that begins a UTF-16 file without a byte-order mark would be read
// as the big-endian mark, and it cannot go out as a reference (the reader
// takes none for a noncharacter), so such a file begins with the
// little-endian mark instead.
void WriteLine(AxoFileObject* file, const EWideString& line, int encoding) {
    EString bytes;
    if (EncodeWideText(bytes, line, encoding) != kAxoSuccess || bytes.IsEmpty()) return;
    if (encoding == kEncodingUtf16 && line.GetAt(0) == 0xFFFE && file->GetPosition() == 0) {
        file->Write("\xFF\xFE", 2);
    }
    file->Write(bytes.GetText(), bytes.GetLength());
}

bool HoldsLineBreak(const EWideString& s) {
    return s.Find(WChar('\n')) >= 0 || s.Find(WChar('\r')) >= 0;
}

// Whether the reader takes the tag back whole when "/>" or ">" follows it;
// only tags that are no names (a run of punctuation) would run on.
bool EndsBeforeTagClose(const EWideString& tag) {
    for (const WChar* close : {u"/>", u">"}) {
        EDescriptionStream scan(tag + close);
        int kind;
        if (!(scan.GetToken(&kind) == tag)) return false;
    }
    return true;
}

bool IsTextNode(const EDescription* node) {
    return node && node->m_tag.IsEmpty() && node->GetContentsCount() == 0;
}

// Writes the children one below the other. The reader joins lines, so two
// texts in a row are parted by a processing instruction, which it skips but
// which ends a text; other readers just join them.
void WriteChildren(const EDescription& node, AxoFileObject* file, const EWideString& tabs,
                   int indent, int mode, int encoding) {
    const EDescription* previous = nullptr;
    for (uint32_t i = 0; i < node.GetContentsCount(); i++) {
        EDescription* child = node.GetContentAt(int32_t(i));
        if (!child) continue;
        if (IsTextNode(previous) && IsTextNode(child)) {
            EWideString line(tabs);
            line += u"<?split?>\r\n";
            WriteLine(file, line, encoding);
        }
        child->WriteDescription(file, indent, mode, encoding);
        previous = child;
    }
}

}  // namespace

AxoError EscapeXmlText(EWideString& out, const EWideString& text, int indent) {
    out = EWideString();
    out.ReallocBuffer(text.GetLength() + 16);
    uint32_t n = text.GetLength();
    for (uint32_t i = 0; i < n; i++) {
        WChar c = text.GetAt(i);
        // A U+FEFF that began the file would be read as a byte-order mark.
        if (c <= 32 || c == 0xFEFF) {
            out += u"&#";
            AppendDecimal(out, c);
            AppendUnit(out, ';');
            if (c == '\n' && i + 1 < n && indent >= 0) {
                out += u"\r\n";
                AppendTabs(out, indent);
            }
            continue;
        }
        switch (c) {
            case '<':
                out += u"&lt;";
                break;
            case '>':
                out += u"&gt;";
                break;
            case '"':
                out += u"&quot;";
                break;
            case '&':
                out += u"&amp;";
                break;
            default:
                AppendUnit(out, c);
                break;
        }
    }
    return kAxoSuccess;
}

AxoError EDescription::WriteDescription(AxoFileObject* file, int indent, int mode, int encoding) {
    if (!file) return kAxoSuccess;
    if (indent < 0) indent = 0;
    EWideString tabs;
    AppendTabs(tabs, indent);

    if (mode == kDescriptionAutomatic) {
        EString declaration("<?xml version=\"1.0\" encoding=\"");
        if (const char* name = GetEncodingName(encoding)) declaration += name;
        declaration += "\"?>\r\n";
        // A UTF-16 document is UTF-16 throughout and begins with a
        // byte-order mark, so that it reads back whatever its first text.
        if (encoding == kEncodingUtf16) {
            file->Write("\xFF\xFE", 2);
            WriteLine(file, EWideString(declaration.GetText()), encoding);
        } else {
            file->Write(declaration.GetText(), declaration.GetLength());
        }
        mode = kDescriptionXml;
    }

    EWideString line(tabs);
    uint32_t count = m_contents.GetLength();
    if (m_tag.IsEmpty() && count == 0) {
        EWideString escaped;
        EscapeXmlText(escaped, m_text, indent);
        line += escaped;
        line += u"\r\n";
        WriteLine(file, line, encoding);
        return kAxoSuccess;
    }
    if (m_tag == u"!--") {
        line += u"<";
        line += m_text;
        line += u"\r\n";
        WriteLine(file, line, encoding);
        return kAxoSuccess;
    }
    if (m_tag.IsEmpty()) {
        WriteChildren(*this, file, tabs, indent, mode, encoding);
        return kAxoSuccess;
    }

    line += u"<";
    line += m_tag;
    if (m_attributes.GetLength() == 0 && !EndsBeforeTagClose(m_tag)) line += u" ";
    for (uint32_t i = 0; i < m_attributes.GetLength(); i++) {
        const ENamedEntry* entry = m_attributes.GetAt(i);
        const EWideString* value = entry ? CheckedCast<EWideString>(entry->GetObject()) : nullptr;
        if (!value) continue;
        EWideString v;
        if (mode == kDescriptionXml) {
            EscapeXmlText(v, *value, -1);
        } else {
            v = *value;
            EncodeEscapeSequences(v);
        }
        const EWideString& name = entry->GetName();
        if (int64_t(line.GetLength()) + v.GetLength() + name.GetLength() + 4 >=
            kLineWidth - indent) {
            line += u"\r\n";
            WriteLine(file, line, encoding);
            line = tabs;
            line += u" ";
        }
        line += u" ";
        line += name;
        line += u"=\"";
        line += v;
        line += u"\"";
    }

    if (count == 0) {
        line += u"/>\r\n";
        WriteLine(file, line, encoding);
        return kAxoSuccess;
    }
    const EDescription* only = count == 1 ? m_contents.GetAt(0) : nullptr;
    if (only && only->m_tag.IsEmpty() && only->m_contents.GetLength() == 0 &&
        !HoldsLineBreak(only->m_text)) {
        EWideString escaped;
        EscapeXmlText(escaped, only->m_text, 0);
        line += u">";
        line += escaped;
        line += u"</";
        line += m_tag;
        line += u">\r\n";
        WriteLine(file, line, encoding);
        return kAxoSuccess;
    }
    line += u">\r\n";
    WriteLine(file, line, encoding);
    EWideString inner(tabs);
    AppendUnit(inner, '\t');
    WriteChildren(*this, file, inner, indent + 1, mode, encoding);
    line = tabs;
    line += u"</";
    line += m_tag;
    line += u">\r\n";
    WriteLine(file, line, encoding);
    return kAxoSuccess;
}
