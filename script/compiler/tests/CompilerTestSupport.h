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
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmDisassembler.h"
#include "script/runtime/ZvmReal.h"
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
    // A literal reference to the literal of that text: its index is the one
    // the image gives the text (the image keeps its literals sorted), filled
    // in by For.
    Code& Lit(const std::u16string& text) {
        literals.push_back({bytes.size() + 4, text});
        return I32(int32_t(kZvmLiteralMarker)).I32(-1);
    }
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
    Code& Call(uint8_t storage, uint32_t count, const std::u16string& name) {
        return U8(8).U8(storage).I32(int32_t(count)).Lit(name);
    }

    // The bytes with the literal indices of the image (-1 for a text the
    // image does not hold).
    std::vector<uint8_t> For(const ZvmExecutionImage& image) const {
        std::vector<uint8_t> out = bytes;
        for (const auto& [at, text] : literals) {
            int32_t index = -1;
            for (uint32_t k = 0; k < image.GetLiteralCount(); k++) {
                const auto& t = image.GetLiteral(k)->GetText();
                if (std::u16string(t.GetText(), t.GetLength()) == text) index = int32_t(k);
            }
            std::memcpy(&out[at], &index, 4);
        }
        return out;
    }

    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, std::u16string>> literals;
};

// The code written to an image from a position on (committing it).
inline std::vector<uint8_t> CodeFrom(ZvmExecutionImage& image, uint32_t from) {
    const uint8_t* code = image.CommitCode();
    const uint32_t size = image.GetCodeSize();
    if (!code || from >= size) return {};
    return std::vector<uint8_t>(code + from, code + size);
}

// The listing of a stretch of code, for failure messages.
inline std::string Listing(ZvmExecutionImage& image, uint32_t from) {
    const uint8_t* code = image.CommitCode();
    std::string out, line;
    for (uint32_t at = from; at < image.GetCodeSize();) {
        bool ok = zvmDecodeInstruction(code, image.GetCodeSize(), &at, &image, &line);
        out += line + "\n";
        if (!ok) break;
    }
    return out;
}

// The target image defines the globals a (4), r (0), q (0.0) and s ("");
// every module compiled here declares them, so a bare name is written as 0
// and patched by the link.
class RunFixture : public CompilerTest {
protected:
    void SetUp() override {
        CompilerTest::SetUp();
        ZvmGlobal& globals = target.GetGlobalDefinitions();
        globals.AddNamedGlobal(u"a", new ZvmInteger(4));
        globals.AddNamedGlobal(u"r", new ZvmInteger(0));
        globals.AddNamedGlobal(u"q", new ZvmReal(0));
        globals.AddNamedGlobal(u"s", new ZvmString(u""));
    }
    void TearDown() override {
        context.Terminate(true);
        CompilerTest::TearDown();
    }

    // Compiles the text as one module; false after a compile error.
    bool CompileModule(const char* text, const char* fileName = "run.scr") {
        compiler.Initialize(&target, fileName);
        for (const char16_t* name : {u"a", u"r", u"q", u"s"}) {
            compiler.GetModuleImage().DeclareGlobalName(name);
        }
        ZvmSourceStream source;
        source = text;
        compiler.CompileSource(&source, fileName);
        compiler.FinishSource();
        return compiler.errors.empty();
    }
    // Runs every module entry; the script error's text, or empty.
    std::string Run() { return Text(context.Initialize(&target, true)); }

    std::string Value(const char16_t* name) {
        ZvmObject* v = ZvmObject::Dereference(target.FindGlobalVariable(name));
        if (!v) return "missing";
        switch (v->GetTypeCode()) {
            case kZvmTypeInteger:
                return "I:" + std::to_string(static_cast<ZvmInteger*>(v)->GetValue());
            case kZvmTypeReal:
                return "R:" + std::to_string(static_cast<ZvmReal*>(v)->GetValue());
            case kZvmTypeString: {
                const auto& t = static_cast<ZvmString*>(v)->GetText();
                return "S:" + plat::Utf16ToUtf8Lenient(
                                  std::u16string(t.GetText(), t.GetLength()), 1024);
            }
            default:
                return "type " + std::to_string(v->GetTypeCode());
        }
    }

    // Compiles and runs the source; the global then holds the value.
    void ExpectRun(const std::string& source, const char16_t* global, const char* value) {
        ASSERT_TRUE(CompileModule(source.c_str())) << source << ": " << compiler.errors[0].text;
        ASSERT_EQ(Run(), "") << source << "\n" << zvmDisassemble(target);
        EXPECT_EQ(Value(global), value) << source;
    }
    // Compiles the source; its first error has this text and line.
    void ExpectError(const std::string& source, const char8_t* message, int32_t line) {
        CompileModule(source.c_str());
        ASSERT_FALSE(compiler.errors.empty()) << source;
        EXPECT_EQ(compiler.errors[0].text, Utf8(message)) << source;
        EXPECT_EQ(compiler.errors[0].line, line) << source;
    }

    ZvmExecutionImage target;
    CollectingCompiler compiler;
    ZvmContext context;
};

// A source and the value it leaves in a global.
struct RunCase {
    std::string source;
    const char16_t* global;
    const char* value;
};

// A source and its first error.
struct ErrorCase {
    std::string source;
    const char8_t* message;
    int32_t line;
};

}  // namespace zvmc_test
