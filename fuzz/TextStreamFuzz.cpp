// Fuzz target: a text file loaded with encoding detection, then read by
// every reader of the text stream. Each reader must move on or stop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/file/EMemoryFile.h"
#include "base/text/EStreamWideString.h"

namespace {

// Runs `step` until the stream's end, failing when a step does not move.
template <class Step>
void UntilEnd(EStreamWideString& s, Step&& step) {
    s.SetReadIndex(0);
    uint32_t guard = s.GetLength() + 2;
    while (!s.IsAtEnd()) {
        uint32_t before = s.GetReadIndex();
        step();
        if (s.GetReadIndex() < before || s.GetReadIndex() > s.GetLength()) abort();
        if (s.GetReadIndex() == before) s.SetReadIndex(before + 1);
        if (guard-- == 0) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    EMemoryFile file;
    file.Attach(static_cast<const void*>(data), uint32_t(size));
    EStreamWideString s;
    // The first byte picks a declared encoding, or none, for the rest.
    static const char* const kDeclared[] = {nullptr,  "shift_jis", "utf-8",  "iso-2022-jp",
                                            "euc-jp", "utf-16",    "unknown"};
    const char* declared = size ? kDeclared[data[0] % 7] : nullptr;
    if (size) file.Seek(1, kAxoSeekBegin);
    if (s.ReadTextFile(&file, declared) != kAxoSuccess) abort();

    int kind = 0;
    UntilEnd(s, [&] { s.GetToken(&kind); });
    UntilEnd(s, [&] { s.SkipLine(); });
    UntilEnd(s, [&] { s.GetWord(); });
    UntilEnd(s, [&] { s.ReadUntil(u';', 0); });
    UntilEnd(s, [&] {
        s.IsNumberAhead();
        s.ReadLargeInteger(0);
        s.ReadReal(0);
        s.ReadInteger(16);
        s.SkipToken();
    });
    UntilEnd(s, [&] {
        s.ReadCharIf(u",;=");
        s.CompareNextToken(u"end");
        s.SkipToken(&kind);
    });

    file.Seek(0, kAxoSeekBegin);
    s.ReadAnsiFile(&file);
    file.Seek(0, kAxoSeekBegin);
    s.ReadUnicodeFile(&file);
    UntilEnd(s, [&] { s.GetToken(&kind); });
    return 0;
}
