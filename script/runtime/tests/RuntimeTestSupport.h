// Shared helpers of the runtime's tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "base/AxoError.h"
#include "platform/testing/TestSupport.h"
#include "script/runtime/ZvmContext.h"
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

// Calls members by name as the instructions do: the argument list holds the
// object, then the explicit arguments, which belong to the call and are
// deleted after it unless a member took them (their slot is then null).
class MemberCall {
public:
    ~MemberCall() { ClearArguments(); }

    AxoError operator()(ZvmObject* self, const WChar* name,
                        std::initializer_list<ZvmObject*> arguments = {}) {
        ClearArguments();
        result.reset();
        args.SetAt(0, self);
        for (ZvmObject* a : arguments) args.SetAt(args.GetLength(), a);
        int32_t index = -1;
        AxoError e = self->GetMemberFunctionIndex(&context, &index, name);
        if (e != kAxoSuccess) return e;
        uint32_t depth = context.GetObjectStack().GetLength();
        e = self->CallMemberFunction(&context, index, &args);
        if (context.GetObjectStack().GetLength() > depth) result.reset(context.PopObject());
        return e;
    }

    // The result as an Integer's value or a String's text (failing the
    // test when it is something else).
    int64_t Integer() const;
    std::u16string Text() const;

    ZvmContext context;
    EPtrArray args;
    std::unique_ptr<ZvmObject> result;

private:
    void ClearArguments() {
        for (uint32_t i = 1; i < args.GetLength(); i++) {
            delete static_cast<ZvmObject*>(args.GetAt(i));
        }
        args.RemoveAll();
    }
};

}  // namespace zvm_test

#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmString.h"

inline int64_t zvm_test::MemberCall::Integer() const {
    EXPECT_TRUE(result && result->GetTypeCode() == kZvmTypeInteger);
    return result && result->GetTypeCode() == kZvmTypeInteger
               ? static_cast<ZvmInteger*>(result.get())->GetValue()
               : -12345;
}

inline std::u16string zvm_test::MemberCall::Text() const {
    EXPECT_TRUE(result && result->GetTypeCode() == kZvmTypeString);
    if (!result || result->GetTypeCode() != kZvmTypeString) return u"<not a String>";
    const ZvmSourceStream& t = static_cast<ZvmString*>(result.get())->GetText();
    return std::u16string(t.GetText(), t.GetLength());
}
