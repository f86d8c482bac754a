// Shared helpers of the runtime's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/AxoError.h"
#include "platform/testing/TestSupport.h"
#include "script/runtime/ZvmRuntime.h"

namespace zvm_test {

// Keeps the runtime open on the global heap for one test.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { zvmInitializeRuntime(0, nullptr); }
    void TearDown() override { zvmCloseRuntime(); }
};

// The message of an error value, as UTF-8 source text compares with it.
inline bool IsMessage(AxoError e, const char8_t* utf8) {
    return AxoErrorIsText(e) &&
           std::string(AxoErrorText(e)) ==
               plat::testing::Sjis(reinterpret_cast<const char*>(utf8));
}

}  // namespace zvm_test
