/*
 * Keeps script text in a buffer on the runtime heap and moves a read index over it by tokens,
 * quoted strings and bracket groups. Constructors and assignments hand the copying to
 * EStreamWideString, which gets its memory through the ReallocBuffer and FreeBuffer overrides
 * here. SkipElement builds on GetClosingChar, SkipToChar and SkipToken; each skip stores the new
 * read index and returns it.
 */
#include "script/runtime/ZvmSourceStream.h"

#include <cstring>
#include <vector>

#include "script/runtime/ZvmRuntime.h"

namespace {

bool IsQuote(WChar c) {
    return c == u'"' || c == u'\'';
}

}  // namespace

WChar ZvmSourceStream::GetClosingChar(WChar c) {
    switch (c) {
        case u'"': return u'"';
        case u'\'': return u'\'';
        case u'(': return u')';
        case u'[': return u']';
        case u'{': return u'}';
        default: return 0;
    }
}

// The base constructors would fill the buffer before this class's buffer
// operations are in place, so every constructor starts empty and assigns.
ZvmSourceStream::ZvmSourceStream() {}

ZvmSourceStream::ZvmSourceStream(const EStreamWideString& other) {
    EStreamWideString::operator=(other);
}

ZvmSourceStream::ZvmSourceStream(const ZvmSourceStream& other) : EStreamWideString() {
    EStreamWideString::operator=(other);
}

ZvmSourceStream::ZvmSourceStream(const WChar* text) {
    EStreamWideString::operator=(text);
}

ZvmSourceStream::~ZvmSourceStream() {
    // Freed here because a virtual call made from the base destructor would no longer reach this
    // class's FreeBuffer.
    if (m_buffer) FreeBuffer();
}

ZvmSourceStream& ZvmSourceStream::operator=(const ZvmSourceStream& other) {
    // m_ownsBuffer is not copied: it describes this object's own buffer, and the other stream's
    // flag would misstate who frees it.
    EStreamWideString::operator=(other);
    return *this;
}

ZvmSourceStream& ZvmSourceStream::operator=(const EStreamWideString& other) {
    EStreamWideString::operator=(other);
    return *this;
}

ZvmSourceStream& ZvmSourceStream::operator=(const EWideString& text) {
    EStreamWideString::operator=(text);
    return *this;
}

ZvmSourceStream& ZvmSourceStream::operator=(const WChar* text) {
    EStreamWideString::operator=(text);
    return *this;
}

ZvmSourceStream& ZvmSourceStream::operator=(const char* text) {
    EStreamWideString::operator=(text);
    return *this;
}

void* ZvmSourceStream::operator new(size_t size) noexcept {
    // The operator is noexcept, so a null answer makes the new expression yield null without
    // running a constructor; Duplicate can therefore return null too.
    return zvmHeapAllocate(size);
}

void ZvmSourceStream::operator delete(void* p) noexcept {
    zvmHeapFree(p);
}

void ZvmSourceStream::ReallocBuffer(uint32_t n) {
    size_t bytes = (size_t(n) + 1) * sizeof(WChar);
    if (!m_buffer) {
        auto* p = static_cast<WChar*>(zvmHeapAllocate(bytes));
        // Each failure path returns before any member changes, so the old text and capacity stay
        // in force.
        if (!p) return;
        p[0] = 0;
        m_buffer = p;
        m_length = 0;
    } else if (!m_ownsBuffer) {
        // A borrowed text is copied into a buffer of our own.
        auto* p = static_cast<WChar*>(zvmHeapAllocate(bytes));
        if (!p) return;
        uint32_t keep = m_length < n ? m_length : n;
        memcpy(p, m_buffer, keep * sizeof(WChar));
        p[keep] = 0;
        m_buffer = p;
        m_length = keep;
    } else {
        auto* p = static_cast<WChar*>(zvmHeapReallocate(m_buffer, bytes));
        if (!p) return;
        m_buffer = p;
        if (m_length > n) {
            m_length = n;
            m_buffer[n] = 0;
        }
    }
    m_capacity = n;
    m_ownsBuffer = true;
}

void ZvmSourceStream::FreeBuffer() {
    if (m_buffer && m_ownsBuffer) zvmHeapFree(m_buffer);
    m_ownsBuffer = false;
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
}

uint32_t ZvmSourceStream::SkipToChar(WChar c, int plain) {
    uint32_t i = GetReadIndex();
    // The closers of the groups open around the read index, innermost last.
    std::vector<WChar> open;
    while (i < m_length) {
        WChar u = m_buffer[i];
        // The sought unit is tested before the openers, so a second quotation mark closes a string
        // instead of opening another. From the start of a(b,c),d a search for a comma passes the
        // one inside the group and stops at index 6.
        WChar sought = open.empty() ? c : open.back();
        if (u == sought) {
            if (open.empty()) break;
            open.pop_back();
            i++;
            continue;
        }
        i++;
        if (plain) continue;
        if (IsQuote(sought)) {
            if (u == u'\\' && i < m_length) i++;
        } else if (WChar closer = GetClosingChar(u)) {
            open.push_back(closer);
        }
    }
    SetReadIndex(i);
    return GetReadIndex();
}

uint32_t ZvmSourceStream::SkipToken(int* kind) {
    uint32_t i = GetReadIndex();
    if (i < m_length && (m_buffer[i] == u'<' || m_buffer[i] == u'>')) {
        i++;
        if (i < m_length && m_buffer[i] == u'=') i++;
        SetReadIndex(i);
        if (kind) *kind = kTokenSymbol;
        return GetReadIndex();
    }
    return EStreamWideString::SkipToken(kind);
}

uint32_t ZvmSourceStream::SkipElement() {
    uint32_t i = GetReadIndex();
    WChar u = i < m_length ? m_buffer[i] : WChar(0);
    if (WChar closer = GetClosingChar(u)) {
        // Stepping past the opener first keeps SkipToChar from taking it as a nested group. An
        // unclosed group leaves the read index at the end of the text.
        SetReadIndex(i + 1);
        SkipToChar(closer, 0);
        uint32_t j = GetReadIndex();
        if (j < m_length && m_buffer[j] == closer) SetReadIndex(j + 1);
        return GetReadIndex();
    }
    return SkipToken(nullptr);
}

ZvmSourceStream* ZvmSourceStream::Duplicate() const {
    return new ZvmSourceStream(*this);
}
