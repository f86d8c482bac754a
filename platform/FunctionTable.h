// Functions that the engine looks up by name at run time, because some
// systems lack them. They all come from one table, which tests can empty
// (or thin out) to take the paths the engine follows when one is missing.
#pragma once

#include <cstdint>

#include "platform/Ime.h"
#include "platform/Input.h"
#include "platform/Session.h"
#include "platform/Surface.h"

namespace plat {

// The function of that name in that module ("user32.dll", "imm32.dll",
// "kernel32.dll";
// compared without regard to ASCII case), or null when the table lacks it.
void* GetProcAddress(const char* module, const char* name);

// The typed forms of the entries.
using TrackMouseEventFunction = bool (*)(TrackMouseEventRecord* record);
using UpdateLayeredWindowFunction = bool (*)(WindowHandle window, DcHandle dst,
                                             const Point* position, const Size* size,
                                             DcHandle src, const Point* srcPos,
                                             uint32_t colorKey, const BlendFunction* blend,
                                             uint32_t flags);
using ImmGetCompositionStringWFunction = int32_t (*)(ImeContext context, uint32_t index,
                                                     void* buffer, uint32_t bytes);
using GetDiskFreeSpaceExFunction = bool (*)(const char* root, DiskSpace* space);

// For tests: removes one entry (null name: all of them), or restores the
// full table.
void RemoveFunction(const char* name);
void RestoreFunctions();

}  // namespace plat
