/*
 * Splits off drive prefixes and joins names to a base folder by scanning single bytes, taking both
 * kinds of slash as separators.
 */
#include "script/runtime/ZvmFilePath.h"

namespace {
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
}  // namespace

EString GetPathDrive(const EString& path) {
    const char* text = path.GetText();
    for (uint32_t i = 0; i < path.GetLength(); ++i) {
        if (IsSeparator(text[i])) break;
        if (text[i] == ':') return EString(text, static_cast<int32_t>(i + 1));
    }
    return EString();
}

EString ResolveFilePath(const EString& base, const char* name) {
    if (!name || !*name) return base;
    if (IsSeparator(name[0])) {
        EString result = GetPathDrive(base);
        result.Append(name);
        return result;
    }
    // A colon before the first separator marks a drive, so "D:x" comes back as it stands; "a\b:c"
    // stops at the backslash and is joined.
    for (const char* p = name; *p; ++p) {
        if (*p == ':') return EString(name);
        if (IsSeparator(*p)) break;
    }
    EString result = base;
    if (!result.IsEmpty() && !IsSeparator(result.GetAt(result.GetLength() - 1))) result.Append("\\");
    result.Append(name);
    return result;
}
