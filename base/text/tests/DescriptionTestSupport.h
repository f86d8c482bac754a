// Helpers shared by the description tests: a compact dump of a tree, and
// reading and writing descriptions from and to byte strings.
#pragma once

#include <cstdio>
#include <string>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "base/text/EDescription.h"

namespace desc_test {

// The units of the text, with controls, quotes and non-ASCII units escaped.
inline std::string Escape(const EWideString& s) {
    std::string out;
    for (uint32_t i = 0; i < s.GetLength(); i++) {
        WChar c = s.GetAt(i);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c >= 32 && c < 127) {
                    out += char(c);
                } else {
                    char u[8];
                    snprintf(u, sizeof u, "\\u%04X", unsigned(c));
                    out += u;
                }
        }
    }
    return out;
}

inline std::string Quote(const EWideString& s) {
    return "'" + Escape(s) + "'";
}

inline std::string Narrow(const EWideString& s) {
    std::string out;
    for (uint32_t i = 0; i < s.GetLength(); i++) out += char(s.GetAt(i));
    return out;
}

// Elements as tag[name='value' ...](children), text nodes quoted, comments
// as < and their text; a document root lists its children.
inline std::string Dump(const EDescription& node);

inline std::string DumpChildren(const EDescription& node) {
    std::string out;
    for (uint32_t i = 0; i < node.GetContentsCount(); i++) {
        if (i) out += ' ';
        out += Dump(*node.GetContentAt(int32_t(i)));
    }
    return out;
}

inline std::string Dump(const EDescription& node) {
    if (node.m_tag == u"!--") return "<" + Escape(node.m_text);
    if (node.m_tag.IsEmpty()) {
        if (node.GetContentsCount() == 0 && node.GetAttributeCount() == 0) {
            return Quote(node.m_text);
        }
        return DumpChildren(node);
    }
    std::string out = Narrow(node.m_tag);
    const ENamedEntryArray& attributes = node.GetAttributes();
    if (attributes.GetLength()) {
        out += '[';
        for (uint32_t i = 0; i < attributes.GetLength(); i++) {
            const ENamedEntry* e = attributes.GetAt(i);
            if (i) out += ' ';
            out += Narrow(e->GetName()) + "=";
            out += Quote(*CheckedCast<EWideString>(e->GetObject()));
        }
        out += ']';
    }
    if (node.GetContentsCount()) out += "(" + DumpChildren(node) + ")";
    return out;
}

// Reads the bytes into the node as a buffered source would hand them over.
inline AxoError ReadBytes(EDescription& node, const std::string& bytes, int mode, int encoding) {
    EStreamBuffer source;
    if (!bytes.empty()) source.Write(bytes.data(), uint32_t(bytes.size()));
    return node.ReadDescription(&source, mode, encoding);
}

// The bytes that WriteDescription produces.
inline std::string WriteBytes(EDescription& node, int indent, int mode, int encoding) {
    EMemoryFile file;
    file.Create(0);
    node.WriteDescription(&file, indent, mode, encoding);
    std::string bytes(file.GetLength(), '\0');
    file.Seek(0, kAxoSeekBegin);
    if (!bytes.empty()) file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

}  // namespace desc_test
