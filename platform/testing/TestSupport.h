// Helpers for tests of the engine.
#pragma once

#include <string>
#include <vector>

#include "platform/Debug.h"
#include "platform/Message.h"

namespace plat::testing {

// True in a ThreadSanitizer build, whose runtime owns much of the address
// space and the fault signals.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Captures debug output while alive.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // Each piece of output as it was written, in the system code page.
    const std::vector<std::string>& Lines() const { return lines_; }
    std::string All() const;
    void Clear() { lines_.clear(); }

private:
    static void Sink(const char* text, void* context);
    std::vector<std::string> lines_;
    DebugSinkSlot previous_;
};

// Takes and dispatches every message the calling thread has (at most
// `limit`, so a message that never goes away cannot hang a test) and
// answers them in order.
std::vector<Msg> PumpMessages(size_t limit = 200);

// Converts UTF-8 text (as written in test sources) to the system code page.
std::string Sjis(const char* utf8);

}  // namespace plat::testing
