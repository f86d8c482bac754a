// Fuzz target: bytes read as a description (the first byte picks the mode
// and the encoding), checked for a sound tree, written, and read back. The
// typed getters run on every attribute. No input may crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "base/text/EDescription.h"
#include "base/text/EStreamWideString.h"
#include "base/text/TextEncoding.h"

namespace {

// Parents point at their holders, attributes are strictly sorted, and the
// depth stays within the reader's bound.
void Check(const EDescription& node, int depth) {
    if (depth > kMaxDescriptionDepth + 1) abort();
    const ENamedEntryArray& attributes = node.GetAttributes();
    for (uint32_t i = 0; i < attributes.GetLength(); i++) {
        const ENamedEntry* e = attributes.GetAt(i);
        if (!e || !e->GetObject()) abort();
        if (i && WideCompare(attributes.GetAt(i - 1)->GetText(), e->GetText()) >= 0) abort();
        node.GetAttrInteger(e->GetText(), 0);
        node.GetAttrHexadecimal(e->GetText(), 0);
        node.GetAttrReal(e->GetText(), 0.0);
    }
    for (uint32_t i = 0; i < node.GetContentsCount(); i++) {
        const EDescription* child = node.GetContentAt(int32_t(i));
        if (!child || child->GetParent() != &node) abort();
        Check(*child, depth + 1);
    }
}

// Tags, texts, attributes and children, in order.
bool Equal(const EDescription& a, const EDescription& b) {
    if (!(a.m_tag == b.m_tag) || !(a.m_text == b.m_text)) return false;
    const ENamedEntryArray& x = a.GetAttributes();
    const ENamedEntryArray& y = b.GetAttributes();
    if (x.GetLength() != y.GetLength() || a.GetContentsCount() != b.GetContentsCount()) {
        return false;
    }
    for (uint32_t i = 0; i < x.GetLength(); i++) {
        if (!(x.GetAt(i)->GetName() == y.GetAt(i)->GetName())) return false;
        const EWideString* u = CheckedCast<EWideString>(x.GetAt(i)->GetObject());
        const EWideString* v = CheckedCast<EWideString>(y.GetAt(i)->GetObject());
        if (!u || !v || !(*u == *v)) return false;
    }
    for (uint32_t i = 0; i < a.GetContentsCount(); i++) {
        if (!Equal(*a.GetContentAt(int32_t(i)), *b.GetContentAt(int32_t(i)))) return false;
    }
    return true;
}

void DumpText(const EWideString& s, std::string& out) {
    for (uint32_t i = 0; i < s.GetLength(); i++) {
        WChar c = s.GetAt(i);
        char u[8];
        snprintf(u, sizeof u, c > 32 && c < 127 && c != '\\' ? "%c" : "\\u%04X", unsigned(c));
        out += u;
    }
}

// Every node as {tag|text[name=value...](children)}.
void Dump(const EDescription& node, std::string& out) {
    out += '{';
    DumpText(node.m_tag, out);
    out += '|';
    DumpText(node.m_text, out);
    const ENamedEntryArray& attributes = node.GetAttributes();
    for (uint32_t i = 0; i < attributes.GetLength(); i++) {
        out += '[';
        DumpText(attributes.GetAt(i)->GetName(), out);
        out += '=';
        if (const EWideString* v = CheckedCast<EWideString>(attributes.GetAt(i)->GetObject())) {
            DumpText(*v, out);
        }
        out += ']';
    }
    for (uint32_t i = 0; i < node.GetContentsCount(); i++) Dump(*node.GetContentAt(int32_t(i)), out);
    out += '}';
}

std::string Written(EDescription& node, int mode, int encoding) {
    EMemoryFile file;
    file.Create(0);
    node.WriteDescription(&file, 0, mode, encoding);
    std::string bytes(file.GetLength(), '\0');
    file.Seek(0, kAxoSeekBegin);
    if (!bytes.empty()) file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

AxoError Read(EDescription& node, const void* data, size_t size, int mode, int encoding) {
    EStreamBuffer source;
    if (size) source.Write(data, uint32_t(size));
    AxoError e = node.ReadDescription(&source, mode, encoding);
    if (source.GetLength() != 0) abort();
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    int mode = 2, encoding = 0;
    if (size) {
        // Encoding 5 is an unknown index, which must be refused cleanly.
        mode = data[0] % 3;
        encoding = (data[0] / 3) % 6;
        data++;
        size--;
    }
    EDescription root;
    AxoError e = Read(root, data, size, mode, encoding);
    if (encoding == 5) {
        // Refused cleanly, unless a byte-order mark or an XML declaration
        // gives the encoding instead.
        if (AxoErrorIsText(e)) {
            if (root.GetContentsCount() != 0) abort();
            return 0;
        }
        std::string text(reinterpret_cast<const char*>(data), size);
        auto starts = [&](const char* p, size_t n) { return text.compare(0, n, p, n) == 0; };
        bool marked = starts("\xEF\xBB\xBF", 3) || starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2);
        bool declared = mode != kDescriptionEscaped &&
                        (starts("<?xml", 5) || starts("<\0?\0", 4) || starts("\0<\0?", 4));
        if (!marked && !declared) abort();
        return 0;
    }
    if (e != 0 && e != 1) abort();
    Check(root, 0);

    // Written in the encoding read, then read back: a sound tree.
    std::string bytes = Written(root, mode, encoding);
    EDescription back;
    e = Read(back, bytes.data(), bytes.size(), mode == 1 ? 1 : 0, encoding);
    if (e != 0 && e != 1) abort();
    Check(back, 0);

    // Written in UTF-16, which holds every unit, the tree reads back equal.
    const int writeMode = mode == kDescriptionEscaped ? kDescriptionEscaped : kDescriptionAutomatic;
    bytes = Written(root, writeMode, kEncodingUtf16);
    EDescription same;
    if (Read(same, bytes.data(), bytes.size(), writeMode, kEncodingUtf16) != 0) abort();
    if (!Equal(root, same)) {
        // Both trees, for the report.
        std::string a, b;
        Dump(root, a);
        Dump(same, b);
        fprintf(stderr, "read:    %s\nwritten: %s\n", a.c_str(), b.c_str());
        abort();
    }

    // The script side parses text directly with the plain scanner.
    EStreamWideString text(EWideString(reinterpret_cast<const char*>(data), int32_t(size)));
    EDescription plain;
    plain.ParseXML(text, 0);
    Check(plain, 0);
    return 0;
}
