// Shared helpers of the compiler's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmRuntime.h"

namespace zvmc_test {

// Keeps the runtime open on the global heap for one test.
class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override { zvmInitializeRuntime(0, nullptr); }
    void TearDown() override { zvmCloseRuntime(); }
};

// An error value's text in UTF-8 (empty for success or a plain code).
inline std::string Text(AxoError e) {
    return AxoErrorIsText(e) ? plat::SjisToUtf8(AxoErrorText(e)) : std::string();
}

inline std::string Utf8(const char8_t* s) {
    return reinterpret_cast<const char*>(s);
}

struct Message {
    std::string text;
    std::string file;
    int32_t line;
};

// A compiler that collects its errors and warnings.
class CollectingCompiler : public ZvmCompiler {
public:
    AxoError OnError(const char* message, const char* fileName, int32_t line) override {
        ZvmCompiler::OnError(message, fileName, line);
        errors.push_back({plat::SjisToUtf8(message), fileName ? fileName : "", line});
        return kAxoSuccess;
    }
    AxoError OnWarning(const char* message, const char* fileName, int32_t line) override {
        ZvmCompiler::OnWarning(message, fileName, line);
        warnings.push_back({plat::SjisToUtf8(message), fileName ? fileName : "", line});
        return kAxoSuccess;
    }
    // Keyword and directive handlers for the tests that need one to succeed.
    AxoError CompileKeyword(int32_t keyword, ZvmSourceStream* s) override {
        return acceptKeywords ? kAxoSuccess : ZvmCompiler::CompileKeyword(keyword, s);
    }

    std::vector<Message> errors;
    std::vector<Message> warnings;
    bool acceptKeywords = false;
};

// Expected code, built instruction by instruction.
class Code {
public:
    Code& U8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Code& I32(int32_t v) { return Raw(&v, 4); }
    Code& I64(int64_t v) { return Raw(&v, 8); }
    Code& F64(double v) { return Raw(&v, 8); }
    Code& Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    // A literal reference to literal `index`.
    Code& Lit(uint32_t index) { return I32(int32_t(zvmc::kLiteralMarker)).I32(int32_t(index)); }
    Code& Str(const std::u16string& s) {
        I32(int32_t(s.size()));
        return Raw(s.data(), s.size() * 2);
    }

    // Load forms.
    Code& Int(int32_t v) { return U8(2).U8(0).U8(4).I32(v); }
    Code& Int64(int64_t v) { return U8(2).U8(0).U8(7).I64(v); }
    Code& Real(double v) { return U8(2).U8(0).U8(5).F64(v); }
    Code& String(const std::u16string& s) { return U8(2).U8(0).U8(6).Str(s); }
    Code& Global(int32_t index) { return U8(2).U8(3).U8(4).I32(index); }
    Code& Op(uint8_t code) { return U8(12).U8(code); }
    Code& Unary(uint8_t code) { return U8(13).U8(code); }
    Code& Compare(uint8_t code) { return U8(14).U8(code); }
    Code& Store(uint8_t code) { return U8(3).U8(code); }
    Code& Call(uint8_t storage, uint32_t count, uint32_t literal) {
        return U8(8).U8(storage).I32(int32_t(count)).Lit(literal);
    }

    std::vector<uint8_t> bytes;
};

// The code of an image from a position on.
inline std::vector<uint8_t> CodeFrom(const ZvmCompilerImage& image, uint32_t from) {
    const auto& code = image.GetCode();
    return std::vector<uint8_t>(code.begin() + from, code.end());
}

// The listing of a stretch of code, for failure messages.
inline std::string Listing(const ZvmCompilerImage& image, uint32_t from) {
    std::string out;
    for (uint32_t at = from; at < image.GetCodeLength();) {
        std::string line;
        uint32_t next = image.DecodeInstruction(at, &line);
        if (!next) {
            out += "?\n";
            break;
        }
        out += std::to_string(at) + ": " + line + "\n";
        at = next;
    }
    return out;
}

}  // namespace zvmc_test
