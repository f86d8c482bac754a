/*
 * Keeps two registry roots as text files in a per-user folder and serves the registry calls from
 * them. No tree stays in memory: a call on keys or values resolves its handle to a root and a
 * path, then WithRoot locks, reads and parses the file, runs the operation and saves the tree if
 * it changed. A handle is therefore just a root, a path and access rights, and a key that has gone
 * shows up as kErrorKeyDeleted at the next use. g_mutex orders the threads of this process; a lock
 * file per root orders processes. The shell folder values are computed on demand and kept out of
 * the file.
 */
#include "platform/Registry.h"

#include "platform/Shell.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Debug.h"

namespace plat {
namespace {

// Both limits count bytes in the system code page, so a double-byte character uses up two.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

struct RootInfo {
    const char* name;  // as written in the file's key lines
    const char* file;
};
// The position is the root number used in handles: Resolve gives 0 for the current user and 1 for
// the local machine, and WithRoot adds the shell folders to root 0 only.
constexpr RootInfo kRoots[] = {
    {"HKEY_CURRENT_USER", "current-user.reg"},
    {"HKEY_LOCAL_MACHINE", "local-machine.reg"},
};

// ---------------------------------------------------------------------------
// Names

// Key and value names compare with ASCII letters folded; the trail byte of a
// double-byte character is never folded (it may fall in the letter range).
std::string Fold(const std::string& s) {
    std::string out = s;
    for (size_t i = 0; i < out.size(); i++) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        // In the pair 0x83 0x61 the second byte would be 'a' by itself; skipping it keeps the
        // character whole. A lead byte at the very end has no partner and is left as it is.
        if (IsLeadByte(c) && i + 1 < out.size()) {
            i++;
        } else if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool SameName(const std::string& a, const std::string& b) {
    // Folding does not change the length, so names of different sizes are told apart without
    // folding them.
    return a.size() == b.size() && Fold(a) == Fold(b);
}

// The file is read line by line and EscapeText escapes just the backslash and the quote, so a line
// break inside a name would split its entry.
bool HasControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20) return true;
    return false;
}

// True when the text survives the trip to UTF-8 and back, so that it can
// stand as text in the file.
bool RoundTrips(const std::string& sjis) {
    return Utf8ToSjis(SjisToUtf8(sjis)) == sjis;
}

bool NameIsStorable(const std::string& name) {
    return !HasControl(name) && RoundTrips(name);
}

// Splits a key path at '\' (never at the trail byte of a double-byte
// character). An empty part gives kErrorBadPathname.
int32_t SplitPath(const char* path, std::vector<std::string>* parts) {
    parts->clear();
    // A null or empty path is valid and gives no parts, which means the starting key itself.
    if (!path || !*path) return kErrorSuccess;
    std::string cur;
    size_t len = strlen(path);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        // The trail byte may have the value of a backslash, so the pair is copied together before
        // the separator test can see it.
        if (IsLeadByte(c) && i + 1 < len) {
            cur += path[i];
            cur += path[++i];
        } else if (c == '\\') {
            if (cur.empty()) return kErrorBadPathname;
            parts->push_back(cur);
            cur.clear();
        } else {
            cur += path[i];
        }
    }
    // Catches a separator at the end. "A\B" gives A and B, while "\A", "A\" and "A\\B" are bad
    // pathnames.
    if (cur.empty()) return kErrorBadPathname;
    parts->push_back(cur);
    for (const std::string& p : *parts)
        if (p.size() > kMaxKeyName || !NameIsStorable(p)) return kErrorInvalidParameter;
    return kErrorSuccess;
}

int32_t CheckValueName(const char* name) {
    // A null name stands for the key's default value, which is stored under the empty name.
    if (!name) return kErrorSuccess;
    std::string n(name);
    if (n.size() > kMaxValueName || !NameIsStorable(n)) return kErrorInvalidParameter;
    return kErrorSuccess;
}

// ---------------------------------------------------------------------------
// The tree

struct Value {
    std::string name;
    uint32_t type;
    // Raw bytes just as the caller set them: a number has its low byte first, and a string holds
    // its terminator if one was given.
    std::string data;
};

struct Key {
    std::string name;
    std::vector<Value> values;                  // in the order first set
    std::vector<std::unique_ptr<Key>> subkeys;  // ascending by folded name

    Key* Find(const std::string& n) {
        for (auto& k : subkeys)
            if (SameName(k->name, n)) return k.get();
        return nullptr;
    }
    // Does not look for an existing key of that name, so the caller must have tried Find.
    // Inserting before the first greater name keeps the order that RegEnumKey's indexes follow.
    Key* Add(const std::string& n) {
        std::string f = Fold(n);
        auto pos = std::find_if(subkeys.begin(), subkeys.end(),
                                [&](const std::unique_ptr<Key>& k) { return Fold(k->name) > f; });
        auto key = std::make_unique<Key>();
        key->name = n;
        // The vector holds pointers to separately allocated keys, so the address returned stays
        // good when siblings are added later.
        return subkeys.insert(pos, std::move(key))->get();
    }
    Key* FindOrAdd(const std::string& n) {
        Key* k = Find(n);
        return k ? k : Add(n);
    }
    // The result points into the vector and is good only until a value is added or erased.
    Value* FindValue(const std::string& n) {
        for (auto& v : values)
            if (SameName(v.name, n)) return &v;
        return nullptr;
    }
    void SetValue(const std::string& n, uint32_t type, std::string data) {
        if (Value* v = FindValue(n)) {
            // Replacing keeps the value's position and the spelling of its first setting; only
            // type and data change.
            v->type = type;
            v->data = std::move(data);
        } else {
            values.push_back(Value{n, type, std::move(data)});
        }
    }
};

// An empty path gives the starting key; a missing part gives null, which the operations report as
// a deleted or unknown key.
Key* Walk(Key* from, const std::vector<std::string>& path) {
    for (const std::string& p : path) {
        if (!from) return nullptr;
        from = from->Find(p);
    }
    return from;
}

// ---------------------------------------------------------------------------
// The file: REGEDIT4 text in UTF-8

std::string EscapeText(const std::string& utf8) {
    std::string out;
    // Works on UTF-8, where the bytes of a multibyte character are all 0x80 or above, so none can
    // be mistaken for a backslash or a quote. That is why names and texts are converted before
    // they are escaped.
    for (char c : utf8) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A string value is written as text when it is exactly a storable text and
// its terminator; anything else keeps its bytes as hex(1).
bool StringIsText(const std::string& data) {
    // "abc" with its terminator is text. Without the terminator, or with a second zero byte
    // inside, the quoted form would read back as different bytes.
    if (data.empty() || data.back() != '\0') return false;
    std::string text = data.substr(0, data.size() - 1);
    if (text.find('\0') != std::string::npos) return false;
    return NameIsStorable(text);
}

void AppendHex(std::string& out, std::string line, const std::string& data) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); i++) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        line += kDigits[b >> 4];
        line += kDigits[b & 15];
        if (i + 1 < data.size()) {
            line += ',';
            // Lines break only after a comma with another byte to follow, so the last line does
            // not end in a continuation mark.
            if (line.size() > 76) {
                out += line;
                out += "\\\n";
                line = "  ";
            }
        }
    }
    out += line;
}

void WriteKey(std::string& out, const Key& key, const std::string& path) {
    // The line is written even for a key with no values, so that empty keys survive a save and
    // reload.
    out += "[" + path + "]\n";
    for (const Value& v : key.values) {
        std::string line =
            v.name.empty() ? std::string("@=") : "\"" + EscapeText(SjisToUtf8(v.name)) + "\"=";
        if (v.type == kRegSz && StringIsText(v.data)) {
            line += "\"" + EscapeText(SjisToUtf8(v.data.substr(0, v.data.size() - 1))) + "\"";
            // A number whose data is not four bytes long fails this test and goes out as hex with
            // its type, so its odd size is kept.
            out += line;
        } else if (v.type == kRegDword && v.data.size() == 4) {
            uint32_t x = 0;
            // Starts at the last byte because the data has its low byte first: the bytes 78 56 34
            // 12 become dword:12345678.
            for (int i = 3; i >= 0; i--) x = (x << 8) | static_cast<unsigned char>(v.data[i]);
            char buf[16];
            snprintf(buf, sizeof buf, "dword:%08x", x);
            out += line + buf;
        } else {
            char buf[24];
            if (v.type == kRegBinary) {
                snprintf(buf, sizeof buf, "hex:");
            } else {
                // The type is written in hexadecimal, the base in which ParseData reads it.
                snprintf(buf, sizeof buf, "hex(%x):", v.type);
            }
            AppendHex(out, line + buf, v.data);
        }
        out += '\n';
    }
    out += '\n';
    // The path grows in UTF-8, the file's encoding, while the names in the tree are in the system
    // code page.
    for (const auto& k : key.subkeys) WriteKey(out, *k, path + "\\" + SjisToUtf8(k->name));
}

std::string Serialize(const Key& root, const char* rootName) {
    // Parse refuses a file whose first line with content is not this header.
    std::string out = "REGEDIT4\n\n";
    WriteKey(out, root, rootName);
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Reads a quoted text at `pos` (which holds the opening quote); on success
// `pos` is past the closing quote.
bool ParseQuoted(const std::string& line, size_t& pos, std::string* utf8) {
    if (pos >= line.size() || line[pos] != '"') return false;
    pos++;
    utf8->clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return true;
        if (c == '\\') {
            if (pos >= line.size()) return false;
            char e = line[pos++];
            // Accepts just the two escapes that EscapeText writes; another one makes the whole
            // file fail to parse.
            if (e != '\\' && e != '"') return false;
            *utf8 += e;
        } else {
            *utf8 += c;
        }
    }
    return false;
}

bool ParseHexList(const std::string& text, std::string* data) {
    data->clear();
    std::string t = Trim(text);
    // An empty list is a value of zero length, which is what AppendHex writes for empty data.
    if (t.empty()) return true;
    size_t pos = 0;
    while (true) {
        while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) pos++;
        int hi = pos < t.size() ? HexDigit(t[pos]) : -1;
        int lo = pos + 1 < t.size() ? HexDigit(t[pos + 1]) : -1;
        // A byte needs two digits. A comma at the end also fails here, as the next round finds no
        // digits after it.
        if (hi < 0 || lo < 0) return false;
        *data += static_cast<char>(hi * 16 + lo);
        pos += 2;
        while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) pos++;
        if (pos == t.size()) return true;
        if (t[pos] != ',') return false;
        pos++;
    }
}

bool ParseData(const std::string& text, uint32_t* type, std::string* data) {
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        std::string utf8;
        // Nothing but blanks may follow the closing quote.
        if (!ParseQuoted(text, pos, &utf8) || !Trim(text.substr(pos)).empty()) return false;
        *type = kRegSz;
        *data = Utf8ToSjis(utf8);
        *data += '\0';
        return true;
    }
    if (text.compare(0, 6, "dword:") == 0) {
        std::string digits = Trim(text.substr(6));
        // Eight digits at most, so x cannot overflow its 32 bits.
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t x = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0) return false;
            x = x * 16 + static_cast<uint32_t>(d);
        }
        *type = kRegDword;
        data->clear();
        // Stores the low byte first, the reverse of WriteKey: dword:1f gives the bytes 1f 00 00
        // 00.
        for (int i = 0; i < 4; i++) *data += static_cast<char>((x >> (8 * i)) & 0xFF);
        return true;
    }
    if (text.compare(0, 4, "hex:") == 0) {
        *type = kRegBinary;
        return ParseHexList(text.substr(4), data);
    }
    if (text.compare(0, 4, "hex(") == 0) {
        size_t close = text.find("):", 4);
        // Requires one to eight digits between the parentheses: close is 4 when there are none,
        // and 12 after eight.
        if (close == std::string::npos || close == 4 || close > 12) return false;
        uint32_t t = 0;
        for (size_t i = 4; i < close; i++) {
            int d = HexDigit(text[i]);
            if (d < 0) return false;
            t = t * 16 + static_cast<uint32_t>(d);
        }
        *type = t;
        return ParseHexList(text.substr(close + 2), data);
    }
    return false;
}

// Joins continued lines (a line ending in '\' goes on in the next one).
std::vector<std::string> LogicalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    bool continuing = false;
    size_t pos = 0;
    // The test includes the end of the text, so a last line without a line break is delivered too.
    // After a final line break this adds an empty line, which Parse skips.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (continuing) {
            // Drops the indentation of a continued line, so "hex:01,\" followed by "  02" joins to
            // "hex:01,02".
            size_t b = line.find_first_not_of(" \t");
            line = b == std::string::npos ? std::string() : line.substr(b);
        }
        std::string t = line;
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
        // A key line or a comment may end in a backslash without taking in the next line. Once
        // inside a continuation, a leading semicolon no longer counts as a comment.
        if (!t.empty() && t.back() == '\\' && t[0] != '[' && (continuing || t[0] != ';')) {
            t.pop_back();
            cur += t;
            continuing = true;
        } else {
            cur += line;
            lines.push_back(cur);
            cur.clear();
            continuing = false;
        }
        pos = nl + 1;
    }
    // The text ended right after a continuation mark; what was gathered is still handed on, and
    // Parse decides whether it is complete.
    if (continuing) lines.push_back(cur);
    return lines;
}

// One malformed line fails the whole file. The tree may be partly filled by then, so the caller
// has to discard it.
bool Parse(const std::string& fileText, const char* rootName, Key* root) {
    std::string text = fileText;
    // Skips a byte order mark, which would otherwise become part of the header line and make it
    // fail.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    bool header = false;
    Key* current = nullptr;
    for (const std::string& raw : LogicalLines(text)) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (!header) {
            if (line != "REGEDIT4") return false;
            header = true;
            continue;
        }
        if (line[0] == '[') {
            // Refuses an empty pair of brackets and the "[-" form, which in this format asks for a
            // key to be deleted.
            if (line.back() != ']' || line.size() < 3 || line[1] == '-') return false;
            std::string path = line.substr(1, line.size() - 2);
            std::vector<std::string> parts;
            size_t start = 0;
            while (true) {
                // The path is still UTF-8 here, so a plain search for the backslash cannot hit the
                // middle of a character, and SplitPath's lead byte test is not needed.
                size_t bs = path.find('\\', start);
                parts.push_back(path.substr(start, bs == std::string::npos ? bs : bs - start));
                if (bs == std::string::npos) break;
                start = bs + 1;
            }
            if (!SameName(parts[0], rootName)) return false;
            current = root;
            for (size_t i = 1; i < parts.size(); i++) {
                std::string name = Utf8ToSjis(parts[i]);
                if (name.empty() || name.size() > kMaxKeyName || HasControl(name)) return false;
                // A key listed twice is merged, and parents that have no line of their own are
                // created.
                current = current->FindOrAdd(name);
            }
            continue;
        }
        // A value line before the first key line has no key to belong to.
        if (!current) return false;
        std::string name;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else {
            std::string utf8;
            if (!ParseQuoted(line, pos, &utf8)) return false;
            name = Utf8ToSjis(utf8);
            // The default value is written as @, so an empty quoted name is not accepted as
            // another way to say it.
            if (name.empty() || name.size() > kMaxValueName || HasControl(name)) return false;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) pos++;
        if (pos >= line.size() || line[pos] != '=') return false;
        std::string rest = Trim(line.substr(pos + 1));
        uint32_t type = 0;
        std::string data;
        if (!ParseData(rest, &type, &data)) return false;
        current->SetValue(name, type, std::move(data));
    }
    // A file with no header at all, an empty one included, counts as one that does not parse.
    return header;
}

// ---------------------------------------------------------------------------
// Folder, lock and atomic writes

std::mutex g_mutex;  // the store and the handle table of this process
// Null while the default folder applies.
std::string* g_folderOverride = nullptr;
// The handles that are open. Resolve looks a pointer up here before it follows it. The set is
// created with the first handle.
std::unordered_set<RegKeyObject*>* g_handles = nullptr;

std::string DefaultFolder() {
    const char* env = getenv("PELLAMOR_REGISTRY_DIR");
    if (env && *env) return env;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only as an absolute path; a relative one would make the store depend
    // on the working directory.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/pellamor";
    const char* home = getenv("HOME");
    if (!home || !*home) {
        // Without HOME, the user database names the home folder. The text is copied into the
        // result at once, since the entry lies in storage that a later lookup may overwrite.
        struct passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + "/.config/pellamor";
}

// Needs g_mutex held. The environment is read again each time unless a folder has been set.
std::string FolderLocked() {
    return g_folderOverride ? *g_folderOverride : DefaultFolder();
}

bool MakeFolders(const std::string& folder) {
    for (size_t pos = 1; pos <= folder.size(); pos++) {
        // Stops at each slash and at the end, so "/a/b" creates "/a" and then "/a/b". Starting at
        // 1 leaves out the root slash.
        if (pos != folder.size() && folder[pos] != '/') continue;
        std::string part = folder.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // mkdir also reports EEXIST for a plain file of that name, so the result is checked to be a
    // folder.
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class Load { kOk, kIoFailed };

Load ReadFile(const std::string& path, std::string* text, bool* exists) {
    text->clear();
    *exists = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file is no failure: exists stays false and the store is simply empty. Other errors
    // are reported, so that an unreadable file is not taken for an empty one and overwritten.
    if (fd < 0) return errno == ENOENT ? Load::kOk : Load::kIoFailed;
    *exists = true;
    char buf[8192];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return Load::kIoFailed;
        }
        if (n == 0) break;
        text->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return Load::kOk;
}

// Keeps a file that does not parse under a new name, so that nothing is lost.
void SetAside(const std::string& path, bool canRename) {
    std::string aside;
    if (canRename) {
        for (int n = 1; n < 10000; n++) {
            std::string candidate = path + ".damaged-" + std::to_string(n);
            struct stat st;
            // lstat looks at the name itself, so a symbolic link with no target counts as taken.
            // The first free number is the only one tried, even if the rename fails.
            if (lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) {
                if (rename(path.c_str(), candidate.c_str()) == 0) aside = candidate;
                break;
            }
        }
    }
    std::string msg = "Registry: \"" + path + "\" is damaged; ";
    msg += aside.empty() ? "it is left in place" : "it is kept as \"" + aside + "\"";
    msg += " and the store starts empty.\n";
    OutputDebugText(Utf8ToSjis(msg).c_str());
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than offered, so the loop goes on from where the last call
        // stopped.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SaveFile(const std::string& folder, const std::string& path, const std::string& text) {
    // The temporary file lies beside the real one, because rename replaces a file in one step only
    // within a file system. A reader finds the old text or the new, not a mixture.
    std::string tmpl = path + ".XXXXXX";
    // mkostemp writes the chosen name into its argument, so it needs a writable, terminated
    // buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return false;
    // The data is forced to disk before the rename; otherwise a crash could leave the real name on
    // an incomplete file.
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    // close stands first in the condition, so the descriptor is closed even when an earlier step
    // failed.
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        unlink(name.data());
        return false;
    }
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // Makes the rename itself last through a crash. The result is not checked, since the new
        // file is already in place.
        fsync(dir);
        close(dir);
    }
    return true;
}

// Runs `op` on the root's tree under the cross-process lock, read afresh,
// and writes the tree back when `op` changed it. `op(Key&, bool& changed)`
// returns the result code.
std::vector<std::string> ShellFoldersPath() {
    std::vector<std::string> parts;
    SplitPath(kShellFoldersKey, &parts);
    return parts;
}

// Sets the computed values, noting the keys made for them (outermost first).
void OverlayShellFolders(Key* tree, std::vector<Key*>* made, std::vector<std::string>* names) {
    auto values = ShellFolderValues();
    if (values.empty()) return;
    Key* k = tree;
    for (const std::string& p : ShellFoldersPath()) {
        Key* next = k->Find(p);
        if (!next) {
            next = k->Add(p);
            // Only keys that were missing are noted, so keys that came from the file are not
            // removed afterwards.
            made->push_back(next);
        }
        k = next;
    }
    for (auto& [name, path] : values) {
        // The terminator is added because string values carry it in their data.
        k->SetValue(name, kRegSz, path + std::string(1, '\0'));
        names->push_back(name);
    }
}

void RemoveShellFolders(Key* tree, const std::vector<Key*>& made,
                        const std::vector<std::string>& names) {
    if (names.empty()) return;
    const std::vector<std::string> path = ShellFoldersPath();
    Key* k = Walk(tree, path);
    if (!k) return;  // deleted meanwhile, values and all
    for (const std::string& n : names) {
        if (Value* v = k->FindValue(n)) k->values.erase(k->values.begin() + (v - k->values.data()));
    }
    // Keys made only for the values go again when nothing else came into them.
    for (size_t depth = path.size(); depth > 0; depth--) {
        std::vector<std::string> parentPath(path.begin(), path.begin() + (depth - 1));
        Key* parent = Walk(tree, parentPath);
        Key* child = parent ? parent->Find(path[depth - 1]) : nullptr;
        if (!child || std::find(made.begin(), made.end(), child) == made.end() ||
            !child->values.empty() || !child->subkeys.empty()) {
            break;
        }
        auto& subs = parent->subkeys;
        subs.erase(std::find_if(subs.begin(), subs.end(),
                                [&](const std::unique_ptr<Key>& u) { return u.get() == child; }));
    }
}

// The whole path must match, with letter case folded; a parent or a subkey of the shell folders
// key does not count.
bool IsShellFoldersPath(const std::vector<std::string>* path) {
    if (!path) return false;
    const std::vector<std::string> want = ShellFoldersPath();
    if (path->size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); i++) {
        if (!SameName((*path)[i], want[i])) return false;
    }
    return true;
}

// `target`, when given, is the key the operation works on: the shell
// folders appear only to operations on their own key.
template <class Op>
int32_t WithRoot(int root, bool mayCreateFolder, Op op,
                 const std::vector<std::string>* target = nullptr) {
    std::string folder = FolderLocked();
    std::string path = folder + "/" + kRoots[root].file;
    struct stat st;
    bool haveFolder = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Calls that only read or delete leave the disk alone when there is no folder; they then see
    // an empty store.
    if (!haveFolder && mayCreateFolder) haveFolder = MakeFolders(folder);

    int lock = -1;
    if (haveFolder) {
        // The lock has a file of its own because saving replaces the data file by rename: a lock
        // on the data file would stay with the replaced file, while the next process locked the
        // new one.
        std::string lockPath = folder + "/" + kRoots[root].file + ".lock";
        lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock >= 0) {
            while (flock(lock, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    close(lock);
                    // Without the lock the operation still runs and can answer reads, but a change
                    // is refused further down.
                    lock = -1;
                    break;
                }
            }
        }
    }
    auto unlock = [&] {
        // Closing the descriptor also gives up the lock.
        if (lock >= 0) close(lock);
    };

    Key tree;
    std::string text;
    bool exists = false;
    if (ReadFile(path, &text, &exists) != Load::kOk) {
        unlock();
        return kErrorRegistryIoFailed;
    }
    if (exists && !Parse(text, kRoots[root].name, &tree)) {
        // Drops whatever was read before the bad line, so the operation starts from an empty tree.
        tree = Key();
        // Only the holder of the lock may move the file.
        SetAside(path, lock >= 0);
    }

    // The shell folders are answered from the desktop's folders at each
    // read and taken out again before the tree is written.
    std::vector<Key*> overlaid;
    std::vector<std::string> overlayNames;
    const bool overlay = root == 0 && IsShellFoldersPath(target);
    if (overlay) OverlayShellFolders(&tree, &overlaid, &overlayNames);
    bool changed = false;
    int32_t result = op(tree, changed);
    // Must come before the tree is written, or the computed paths would end up in the file and go
    // stale when the folders move.
    if (overlay) RemoveShellFolders(&tree, overlaid, overlayNames);
    if (changed) {
        // Without the lock, another process may have saved since the file was read, and writing
        // would undo its change. A failed save replaces the operation's own result.
        if (lock < 0 || !SaveFile(folder, path, Serialize(tree, kRoots[root].name)))
            result = kErrorRegistryIoFailed;
    }
    unlock();
    return result;
}

// ---------------------------------------------------------------------------
// Handles

}  // namespace

struct RegKeyObject {
    int root;
    // The keys below the root, in their stored spelling. It is a path and not a pointer into the
    // tree, because the tree is gone when WithRoot returns.
    std::vector<std::string> path;
    uint32_t access;
};

namespace {

struct Resolved {
    int root;
    std::vector<std::string> path;
    uint32_t access;
};

// Needs g_mutex held, because it reads the handle table. The two predefined roots are not in the
// table; they give an empty path and full access.
int32_t Resolve(RegKey key, Resolved* out) {
    if (key == kRegCurrentUser || key == kRegLocalMachine) {
        out->root = key == kRegCurrentUser ? 0 : 1;
        out->path.clear();
        out->access = kKeyAllAccess;
        return kErrorSuccess;
    }
    // A closed or unknown pointer is turned away here before any of its fields are read.
    if (!key || !g_handles || !g_handles->count(key)) return kErrorInvalidHandle;
    out->root = key->root;
    out->path = key->path;
    out->access = key->access;
    return kErrorSuccess;
}

int32_t NewHandle(int root, std::vector<std::string> path, uint32_t access, RegKey* result) {
    auto* h = new RegKeyObject{root, std::move(path), access};
    if (!g_handles) g_handles = new std::unordered_set<RegKeyObject*>();
    // From here on the table keeps track of the handle until RegCloseKey erases and deletes it.
    g_handles->insert(h);
    *result = h;
    return kErrorSuccess;
}

// Copies a name out under the enumeration protocol.
int32_t CopyName(const std::string& n, char* name, uint32_t* nameSize) {
    if (!name) return kErrorSuccess;
    // The size goes in as room including the terminator and comes out as length without it: "Run"
    // needs 4 and reports 3. When the room is too small, the length is still reported and the
    // buffer is left untouched.
    uint32_t room = *nameSize;
    *nameSize = static_cast<uint32_t>(n.size());
    if (room < n.size() + 1) return kErrorMoreData;
    memcpy(name, n.c_str(), n.size() + 1);
    return kErrorSuccess;
}

// Copies data out under the size-query protocol, or reports what is missing.
int32_t CheckData(const std::string& d, const void* data, const uint32_t* size) {
    if (data && !size) return kErrorInvalidParameter;
    // With no buffer the call is a size query and succeeds.
    if (data && *size < d.size()) return kErrorMoreData;
    return kErrorSuccess;
}

// Call it after CheckData has passed, which ensures that a size comes with the buffer.
void PutData(const Value& v, uint32_t* type, void* data, uint32_t* size) {
    if (type) *type = v.type;
    if (data && *size >= v.data.size()) memcpy(data, v.data.data(), v.data.size());
    if (size) *size = static_cast<uint32_t>(v.data.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// Operations

int32_t RegCreateKey(RegKey parent, const char* subKey, uint32_t access, RegKey* result,
                     uint32_t* disposition) {
    if (!result) return kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(g_mutex);
    Resolved r;
    // kErrorSuccess is zero, so a nonzero result ends the call with that code.
    if (int32_t e = Resolve(parent, &r)) return e;
    std::vector<std::string> parts;
    if (int32_t e = SplitPath(subKey, &parts)) return e;
    std::vector<std::string> path = r.path;
    // target holds the path as the caller spelled it and must be ready before the tree is read;
    // path collects the stored spelling on the way down, for the new handle.
    std::vector<std::string> target = r.path;
    target.insert(target.end(), parts.begin(), parts.end());
    bool created = false;
    int32_t e = WithRoot(r.root, true, [&](Key& tree, bool& changed) -> int32_t {
        Key* k = Walk(&tree, r.path);
        if (!k) return kErrorKeyDeleted;
        for (const std::string& p : parts) {
            Key* next = k->Find(p);
            if (!next) {
                // The right to create is asked for only when a part is missing, so a handle
                // without it can still open existing keys here. It fails at the first missing
                // part, before anything has been added.
                if (!(r.access & kKeyCreateSubKey)) return kErrorAccessDenied;
                next = k->Add(p);
                created = changed = true;
            }
            path.push_back(next->name);
            k = next;
        }
        return kErrorSuccess;
    }, &target);
    if (e) return e;
    if (disposition) *disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
    return NewHandle(r.root, std::move(path), access, result);
}

int32_t RegOpenKey(RegKey parent, const char* subKey, uint32_t access, RegKey* result) {
    if (!result) return kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(g_mutex);
    Resolved r;
    if (int32_t e = Resolve(parent, &r)) return e;
    std::vector<std::string> parts;
    if (int32_t e = SplitPath(subKey, &parts)) return e;
    std::vector<std::string> path = r.path;
    std::vector<std::string> target = r.path;
    target.insert(target.end(), parts.begin(), parts.end());
    // The operation does not touch its change flag, so opening a key writes nothing to the tree's
    // file.
    int32_t e = WithRoot(r.root, false, [&](Key& tree, bool&) -> int32_t {
        Key* k = Walk(&tree, r.path);
        if (!k) return kErrorKeyDeleted;
        for (const std::string& p : parts) {
            k = k->Find(p);
            if (!k) return kErrorFileNotFound;
            path.push_back(k->name);
        }
        return kErrorSuccess;
    }, &target);
    if (e) return e;
    return NewHandle(r.root, std::move(path), access, result);
}

int32_t RegCloseKey(RegKey key) {
    // The predefined roots are not in the table; closing them succeeds and they remain usable.
    if (key == kRegCurrentUser || key == kRegLocalMachine) return kErrorSuccess;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Erased from the table before it is deleted, so a second close of the same handle is answered
    // with kErrorInvalidHandle.
    if (!key || !g_handles || !g_handles->erase(key)) return kErrorInvalidHandle;
    delete key;
    return kErrorSuccess;
}

int32_t RegDeleteKey(RegKey parent, const char* subKey) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Resolved r;
    if (int32_t e = Resolve(parent, &r)) return e;
    // An empty path would mean the handle's own key, which cannot be deleted this way. It also
    // ensures that parts has a last element for the steps below.
    if (!subKey || !*subKey) return kErrorInvalidParameter;
    std::vector<std::string> parts;
    if (int32_t e = SplitPath(subKey, &parts)) return e;
    if (!(r.access & kKeyCreateSubKey)) return kErrorAccessDenied;
    return WithRoot(r.root, false, [&](Key& tree, bool& changed) -> int32_t {
        Key* k = Walk(&tree, r.path);
        if (!k) return kErrorKeyDeleted;
        std::vector<std::string> upper(parts.begin(), parts.end() - 1);
        Key* holder = Walk(k, upper);
        Key* target = holder ? holder->Find(parts.back()) : nullptr;
        if (!target) return kErrorFileNotFound;
        // A key that still has subkeys is refused, so a branch has to be deleted from its leaves
        // upwards; values go with their key.
        if (!target->subkeys.empty()) return kErrorAccessDenied;
        auto& subs = holder->subkeys;
        subs.erase(std::find_if(subs.begin(), subs.end(),
                                [&](const std::unique_ptr<Key>& p) { return p.get() == target; }));
        changed = true;
        return kErrorSuccess;
    });
}

int32_t RegSetValue(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Resolved r;
    if (int32_t e = Resolve(key, &r)) return e;
    if (!(r.access & kKeySetValue)) return kErrorAccessDenied;
    if (int32_t e = CheckValueName(name)) return e;
    // Null data with size 0 is allowed and stores an empty value.
    if (!data && size) return kErrorInvalidParameter;
    std::string bytes(static_cast<const char*>(data), data ? size : 0);
    // Passing the path lets a value be set on the shell folders key even when the file lacks that
    // key. The new value then keeps the key from being removed with the computed ones.
    return WithRoot(r.root, true, [&](Key& tree, bool& changed) -> int32_t {
        Key* k = Walk(&tree, r.path);
        if (!k) return kErrorKeyDeleted;
        k->SetValue(name ? name : "", type, bytes);
        changed = true;
        return kErrorSuccess;
    }, &r.path);
}

int32_t RegQueryValue(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Resolved r;
    if (int32_t e = Resolve(key, &r)) return e;
    if (!(r.access & kKeyQueryValue)) return kErrorAccessDenied;
    return WithRoot(r.root, false, [&](Key& tree, bool&) -> int32_t {
        Key* k = Walk(&tree, r.path);
        if (!k) return kErrorKeyDeleted;
        Value* v = k->FindValue(name ? name : "");
        if (!v) return kErrorFileNotFound;
        int32_t e = CheckData(v->data, data, size);
        if (e == kErrorMoreData) {
            // A buffer that is too small still learns the type and the size needed, so the caller
            // can allocate and ask again. The data is not copied in part.
            if (type) *type = v->type;
            *size = static_cast<uint32_t>(v->data.size());
        }
        if (e) return e;
        PutData(*v, type, data, size);
        return kErrorSuccess;
    }, &r.path);
}

int32_t RegDeleteValue(RegKey key, const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Resolved r;
    if (int32_t e = Resolve(key, &r)) return e;
    if (!(r.access & kKeySetValue)) return kErrorAccessDenied;
    return WithRoot(r.root, false, [&](Key& tree, bool& changed) -> int32_t {
        Key* k = Walk(&tree, r.path);
        if (!k) return kErrorKeyDeleted;
        Value* v = k->FindValue(name ? name : "");
        if (!v) return kErrorFileNotFound;
        // FindValue gives a pointer; its distance from the start of the data is turned into the
        // iterator that erase needs.
        k->values.erase(k->values.begin() + (v - k->values.data()));
        changed = true;
        return kErrorSuccess;
    }, &r.path);
}

int32_t RegEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameSize) {
    if (!name || !nameSize) return kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(g_mutex);
    Resolved r;
    if (int32_t e = Resolve(key, &r)) return e;
    if (!(r.access & kKeyEnumerateSubKeys)) return kErrorAccessDenied;
    return WithRoot(r.root, false, [&](Key& tree, bool&) -> int32_t {
        Key* k = Walk(&tree, r.path);
        if (!k) return kErrorKeyDeleted;
        // The tree is read anew for each call, so an index is a position at that moment: deleting
        // key 0 moves key 1 into its place, and a loop that deletes while counting upwards skips
        // keys.
        if (index >= k->subkeys.size()) return kErrorNoMoreItems;
        return CopyName(k->subkeys[index]->name, name, nameSize);
    });
}

int32_t RegEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                     void* data, uint32_t* dataSize) {
    if (name && !nameSize) return kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(g_mutex);
    Resolved r;
    if (int32_t e = Resolve(key, &r)) return e;
    if (!(r.access & kKeyQueryValue)) return kErrorAccessDenied;
    return WithRoot(r.root, false, [&](Key& tree, bool&) -> int32_t {
        Key* k = Walk(&tree, r.path);
        if (!k) return kErrorKeyDeleted;
        if (index >= k->values.size()) return kErrorNoMoreItems;
        const Value& v = k->values[index];
        int32_t dataCheck = CheckData(v.data, data, dataSize);
        if (dataCheck == kErrorInvalidParameter) return dataCheck;
        // Name and data must both fit before either is copied. If one does not, both sizes are
        // reported together, so a single retry is enough.
        bool nameFits = !name || *nameSize >= v.name.size() + 1;
        if (!nameFits || dataCheck) {
            if (name) *nameSize = static_cast<uint32_t>(v.name.size());
            if (type) *type = v.type;
            if (dataSize) *dataSize = static_cast<uint32_t>(v.data.size());
            return kErrorMoreData;
        }
        // With no name buffer this returns at once and leaves nameSize as it was.
        CopyName(v.name, name, nameSize);
        PutData(v, type, data, dataSize);
        return kErrorSuccess;
    }, &r.path);
}

int32_t RegQueryInfoKey(RegKey key, char* className, uint32_t* classSize, uint32_t* subKeys,
                        uint32_t* maxSubKeyLength, uint32_t* values, uint32_t* maxValueNameLength,
                        uint32_t* maxValueSize) {
    if (className && !classSize) return kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(g_mutex);
    Resolved r;
    if (int32_t e = Resolve(key, &r)) return e;
    if (!(r.access & kKeyQueryValue)) return kErrorAccessDenied;
    return WithRoot(r.root, false, [&](Key& tree, bool&) -> int32_t {
        Key* k = Walk(&tree, r.path);
        if (!k) return kErrorKeyDeleted;
        size_t maxSub = 0, maxName = 0, maxData = 0;
        for (const auto& s : k->subkeys) maxSub = std::max(maxSub, s->name.size());
        for (const Value& v : k->values) {
            // Name lengths leave out the terminator, so a buffer needs one byte more; data sizes
            // are the stored bytes, with a string's terminator if it has one.
            maxName = std::max(maxName, v.name.size());
            maxData = std::max(maxData, v.data.size());
        }
        if (subKeys) *subKeys = static_cast<uint32_t>(k->subkeys.size());
        if (maxSubKeyLength) *maxSubKeyLength = static_cast<uint32_t>(maxSub);
        if (values) *values = static_cast<uint32_t>(k->values.size());
        if (maxValueNameLength) *maxValueNameLength = static_cast<uint32_t>(maxName);
        if (maxValueSize) *maxValueSize = static_cast<uint32_t>(maxData);
        if (className) {
            // Keys have no class here, so the answer is an empty text, which still needs room for
            // its terminator. The counts above have been filled in even when this fails.
            bool fits = *classSize >= 1;
            *classSize = 0;
            if (!fits) return kErrorMoreData;
            className[0] = '\0';
        } else if (classSize) {
            *classSize = 0;
        }
        return kErrorSuccess;
    }, &r.path);
}

void SetRegistryFolder(const char* folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    delete g_folderOverride;
    // Null goes back to the default folder. Open handles stay valid but hold only paths, so from
    // now on they refer to keys in the new folder.
    g_folderOverride = folder ? new std::string(folder) : nullptr;
}

std::string RegistryFolder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Gives the folder in use without creating it.
    return FolderLocked();
}

}  // namespace plat
