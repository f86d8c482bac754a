/*
 * Collects debug output by installing a sink for an object's lifetime, and drains the calling
 * thread's messages while keeping a copy of each.
 */
#include "platform/testing/TestSupport.h"

#include "platform/CodePage.h"

namespace plat::testing {

DebugCapture::DebugCapture() { previous_ = SetDebugSink(&DebugCapture::Sink, this); }

// Puts back the sink found at construction, so captures that overlap must end in reverse order.
DebugCapture::~DebugCapture() { SetDebugSink(previous_.sink, previous_.context); }

void DebugCapture::Sink(const char* text, void* context) {
    static_cast<DebugCapture*>(context)->lines_.emplace_back(text);
}

std::string DebugCapture::All() const {
    std::string all;
    for (const auto& l : lines_) all += l;
    return all;
}

std::string Sjis(const char* utf8) { return Utf8ToSjis(utf8); }

std::vector<Msg> PumpMessages(size_t limit) {
    std::vector<Msg> out;
    Msg m;
    while (out.size() < limit && PeekMessage(&m, nullptr, 0, 0, kPmRemove)) {
        out.push_back(m);
        DispatchMessage(&m);
    }
    return out;
}

}  // namespace plat::testing
