/*
 * Runs ERegistryKey against a registry kept in a temporary folder, which the fixture creates for a
 * test and removes afterwards. Values are written through the typed setters, or as raw bytes
 * through Store when a test needs a type and length that do not match. Queries have no error
 * result: they return the caller's default when the value is missing or unusable. Opening, writing
 * and deleting answer 0 for success and 1 for failure.
 */
#include "base/ERegistryKey.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using plat::testing::Sjis;

class ERegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "pel-regkey-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's writable buffer,
        // and folder_ can be set only after the call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
        plat::SetRegistryFolder(folder_.c_str());
    }
    void TearDown() override {
        // The registry is pointed away from the folder before the folder is deleted.
        plat::SetRegistryFolder(nullptr);
        fs::remove_all(folder_);
    }
    // Stores raw bytes under Software\Test, bypassing the typed setters.
    static void Store(const char* name, uint32_t type, const std::string& bytes) {
        plat::RegKey k = nullptr;
        // Creating a key that exists simply opens it, so repeated calls add values to the same
        // key. A fatal assertion here leaves only Store; the calling test carries on.
        ASSERT_EQ(plat::RegCreateKey(plat::kRegCurrentUser, "Software\\Test", plat::kKeyAllAccess,
                                     &k, nullptr),
                  plat::kErrorSuccess);
        // The length comes from the string object, so zero bytes inside are stored and no
        // terminator is added.
        ASSERT_EQ(plat::RegSetValue(k, name, type, bytes.data(), uint32_t(bytes.size())),
                  plat::kErrorSuccess);
        plat::RegCloseKey(k);
    }

    fs::path folder_;
};

TEST_F(ERegistryKeyTest, StringsReadBackUnchanged) {
    const std::string texts[] = {"", "x", std::string(300, 'L'), Sjis("壁紙の設定"),
                                 "C:\\Users\\a b\\wallpaper.bmp"};
    ERegistryKey key;
    EXPECT_STREQ(key.GetClassName(), "ERegistryKey");
    ASSERT_EQ(key.Create(plat::kRegCurrentUser, "Control Panel\\Desktop", plat::kKeyAllAccess), 0);
    int n = 0;
    for (const std::string& t : texts) {
        std::string name = "v" + std::to_string(n++);
        ASSERT_EQ(key.SetString(name.c_str(), t.c_str()), 0);
    }
    ASSERT_EQ(key.Close(), 0);

    // A second object with read access, opened after the writer was closed, so the strings must
    // come from the registry and not from the writer's own state.
    ERegistryKey reader;
    ASSERT_EQ(reader.Open(plat::kRegCurrentUser, "Control Panel\\Desktop", plat::kKeyRead), 0);
    n = 0;
    for (const std::string& t : texts) {
        std::string name = "v" + std::to_string(n++);
        EString got = reader.QueryString(name.c_str(), "default");
        // Comparing by reported length also catches a stored terminator that was counted as text.
        EXPECT_EQ(std::string(got.GetText(), got.GetLength()), t) << name;
    }
    EXPECT_STREQ(reader.QueryString("absent", "default").GetText(), "default");
}

TEST_F(ERegistryKeyTest, QueriesTakeTheStoredBytesOrTheDefault) {
    Store("dword", plat::kRegDword, std::string("\x78\x56\x34\x12", 4));
    Store("qword", plat::kRegQword, std::string("\x01\x02\x03\x04\x05\x06\x07\x88", 8));
    Store("two", plat::kRegDword, std::string("\x01\x02", 2));
    Store("text4", plat::kRegSz, "abcd");  // 4 bytes, no terminator
    // The explicit length is needed because building the string from the literal alone would stop
    // at the first zero. Eight bytes take in "abc", a zero, "def" and the literal's own
    // terminator.
    Store("text", plat::kRegSz, std::string("abc\0def", 8));
    Store("bare", plat::kRegBinary, "xyz");
    Store("none", plat::kRegBinary, "");

    ERegistryKey key;
    ASSERT_EQ(key.Open(plat::kRegCurrentUser, "Software\\Test", plat::kKeyRead), 0);
    // A value must be exactly four bytes long and is read low byte first: "abcd" is 61 62 63 64,
    // which gives 0x64636261.
    struct DwordCase {
        const char* name;
        uint32_t expected;
    } dwords[] = {
        {"dword", 0x12345678u},  // stored bytes
        {"text4", 0x64636261u},  // the type is not checked
        {"two", 0xDEADu},        // too short: the default, not half-set bytes
        {"qword", 0xDEADu},      // too long
        {"absent", 0xDEADu},     // missing value
    };
    for (const DwordCase& c : dwords)
        EXPECT_EQ(key.QueryDWORD(c.name, 0xDEAD), c.expected) << c.name;

    struct QwordCase {
        const char* name;
        uint64_t expected;
    } qwords[] = {
        {"qword", 0x8807060504030201ull},
        {"dword", 0x0000000200000001ull},
        {"absent", 0x0000000200000001ull},
    };
    // The defaults are passed as a low half and a high half, so 1 and 2 combine to
    // 0x0000000200000001. The four-byte value is too short for this query and gives that default
    // too.
    for (const QwordCase& c : qwords) EXPECT_EQ(key.QueryQWORD(c.name, 1, 2), c.expected) << c.name;

    // Text ends at the first zero, and without one the last byte is given up for the terminator.
    // The dword's bytes 78 56 34 12 therefore read as 'x', 'V', '4', with 12 lost. A value with no
    // bytes still exists, so it gives an empty string and not the fallback.
    struct StringCase {
        const char* name;
        std::string expected;
    } strings[] = {
        {"text", "abc"},         // cut at the first zero
        {"bare", "xy"},          // no zero: cut at the last byte
        {"none", ""},            // no bytes at all
        {"dword", "xV4"},        // the type is not checked
        {"absent", "fallback"},  // missing value
    };
    for (const StringCase& c : strings) {
        EString got = key.QueryString(c.name, "fallback");
        EXPECT_EQ(std::string(got.GetText(), got.GetLength()), c.expected) << c.name;
    }
}

TEST_F(ERegistryKeyTest, SetQWORDStoresLowThenHigh) {
    ERegistryKey key;
    ASSERT_EQ(key.Create(plat::kRegCurrentUser, "Software\\Test", plat::kKeyAllAccess), 0);
    // The low half goes first and each half is stored low byte first, so the bytes are 44 33 22 11
    // DD CC BB AA. That is why the raw check below expects 0x44 at the start and 0xAA at the end.
    ASSERT_EQ(key.SetQWORD("q", 0x11223344u, 0xAABBCCDDu), 0);
    ASSERT_EQ(key.SetDWORD("d", 0xFFFFFFFEu), 0);
    EXPECT_EQ(key.QueryQWORD("q", 0, 0), 0xAABBCCDD11223344ull);
    EXPECT_EQ(key.QueryDWORD("d", 0), 0xFFFFFFFEu);

    uint8_t bytes[8];
    uint32_t size = sizeof bytes, type = 0;
    plat::RegKey raw = nullptr;
    ASSERT_EQ(plat::RegOpenKey(plat::kRegCurrentUser, "Software\\Test", plat::kKeyRead, &raw), 0);
    ASSERT_EQ(plat::RegQueryValue(raw, "q", &type, bytes, &size), 0);
    EXPECT_EQ(type, plat::kRegQword);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[7], 0xAA);
    // The size goes in as the room in the buffer and comes back as the stored length, so it is set
    // again before the next query.
    size = sizeof bytes;
    ASSERT_EQ(plat::RegQueryValue(raw, "d", &type, bytes, &size), 0);
    EXPECT_EQ(type, plat::kRegDword);
    EXPECT_EQ(size, 4u);
    plat::RegCloseKey(raw);
}

TEST_F(ERegistryKeyTest, OpeningClosingAndFailures) {
    Store("v", plat::kRegDword, std::string("\x05\0\0\0", 4));

    // An object that was never opened behaves predictably: queries give the default, writes fail,
    // and Close succeeds.
    ERegistryKey never;
    EXPECT_EQ(never.QueryDWORD("v", 9), 9u);
    EXPECT_STREQ(never.QueryString("v", "never").GetText(), "never");
    EXPECT_EQ(never.SetDWORD("v", 1), 1);
    EXPECT_EQ(never.Close(), 0);

    ERegistryKey key;
    ASSERT_EQ(key.Open(plat::kRegCurrentUser, "Software\\Test", plat::kKeyRead), 0);
    EXPECT_EQ(key.QueryDWORD("v", 0), 5u);
    // A read-only key refuses every write and the value stays.
    EXPECT_EQ(key.SetDWORD("v", 6), 1);
    EXPECT_EQ(key.SetQWORD("v", 6, 0), 1);
    EXPECT_EQ(key.SetString("v", "6"), 1);
    EXPECT_EQ(key.QueryDWORD("v", 0), 5u);

    // Open on an open object moves to the new key.
    ASSERT_EQ(key.Create(plat::kRegCurrentUser, "Software\\Other", plat::kKeyAllAccess), 0);
    // The new key has no such value, so the default 0 comes back; the old key would have given 5.
    EXPECT_EQ(key.QueryDWORD("v", 0), 0u);
    ASSERT_EQ(key.SetDWORD("v", 7), 0);
    // A failed Open leaves the object closed, not on the old key.
    EXPECT_EQ(key.Open(plat::kRegCurrentUser, "Software\\Absent", plat::kKeyAllAccess), 1);
    // Had the object stayed on the old key, this would read 7 and the write after it would
    // succeed.
    EXPECT_EQ(key.QueryDWORD("v", 0), 0u);
    EXPECT_EQ(key.SetDWORD("v", 8), 1);
    EXPECT_EQ(key.Close(), 0);

    ASSERT_EQ(key.Open(plat::kRegCurrentUser, "Software\\Other", plat::kKeyRead), 0);
    // Still 7, so the refused write of 8 left nothing behind.
    EXPECT_EQ(key.QueryDWORD("v", 0), 7u);
    ASSERT_EQ(key.Close(), 0);

    // Delete refuses a key with subkeys and a missing one.
    EXPECT_EQ(ERegistryKey::Delete(plat::kRegCurrentUser, "Software"), 1);
    EXPECT_EQ(ERegistryKey::Delete(plat::kRegCurrentUser, "Software\\Absent"), 1);
    EXPECT_EQ(ERegistryKey::Delete(plat::kRegCurrentUser, "Software\\Other"), 0);
    // Failing to open the key confirms that Delete really removed it.
    EXPECT_EQ(key.Open(plat::kRegCurrentUser, "Software\\Other", plat::kKeyRead), 1);
}

}  // namespace
