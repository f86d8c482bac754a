// The runtime's text type: a wide text stream on the runtime heap that
// scans the script language's tokens.
//
// The object and its buffer come from the runtime heap, never from the
// engine's global heap, and the buffer is always owned. Scanning knows the
// brackets (), [] and {}, quoted strings with backslash escapes and the
// comparison operators "<=" and ">=".
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/EStreamWideString.h"

class ZvmSourceStream : public EStreamWideString {
    AXO_DECLARE_CLASS(ZvmSourceStream, EStreamWideString)

public:
    ZvmSourceStream();
    // The text, read index and both character classes of the other stream.
    ZvmSourceStream(const EStreamWideString& other);
    ZvmSourceStream(const ZvmSourceStream& other);
    explicit ZvmSourceStream(const WChar* text);
    ~ZvmSourceStream() override;

    ZvmSourceStream& operator=(const ZvmSourceStream& other);
    ZvmSourceStream& operator=(const EStreamWideString& other);
    // These replace the text and rewind.
    ZvmSourceStream& operator=(const EWideString& text);
    ZvmSourceStream& operator=(const WChar* text);
    ZvmSourceStream& operator=(const char* text);

    // Room for n units and the terminator on the runtime heap; capacity n.
    void ReallocBuffer(uint32_t n) override;
    void FreeBuffer() override;

    // Advances to the next `c` (not past it) or the end. With plain 0,
    // quoted strings and bracket groups passed over are skipped whole, and
    // while looking for a quotation mark a backslash escapes the next unit.
    uint32_t SkipToChar(WChar c, int plain) override;
    // Kinds as the base, but "<", ">", "<=" and ">=" are single symbols.
    uint32_t SkipToken(int* kind) override;
    using EStreamWideString::SkipToken;
    // Skips one quoted string, one bracket group or one token.
    virtual uint32_t SkipElement();
    // A new stream with the same text, read index and character classes.
    virtual ZvmSourceStream* Duplicate() const;
    // The unit that closes a quoted string or bracket group opened by `c`,
    // or 0 when `c` opens none.
    static WChar GetClosingChar(WChar c);

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

private:
    // A capacity of 0 is a real size here (ReallocBuffer(0)), so whether the
    // buffer is ours cannot be read from it as the base does.
    bool m_ownsBuffer = false;
};
