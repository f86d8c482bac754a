/*
 * Checks the registry calls against a real store on disk: value types, rights, buffer sizes,
 * enumeration, path rules, deletion, file format, damage and concurrent writers. The fixture
 * points the registry at a new temporary folder before each test and removes it afterwards, so
 * tests share no keys. A typical test makes a key, sets values through its handle, then reads them
 * back through the calls or inspects the text file that holds them. Data is compared as raw bytes,
 * so expected text carries its own terminator and expected numbers are written in little-endian
 * order.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace plat;
using plat::testing::Sjis;

// Reads in binary mode so that line ends and non-ASCII bytes compare exactly. A file that can't be
// opened yields an empty string, the same as an empty file, so a test that cares about the
// difference has to check existence separately.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole file. The stream is flushed and closed when it goes out of scope, so the text
// is on disk before the next registry call looks for it.
void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place with a unique suffix, which is why the template is a
        // mutable string and the finished name is taken from the same buffer.
        std::string tmpl = (fs::temp_directory_path() / "pel-registry-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
        SetRegistryFolder(folder_.c_str());
    }
    void TearDown() override {
        // The folder setting outlives the fixture object, so it is cleared here, and before the
        // folder itself goes, to keep the registry from being left on a deleted path.
        SetRegistryFolder(nullptr);
        fs::remove_all(folder_);
    }
    fs::path UserFile() const { return folder_ / "current-user.reg"; }

    // A key under the current user, opened with every right.
    RegKey MakeKey(const char* path) {
        RegKey k = nullptr;
        // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions that
        // return void. If creation fails the test carries on with whatever handle came back.
        EXPECT_EQ(RegCreateKey(kRegCurrentUser, path, kKeyAllAccess, &k, nullptr), kErrorSuccess);
        return k;
    }
    // Lays the number out low byte first whatever the host's byte order: 0x12345678 becomes 78 56
    // 34 12. The result code is returned unchecked so that callers can also use this to expect a
    // refusal.
    static int32_t SetDword(RegKey k, const char* name, uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return RegSetValue(k, name, kRegDword, b, 4);
    }
    // Asks twice: first with a null buffer to learn the size, then with a string of just that
    // size. Any failure of the first call gives "<missing>", be it an absent value or a denied
    // right. Text comes back with its stored terminator, so "1" is two bytes long.
    static std::string Query(RegKey k, const char* name, uint32_t* type = nullptr) {
        uint32_t size = 0;
        if (RegQueryValue(k, name, type, nullptr, &size) != kErrorSuccess) return "<missing>";
        std::string out(size, '\0');
        EXPECT_EQ(RegQueryValue(k, name, type, out.data(), &size), kErrorSuccess);
        return out;
    }

    fs::path folder_;
};

// Takes each value along the whole route: set, close, look at the file's text, reopen, query.
// Checking the text as well as the result matters, because a writer and reader that agree on a
// wrong format would still pass a plain round trip.
TEST_F(RegistryTest, EachTypeKeepsItsBytesAcrossAReopen) {
    // The form in the file depends on the bytes as well as the type. Four DWORD bytes 78 56 34 12
    // are written as dword:12345678, but a DWORD of two bytes falls back to hex(4):01,02 so that
    // its length survives. In the same way an empty text is one terminator byte and differs from a
    // value with no bytes at all.
    struct Case {
        const char* name;
        uint32_t type;
        std::string data;
        const char* line;  // how the value stands in the file, or null to skip the check
    } cases[] = {
        {"text", kRegSz, std::string("C:\\dir \"q\"") + '\0', "\"text\"=\"C:\\\\dir \\\"q\\\"\""},
        {"empty", kRegSz, std::string(1, '\0'), "\"empty\"=\"\""},
        {"japanese", kRegSz, Sjis("表示の設定") + '\0', "\"japanese\"=\"表示の設定\""},
        // Not plain text: control characters, no terminator, bytes outside the code page.
        {"multiline", kRegSz, std::string("a\nb") + '\0', "\"multiline\"=hex(1):61,0a,62,00"},
        {"unterminated", kRegSz, "ab", "\"unterminated\"=hex(1):61,62"},
        {"stray", kRegSz, std::string("\x80\xFF", 2) + '\0', nullptr},
        {"dword", kRegDword, std::string("\x78\x56\x34\x12", 4), "\"dword\"=dword:12345678"},
        {"short dword", kRegDword, std::string("\x01\x02", 2), "\"short dword\"=hex(4):01,02"},
        {"qword", kRegQword, std::string("\x01\x02\x03\x04\x05\x06\x07\x80", 8),
         "\"qword\"=hex(b):01,02,03,04,05,06,07,80"},
        {"binary", kRegBinary, std::string("\x00\xFF\x10", 3), "\"binary\"=hex:00,ff,10"},
        {"no bytes", kRegBinary, "", "\"no bytes\"=hex:"},
        {"long", kRegBinary, std::string(100, '\x5A'), nullptr},
        {"", kRegSz, std::string("default") + '\0', "@=\"default\""},
    };
    RegKey k = MakeKey("Software\\Kestrava\\Pellamor\\config");
    // The size passed is that of the string object, so embedded zeros and the explicit terminators
    // count, and a missing terminator stays missing.
    for (const Case& c : cases)
        ASSERT_EQ(RegSetValue(k, c.name, c.type, c.data.data(), uint32_t(c.data.size())),
                  kErrorSuccess)
            << c.name;
    ASSERT_EQ(RegCloseKey(k), kErrorSuccess);

    std::string file = ReadText(UserFile());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test that the file begins with the header.
    EXPECT_EQ(file.rfind("REGEDIT4\n", 0), 0u);
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Kestrava\\Pellamor\\config]\n"),
              std::string::npos);
    for (const Case& c : cases)
        if (c.line) {
            // The added newline pins the end of the line. Without it hex(1):61,62 would also be
            // found in hex(1):61,62,00, and a terminator added by mistake would go unnoticed.
            EXPECT_NE(file.find(std::string(c.line) + "\n"), std::string::npos) << c.line;
        }

    // The path is spelled in another case than the one it was created with, so this also shows
    // that key names ignore case.
    ASSERT_EQ(RegOpenKey(kRegCurrentUser, "software\\KESTRAVA\\pellamor\\Config", kKeyRead, &k),
              kErrorSuccess);
    for (const Case& c : cases) {
        uint32_t type = 0;
        EXPECT_EQ(Query(k, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    EXPECT_EQ(Query(k, "TEXT"), cases[0].data);  // names ignore case
    EXPECT_EQ(Query(k, "missing"), "<missing>");
    RegCloseKey(k);
}

// Opens one key with different rights and tries every operation on each handle. The value "v" and
// the subkey "child" are set up first so that queries and enumerations have something to find.
TEST_F(RegistryTest, EachHandleDoesOnlyWhatItsRightsAllow) {
    RegKey setup = MakeKey("Software\\Rights");
    ASSERT_EQ(SetDword(setup, "v", 1), kErrorSuccess);
    RegKey child = nullptr;
    ASSERT_EQ(RegCreateKey(setup, "child", kKeyAllAccess, &child, nullptr), kErrorSuccess);
    RegCloseKey(child);
    RegCloseKey(setup);

    enum Op { kSet, kDeleteValue, kQuery, kInfo, kEnumValues, kCreate, kEnumKeys, kDeleteKey };
    // Runs one operation with otherwise valid arguments, so that a refusal can be put down to the
    // rights of the handle. The query passes no data buffer and so only asks for the size.
    auto run = [&](RegKey k, Op op) -> int32_t {
        uint32_t n = 0;
        char name[64];
        uint32_t size = sizeof name;
        RegKey made = nullptr;
        int32_t e = kErrorSuccess;
        switch (op) {
            case kSet:
                return SetDword(k, "w", 2);
            case kDeleteValue:
                return RegDeleteValue(k, "w");
            case kQuery:
                return RegQueryValue(k, "v", nullptr, nullptr, &n);
            case kInfo:
                return RegQueryInfoKey(k, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr);
            case kEnumValues:
                return RegEnumValue(k, 0, name, &size, nullptr, nullptr, nullptr);
            case kCreate:
                e = RegCreateKey(k, "made", kKeyRead, &made, nullptr);
                // Closed at once, so that no handle to "made" is still open when the delete of
                // that key follows.
                if (made) RegCloseKey(made);
                return e;
            case kEnumKeys:
                return RegEnumKey(k, 0, name, &size);
            case kDeleteKey:
                return RegDeleteKey(k, "made");
        }
        return -1;
    };
    // Lists the operations each access mask permits; the loop expects a denial for all the others.
    // The row with access 0 shows that rights are judged at each operation and not at the open,
    // which succeeds even there.
    struct Case {
        uint32_t access;
        std::vector<Op> allowed;
    } cases[] = {
        {kKeyRead, {kQuery, kInfo, kEnumValues, kEnumKeys}},
        {kKeyWrite, {kSet, kDeleteValue, kCreate, kDeleteKey}},
        {kKeyQueryValue, {kQuery, kInfo, kEnumValues}},
        {kKeySetValue, {kSet, kDeleteValue}},
        {kKeyCreateSubKey, {kCreate, kDeleteKey}},
        {kKeyEnumerateSubKeys, {kEnumKeys}},
        {0, {}},
        {kKeyAllAccess,
         {kSet, kDeleteValue, kQuery, kInfo, kEnumValues, kCreate, kEnumKeys, kDeleteKey}},
    };
    for (const Case& c : cases) {
        RegKey k = nullptr;
        ASSERT_EQ(RegOpenKey(kRegCurrentUser, "Software\\Rights", c.access, &k), kErrorSuccess);
        std::set<Op> allowed(c.allowed.begin(), c.allowed.end());
        // Order matters: the deletes follow the writes they undo.
        for (Op op :
             {kSet, kQuery, kInfo, kEnumValues, kEnumKeys, kDeleteValue, kCreate, kDeleteKey}) {
            int32_t e = run(k, op);
            if (allowed.count(op)) {
                // Only the rights are judged here: any result other than a denial passes,
                // including a different error.
                EXPECT_NE(e, kErrorAccessDenied) << std::hex << c.access << " op " << op;
            } else {
                EXPECT_EQ(e, kErrorAccessDenied) << std::hex << c.access << " op " << op;
            }
        }
        RegCloseKey(k);
    }
    // Refused writes changed nothing.
    RegKey k = nullptr;
    ASSERT_EQ(RegOpenKey(kRegCurrentUser, "Software\\Rights", kKeyRead, &k), kErrorSuccess);
    // Some rows were allowed to set "w", but each of those could also delete it and did so later
    // in its pass. A "w" found here would therefore come from a refused set that took effect or a
    // delete that did not.
    EXPECT_EQ(Query(k, "w"), "<missing>");
    EXPECT_EQ(Query(k, "v"), std::string("\x01\0\0\0", 4));
    RegCloseKey(k);

    // Opening an existing key needs no right on the parent; making one does.
    RegKey ro = nullptr, sub = nullptr;
    ASSERT_EQ(RegOpenKey(kRegCurrentUser, "Software", kKeyRead, &ro), kErrorSuccess);
    uint32_t disposition = 0;
    // "child" exists since the setup, so the create call merely opens it and reports that through
    // the disposition.
    EXPECT_EQ(RegCreateKey(ro, "Rights\\child", kKeyRead, &sub, &disposition), kErrorSuccess);
    EXPECT_EQ(disposition, kRegOpenedExistingKey);
    RegCloseKey(sub);
    // What counts is the handle passed in: it stands on "Software" with read rights, and that
    // blocks making a key one level further down, beneath "Rights".
    EXPECT_EQ(RegCreateKey(ro, "Rights\\new", kKeyRead, &sub, nullptr), kErrorAccessDenied);
    RegCloseKey(ro);
}

// Two ways of counting meet here. Data sizes include the terminator of a text, so "twelve chars"
// is 13 bytes, while reported name lengths leave it out even though the buffer must have room for
// it.
TEST_F(RegistryTest, TooSmallBuffersReportTheSizeNeeded) {
    RegKey k = MakeKey("Software\\Sizes");
    const std::string text = std::string("twelve chars") + '\0';
    ASSERT_EQ(RegSetValue(k, "text", kRegSz, text.data(), uint32_t(text.size())), kErrorSuccess);
    RegKey sub = nullptr;
    ASSERT_EQ(RegCreateKey(k, "subkey-name", kKeyRead, &sub, nullptr), kErrorSuccess);
    RegCloseKey(sub);

    // Value data: null buffer asks, short buffer refuses untouched, exact fits.
    uint32_t type = 0, size = 0;
    EXPECT_EQ(RegQueryValue(k, "text", &type, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(size, 13u);
    EXPECT_EQ(type, kRegSz);
    char buf[32];
    // The filler makes a partial copy visible: after the refused call the first byte must still be
    // '#' and not 't'.
    memset(buf, '#', sizeof buf);
    size = 12;
    EXPECT_EQ(RegQueryValue(k, "text", &type, buf, &size), kErrorMoreData);
    EXPECT_EQ(size, 13u);
    EXPECT_EQ(buf[0], '#');
    size = 13;
    EXPECT_EQ(RegQueryValue(k, "text", &type, buf, &size), kErrorSuccess);
    EXPECT_STREQ(buf, "twelve chars");
    // A data buffer without a size is an error, since the call couldn't know how much it may
    // write.
    EXPECT_EQ(RegQueryValue(k, "text", &type, buf, nullptr), kErrorInvalidParameter);

    // Enumerated names need room for their terminator.
    uint32_t nameSize = 4;
    size = sizeof buf;
    // "text" needs five bytes with its terminator, so a name buffer of four is refused and the
    // length without the terminator is reported.
    EXPECT_EQ(RegEnumValue(k, 0, buf, &nameSize, &type, buf, &size), kErrorMoreData);
    EXPECT_EQ(nameSize, 4u);  // "text"
    nameSize = 5;
    char data[32];
    size = 2;
    // Now the name fits but two bytes are too few for the data, so the same error comes from the
    // other buffer and its size is the one set to 13.
    EXPECT_EQ(RegEnumValue(k, 0, buf, &nameSize, &type, data, &size), kErrorMoreData);
    EXPECT_EQ(size, 13u);
    nameSize = 11;
    EXPECT_EQ(RegEnumKey(k, 0, buf, &nameSize), kErrorMoreData);
    EXPECT_EQ(nameSize, 11u);
    nameSize = 12;
    EXPECT_EQ(RegEnumKey(k, 0, buf, &nameSize), kErrorSuccess);
    EXPECT_STREQ(buf, "subkey-name");

    // Key information: the class name is empty but still needs its terminator.
    uint32_t classSize = 0, subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    // A class buffer of size zero is too small even for an empty name. The retry with the full
    // buffer reports length 0, and the maxima below keep to the same counting: names 11 and 4
    // without terminators, data 13 with.
    EXPECT_EQ(RegQueryInfoKey(k, buf, &classSize, &subKeys, &maxSub, &values, &maxName, &maxData),
              kErrorMoreData);
    classSize = sizeof buf;
    EXPECT_EQ(RegQueryInfoKey(k, buf, &classSize, &subKeys, &maxSub, &values, &maxName, &maxData),
              kErrorSuccess);
    EXPECT_EQ(classSize, 0u);
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(maxSub, 11u);
    EXPECT_EQ(values, 1u);
    EXPECT_EQ(maxName, 4u);
    EXPECT_EQ(maxData, 13u);
    RegCloseKey(k);
}

TEST_F(RegistryTest, EnumeratesSubkeysByNameAndValuesInOrderSet) {
    RegKey k = MakeKey("Software\\List");
    // "ア" and "ヂ" differ only in a trail byte that lies in the letter range:
    // folding it would make them one name.
    std::vector<std::string> made = {"beta", "Alpha", Sjis("ヂ"), "gamma", Sjis("ア"), "ALPHA2"};
    for (const std::string& n : made) {
        RegKey sub = nullptr;
        ASSERT_EQ(RegCreateKey(k, n.c_str(), kKeyRead, &sub, nullptr), kErrorSuccess) << n;
        RegCloseKey(sub);
    }
    std::vector<std::string> keys;
    char name[300];
    // The index runs until the call reports that there are no more items, which is the only normal
    // way out. The size is set again on each pass because the call also uses it for output.
    for (uint32_t i = 0;; i++) {
        uint32_t size = sizeof name;
        int32_t e = RegEnumKey(k, i, name, &size);
        if (e == kErrorNoMoreItems) break;
        ASSERT_EQ(e, kErrorSuccess);
        keys.push_back(name);
    }
    // Order ignores case, so "Alpha" precedes "ALPHA2" and both precede "beta". In Shift-JIS ア is
    // 83 41 and ヂ is 83 61; were the second bytes folded like 'A' and 'a', the later create would
    // open the earlier key and only five names would be listed.
    std::vector<std::string> expected = {"Alpha", "ALPHA2",   "beta",
                                         "gamma", Sjis("ア"), Sjis("ヂ")};
    EXPECT_EQ(keys, expected);

    // These names are deliberately not in alphabetical order, so that sorted values could not pass
    // for values kept in the order they were set.
    for (const char* n : {"z", "a", "m"}) ASSERT_EQ(SetDword(k, n, 0), kErrorSuccess);
    ASSERT_EQ(SetDword(k, "A", 7), kErrorSuccess);  // replaces "a" in its place
    std::vector<std::string> values;
    for (uint32_t i = 0;; i++) {
        uint32_t size = sizeof name;
        int32_t e = RegEnumValue(k, i, name, &size, nullptr, nullptr, nullptr);
        if (e == kErrorNoMoreItems) break;
        ASSERT_EQ(e, kErrorSuccess);
        values.push_back(name);
    }
    // The value written as "A" is still listed as "a": replacing changes the data but keeps the
    // position and the first spelling.
    EXPECT_EQ(values, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(Query(k, "a"), std::string("\x07\0\0\0", 4));
    RegCloseKey(k);
}

TEST_F(RegistryTest, KeyPathsAndNames) {
    RegKey k = MakeKey("Software");
    // Both sides of the length limit are tried: a name of 255 bytes is accepted and one of 256
    // refused. Malformed separators give a different error from names that are unacceptable in
    // themselves.
    struct Case {
        std::string path;
        int32_t create;
    } cases[] = {
        {"\\Leading", kErrorBadPathname},
        {"Double\\\\Slash", kErrorBadPathname},
        {"Trailing\\", kErrorBadPathname},
        {std::string(256, 'k'), kErrorInvalidParameter},
        {"Line\nBreak", kErrorInvalidParameter},
        {std::string(255, 'k'), kErrorSuccess},
        {"with/slash", kErrorSuccess},
        // The trail byte of "表" is '\': the name is one level, not two.
        {Sjis("表示"), kErrorSuccess},
    };
    for (const Case& c : cases) {
        RegKey sub = nullptr;
        EXPECT_EQ(RegCreateKey(k, c.path.c_str(), kKeyRead, &sub, nullptr), c.create) << c.path;
        if (sub) RegCloseKey(sub);
    }
    uint32_t subKeys = 0;
    ASSERT_EQ(RegQueryInfoKey(k, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr),
              kErrorSuccess);
    // Just the three accepted rows count. A refused path must leave no part of itself behind: a
    // "Double" made before the empty level was noticed would show up here as an extra key.
    EXPECT_EQ(subKeys, 3u);
    RegKey sub = nullptr;
    EXPECT_EQ(RegOpenKey(k, Sjis("表示").c_str(), kKeyRead, &sub), kErrorSuccess);
    RegCloseKey(sub);
    EXPECT_EQ(RegOpenKey(k, "absent", kKeyRead, &sub), kErrorFileNotFound);
    // An empty path opens the key itself, with the rights asked for.
    ASSERT_EQ(RegOpenKey(k, "", kKeyRead, &sub), kErrorSuccess);
    // The new handle has its own rights: it is read-only although it was opened through a handle
    // that holds every right.
    EXPECT_EQ(SetDword(sub, "v", 1), kErrorAccessDenied);
    RegCloseKey(sub);
    RegCloseKey(k);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
    RegKey k = MakeKey("Software\\Uninstall\\App");
    ASSERT_EQ(SetDword(k, "v", 1), kErrorSuccess);
    RegKey parent = MakeKey("Software\\Uninstall");

    EXPECT_EQ(RegDeleteValue(k, "v"), kErrorSuccess);
    EXPECT_EQ(RegDeleteValue(k, "v"), kErrorFileNotFound);
    // The value is put back so that the key is not empty when it is deleted below: values don't
    // hold a key in place, subkeys do.
    ASSERT_EQ(SetDword(k, "v", 1), kErrorSuccess);

    EXPECT_EQ(RegDeleteKey(kRegCurrentUser, "Software\\Uninstall"), kErrorAccessDenied)
        << "a key with subkeys stays";
    // An empty path opens the key itself, but it can't be used to delete it.
    EXPECT_EQ(RegDeleteKey(parent, ""), kErrorInvalidParameter);
    EXPECT_EQ(RegDeleteKey(parent, "Other"), kErrorFileNotFound);
    EXPECT_EQ(RegDeleteKey(parent, "app"), kErrorSuccess);
    // The handle on the deleted key no longer reaches anything.
    EXPECT_EQ(SetDword(k, "v", 2), kErrorKeyDeleted);
    EXPECT_EQ(RegQueryValue(k, "v", nullptr, nullptr, nullptr), kErrorKeyDeleted);
    RegKey again = nullptr;
    EXPECT_EQ(RegOpenKey(parent, "App", kKeyRead, &again), kErrorFileNotFound);
    // The call refused earlier succeeds now that "App" is gone, even though a handle to this key
    // is still open.
    EXPECT_EQ(RegDeleteKey(kRegCurrentUser, "Software\\Uninstall"), kErrorSuccess);

    EXPECT_EQ(RegCloseKey(k), kErrorSuccess);
    // A handle to a deleted key still closes normally, but only once. After that it is invalid,
    // and for "parent" below this takes precedence over its key having been deleted.
    EXPECT_EQ(RegCloseKey(k), kErrorInvalidHandle);
    EXPECT_EQ(RegCloseKey(parent), kErrorSuccess);
    EXPECT_EQ(SetDword(parent, "v", 1), kErrorInvalidHandle);
    EXPECT_EQ(RegCloseKey(nullptr), kErrorInvalidHandle);
    EXPECT_EQ(RegCloseKey(kRegCurrentUser), kErrorSuccess);
}

TEST_F(RegistryTest, RootsKeepTheirOwnFilesPrivately) {
    RegKey user = MakeKey("Software\\Same");
    RegKey machine = nullptr;
    ASSERT_EQ(RegCreateKey(kRegLocalMachine, "Software\\Same", kKeyAllAccess, &machine, nullptr),
              kErrorSuccess);
    // Both handles are open together and use the same path and value name, so a mix-up of the
    // roots would overwrite one number with the other.
    ASSERT_EQ(SetDword(user, "who", 1), kErrorSuccess);
    ASSERT_EQ(SetDword(machine, "who", 2), kErrorSuccess);
    EXPECT_EQ(Query(user, "who"), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(Query(machine, "who"), std::string("\x02\0\0\0", 4));
    RegCloseKey(user);
    RegCloseKey(machine);

    EXPECT_NE(ReadText(folder_ / "local-machine.reg").find("[HKEY_LOCAL_MACHINE\\Software\\Same]"),
              std::string::npos);
    for (const fs::directory_entry& e : fs::directory_iterator(folder_)) {
        std::string n = e.path().filename().string();
        // No temporary file is left behind.
        EXPECT_TRUE(n == "current-user.reg" || n == "local-machine.reg" ||
                    n == "current-user.reg.lock" || n == "local-machine.reg.lock")
            << n;
        struct stat st;
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        // Masking with 0777 leaves the permission bits: owner may read and write, nobody else has
        // access. This applies to the lock files as well as the stores.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
    }
}

TEST_F(RegistryTest, ReadsHandWrittenFiles) {
    // Gathers liberties a person or editor may take: a byte order mark, CRLF line ends, a comment,
    // blanks around '=', a hex list continued after a backslash, a short dword in capitals, and
    // one key listed twice in different case. The two sections have to merge into a single key.
    WriteText(UserFile(),
              "\xEF\xBB\xBFREGEDIT4\r\n"
              "\r\n"
              "; written by hand\r\n"
              "[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"
              "\"TileWallpaper\" = \"1\"\r\n"
              "\"Long\"=hex:01,02,\\\r\n"
              "  03,04\r\n"
              "\"Flags\"=dword:FF\r\n"
              "\r\n"
              "[hkey_current_user\\Control Panel\\Desktop]\r\n"
              "\"WallpaperStyle\"=\"0\"\r\n");
    RegKey k = nullptr;
    ASSERT_EQ(RegOpenKey(kRegCurrentUser, "Control Panel\\Desktop", kKeyAllAccess, &k),
              kErrorSuccess);
    EXPECT_EQ(Query(k, "TileWallpaper"), std::string("1") + '\0');
    EXPECT_EQ(Query(k, "WallpaperStyle"), std::string("0") + '\0');
    EXPECT_EQ(Query(k, "Long"), std::string("\x01\x02\x03\x04", 4));
    // Fewer than eight digits are padded on the left: FF is 255, stored as FF 00 00 00.
    EXPECT_EQ(Query(k, "Flags"), std::string("\xFF\0\0\0", 4));
    // A write keeps what was read and stays readable.
    ASSERT_EQ(SetDword(k, "Added", 5), kErrorSuccess);
    RegCloseKey(k);
    ASSERT_EQ(RegOpenKey(kRegCurrentUser, "Control Panel\\Desktop", kKeyRead, &k), kErrorSuccess);
    EXPECT_EQ(Query(k, "Long"), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(Query(k, "Added"), std::string("\x05\0\0\0", 4));
    RegCloseKey(k);
}

TEST_F(RegistryTest, ADamagedStoreIsSetAsideAndStartsEmpty) {
    // Each text breaks one rule, among them a value before any key, a key of the wrong root, a
    // dword of nine digits, an unclosed quote and an empty path level. The first entry shows that
    // an empty file counts as damaged, whereas a file that doesn't exist is just an empty store.
    const char* damaged[] = {
        "",
        "garbage\n",
        "REGEDIT4\n\"early\"=dword:1\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"v\"=dword:123456789\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"v\"=\"unclosed\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"v\"=hex:0g\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\\\Software]\n",
        "REGEDIT4\n[-HKEY_CURRENT_USER\\Software]\n",
    };
    // Numbers the files set aside. Earlier ones stay in the folder, so the suffix goes up by one
    // with each damaged text.
    int n = 0;
    for (const char* text : damaged) {
        n++;
        WriteText(UserFile(), text);
        // Has to exist before the open, which is the call that finds the damage and reports where
        // the file went.
        plat::testing::DebugCapture debug;
        RegKey k = nullptr;
        EXPECT_EQ(RegOpenKey(kRegCurrentUser, "Software", kKeyRead, &k), kErrorFileNotFound)
            << text;
        fs::path aside = folder_ / ("current-user.reg.damaged-" + std::to_string(n));
        ASSERT_TRUE(fs::exists(aside)) << text;
        EXPECT_EQ(ReadText(aside), text);
        // Opening alone writes no replacement store; the damaged file was moved and not copied.
        EXPECT_FALSE(fs::exists(UserFile()));
        EXPECT_NE(debug.All().find(aside.string()), std::string::npos) << debug.All();
    }
    // The store works again from empty.
    RegKey k = MakeKey("Software");
    EXPECT_EQ(SetDword(k, "v", 1), kErrorSuccess);
    EXPECT_EQ(Query(k, "v"), std::string("\x01\0\0\0", 4));
    RegCloseKey(k);
}

// Both processes change the same key in the same file. If one rewrote the file from a state read
// before the other's last change, that change would be lost and show up as a missing value at the
// end.
TEST_F(RegistryTest, TwoProcessesWritingOneStoreLoseNothing) {
    constexpr int kWrites = 30;
    pid_t children[2];
    for (int c = 0; c < 2; c++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // gtest failures recorded in a child would not reach the parent, so results are
            // gathered in a flag and handed over as the exit code.
            bool ok = true;
            for (int i = 0; i < kWrites; i++) {
                RegKey k = nullptr;
                std::string sub = "Software\\Shared\\" + std::to_string(c);
                ok &= RegCreateKey(kRegCurrentUser, "Software\\Shared", kKeyAllAccess, &k,
                                   nullptr) == kErrorSuccess;
                ok &= SetDword(k, ("p" + std::to_string(c) + "-" + std::to_string(i)).c_str(),
                               uint32_t(i)) == kErrorSuccess;
                RegCloseKey(k);
                ok &= RegCreateKey(kRegCurrentUser, sub.c_str(), kKeyRead, &k, nullptr) ==
                      kErrorSuccess;
                RegCloseKey(k);
            }
            // Leaves without unwinding into the test framework; otherwise the child would run the
            // fixture's TearDown and remove the folder the others are still using.
            _exit(ok ? 0 : 1);
        }
        children[c] = pid;
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The exit code means something only after a normal exit, so a child killed by a signal
        // fails here too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegKey k = nullptr;
    ASSERT_EQ(RegOpenKey(kRegCurrentUser, "Software\\Shared", kKeyRead, &k), kErrorSuccess);
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < kWrites; i++) {
            std::string name = "p" + std::to_string(c) + "-" + std::to_string(i);
            // The loop index stays below 30 and so fits in the low byte; the other three bytes of
            // the DWORD are zero.
            EXPECT_EQ(Query(k, name.c_str()), std::string({char(i), 0, 0, 0})) << name;
        }
    uint32_t subKeys = 0;
    ASSERT_EQ(RegQueryInfoKey(k, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr),
              kErrorSuccess);
    EXPECT_EQ(subKeys, 2u);
    RegCloseKey(k);
}

}  // namespace
