// Basic types shared by the platform layer and the engine.
#pragma once

#include <cstddef>
#include <cstdint>

// Wide text is UTF-16 everywhere in the engine. wchar_t is 32 bits on Linux
// and is never used for engine text.
using WChar = char16_t;

namespace plat {

// A window of the window service; opaque to the engine.
struct Window;
using WindowHandle = Window*;

// Result values of dialogs, as the engine and its scripts know them.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

}  // namespace plat
