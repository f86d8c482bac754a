/*
 * Checks how a SystemLibrary picks the first loadable file from a list of names, and how a table
 * of function pointers is filled from it. Each test starts with a DebugLines, so whatever is
 * reported while a library is opened or bound collects in a string. One macro list both declares
 * the table's members and binds them, which keeps the two in step.
 */
#include "platform/SystemLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/Debug.h"

namespace {

struct DebugLines {
    std::string text;
    plat::DebugSinkSlot previous{};
    DebugLines() {
        previous = plat::SetDebugSink(
            [](const char* line, void* self) { static_cast<DebugLines*>(self)->text += line; },
            this);
    }
    // The sink holds a pointer to this object, so the former sink must be back before the string
    // goes.
    ~DebugLines() { plat::SetDebugSink(previous.sink, previous.context); }
};

#define PEL_TEST_MATH_FUNCTIONS(X, a, b) X(cos, a, b) X(sqrt, a, b)
struct MathFunctions {
    PEL_FUNCTION_MEMBERS(PEL_TEST_MATH_FUNCTIONS)
};

TEST(SystemLibraryTest, TheFirstNameThatLoadsFillsTheTable) {
    DebugLines lines;
    plat::SystemLibrary library("the test library", {"libpellamor-absent.so.9", "libm.so.6"});
    ASSERT_TRUE(library.IsOpen());
    MathFunctions table;
    ASSERT_TRUE(PEL_BIND_FUNCTION_TABLE(library, table, PEL_TEST_MATH_FUNCTIONS));
    EXPECT_EQ(table.cos(0.0), 1.0);
    EXPECT_EQ(table.sqrt(16.0), 4.0);
    // A name that fails to load is not reported when a later one does.
    EXPECT_EQ(lines.text, "");
}

TEST(SystemLibraryTest, AMissingLibraryOrFunctionLeavesTheTableUnusableAndSaysSo) {
    DebugLines lines;
    plat::SystemLibrary missing("the test library", {"libpellamor-absent.so.9"});
    EXPECT_FALSE(missing.IsOpen());
    MathFunctions table;
    EXPECT_FALSE(PEL_BIND_FUNCTION_TABLE(missing, table, PEL_TEST_MATH_FUNCTIONS));
    EXPECT_EQ(table.cos, nullptr);
    EXPECT_NE(lines.text.find("the test library is not available"), std::string::npos) << lines.text;
    EXPECT_NE(lines.text.find("libpellamor-absent.so.9"), std::string::npos) << lines.text;

    lines.text.clear();
    plat::SystemLibrary math("the test library", {"libm.so.6"});
    void (*absent)() = nullptr;
    EXPECT_FALSE(math.Bind(absent, "pellamor_no_such_function"));
    EXPECT_EQ(absent, nullptr);
    EXPECT_NE(lines.text.find("lacks pellamor_no_such_function"), std::string::npos) << lines.text;
}

}  // namespace
