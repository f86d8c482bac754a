// Joining file names to a base folder.
#include <gtest/gtest.h>

#include "script/runtime/ZvmFilePath.h"

namespace {

struct JoinCase {
    const char* base;
    const char* name;  // null for a null name
    const char* expected;
};

TEST(ZvmFilePathTest, ResolveFilePathCases) {
    const JoinCase cases[] = {
        {"C:\\app", "data\\a.bmp", "C:\\app\\data\\a.bmp"},
        {"C:\\app\\", "data\\a.bmp", "C:\\app\\data\\a.bmp"},
        {"C:\\app/", "a.bmp", "C:\\app/a.bmp"},
        {"C:\\app", "\\tmp\\b.bmp", "C:\\tmp\\b.bmp"},
        {"C:\\app", "/tmp/b.bmp", "C:/tmp/b.bmp"},
        {"\\\\server\\share", "\\tmp\\b.bmp", "\\tmp\\b.bmp"},
        {"C:\\app", "D:\\x.bmp", "D:\\x.bmp"},
        {"C:\\app", "D:x.bmp", "D:x.bmp"},
        {"C:", "a.bmp", "C:\\a.bmp"},
        {"", "a.bmp", "a.bmp"},
        {"C:\\app", "..\\x", "C:\\app\\..\\x"},
        {"C:\\app", "a\\b:c", "C:\\app\\a\\b:c"},  // a colon after a separator is a name byte
        {"C:\\app", "", "C:\\app"},
        {"C:\\app", nullptr, "C:\\app"},
        // Shift-JIS "表" ends in a backslash byte: taken as a separator, byte by byte.
        {"C:\\app", "\x95\x5C" "a", "C:\\app\\\x95\x5C" "a"},
        {"C:\\\x95\x5C", "a", "C:\\\x95\x5C" "a"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_STREQ(ResolveFilePath(EString(c.base), c.name).GetText(), c.expected)
            << c.base << " + " << (c.name ? c.name : "(null)");
    }
}

TEST(ZvmFilePathTest, GetPathDriveCases) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\data", "C:"}, {"C:", "C:"}, {"\\\\server\\share", ""}, {"data\\C:", ""},
        {"abc", ""},        {"", ""},     {"/tmp", ""},                {"ab:c:", "ab:"},
    };
    for (const auto& [path, drive] : cases) EXPECT_STREQ(GetPathDrive(EString(path)).GetText(), drive) << path;
}

}  // namespace
