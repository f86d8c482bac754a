// The built-in functions every script reaches by name.
#include <algorithm>
#include <atomic>

#include "base/ZykLibrary.h"
#include "platform/SystemStatus.h"
#include "platform/Time.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmEnvironment.h"
#include "script/runtime/ZvmStructure.h"
#include "script/runtime/ZvmValueSupport.h"

namespace {

// One flag for the whole process, not one per context, so it is atomic: one thread may set it
// while another reads it.
std::atomic<bool> g_smoothGlyphs{true};

// The processor features found at start, before any were switched off.
uint32_t DetectedFeatures() {
    // The query runs once, at the first call. Later calls return that value even after
    // SetSystemPerformance has narrowed the enabled set, so a script can switch a feature off and
    // on again.
    static const uint32_t detected = zykGetEnabledProcessorType();
    return detected;
}
// Taken before a script can change them.
[[maybe_unused]] const uint32_t g_detectedAtStart = DetectedFeatures();

AxoError PushResult(ZvmContext* context, int32_t value) {
    return zvmPushPoolInteger(context, value);
}

// An unlisted kind is no error: value stays 0 and is pushed. The feature mask travels as a signed
// 32-bit number, so with only bit 31 set a script sees -2147483648.
AxoError GetSystemPerformance(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 0, 1)) return e;
    int32_t kind = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&kind, arguments, 0, 0)) return e;
    int32_t value = 0;
    if (kind == 0) value = static_cast<int32_t>(zykGetEnabledProcessorType());
    if (kind == 1) value = zvmGetSmoothGlyphs() ? -1 : 0;
    // Kind 2 is the environment's flag; without an environment it is 0.
    if (kind == 2 && context->GetEnvironment()) value = context->GetEnvironment()->GetRelativePathFlag();
    return PushResult(context, value);
}

AxoError SetSystemPerformance(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    int32_t kind = 0, value = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&kind, arguments, 0, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&value, arguments, 1, 0)) return e;
    if (kind == 0) {
        uint32_t detected = DetectedFeatures();
        // Limits the request to what was found at start: 15 with 5 detected keeps 5, and -1 has
        // all bits set and so keeps every detected feature. The kept mask is also the answer,
        // which tells the script what it got.
        uint32_t keep = static_cast<uint32_t>(value) & detected;
        zykEnableProcessorType(0);
        if (keep) {
            zykEnableProcessorType(keep);
        } else {
            zykDisableProcessorType(0xFFFFFFFFu);
        }
        return PushResult(context, static_cast<int32_t>(keep));
    }
    if (kind == 1) zvmSetSmoothGlyphs(value != 0);
    // The environment gets 1 for any non-zero value, but the pushed result echoes the argument: 5
    // stores 1 and answers 5. An unlisted kind changes nothing and echoes too.
    if (kind == 2 && context->GetEnvironment()) context->GetEnvironment()->SetRelativePathFlag(value != 0 ? 1 : 0);
    return PushResult(context, value);
}

AxoError GetCurrentTime(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 0, 0)) return e;
    uint64_t elapsed = context->UpdateElapsedTime();
    // Pushed directly, since PushResult takes 32 bits and would cut a large total.
    return zvmPushPoolInteger(context, static_cast<int64_t>(elapsed));
}

// A structure of Integer members, in the order given.
template <size_t N>
AxoError PushRecord(ZvmContext* context, const WChar* type,
                    const std::pair<const WChar*, int64_t> (&members)[N]) {
    auto* s = new ZvmStructure;
    if (!s) return kAxoErrorGeneral;
    s->SetStructureTypeName(type);
    // AddMember appends to the member order, so the array's order becomes the declared order.
    // Members already added belong to the structure, and deleting it on failure frees them.
    for (const auto& [name, value] : members) {
        auto* i = new ZvmInteger(value, kZvmMaskAll);
        if (!i || s->AddMember(name, i) != kAxoSuccess) {
            delete s;
            return kAxoErrorGeneral;
        }
    }
    return context->PushObject(s);
}

AxoError GetLocalTime(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 0, 0)) return e;
    // One reading fills all seven members, so they cannot mix the moments before and after a
    // midnight.
    plat::LocalTime t = plat::GetLocalTime();
    const std::pair<const WChar*, int64_t> members[] = {
        {u"nYear", t.year}, {u"nMonth", t.month},   {u"nDay", t.day},       {u"nWeek", t.weekday},
        {u"nHour", t.hour}, {u"nMinute", t.minute}, {u"nSecond", t.second},
    };
    return PushRecord(context, u"Time", members);
}

// Byte counts as 64-bit values: 32-bit ones sign-extended would be wrong
// above 2 GiB.
AxoError GetMemoryStatus(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 0, 0)) return e;
    plat::MemoryStatus m = plat::GetMemoryStatus();
    // Caps at INT64_MAX before the cast; a count of 2^63 would otherwise turn negative.
    auto clamp = [](uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)); };
    const std::pair<const WChar*, int64_t> members[] = {
        {u"nTotalPhys", clamp(m.totalPhysical)},
        {u"nAvailPhys", clamp(m.availablePhysical)},
        {u"nTotalVirtual", clamp(m.totalVirtual)},
        {u"nAvailVirtual", clamp(m.availableVirtual)},
    };
    return PushRecord(context, u"MemoryStatus", members);
}

// Plug-ins and archives need an environment; without one a module answers
// 0 and a mount 1.
AxoError AddModule(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    ZvmEnvironment* environment = context->GetEnvironment();
    if (!environment) return PushResult(context, 0);
    EWideString name;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 0, nullptr)) return e;
    // A failed load reaches the script as 1 and is not returned as an error.
    return PushResult(context, environment->LoadPlugin(name.GetText(), context) == kAxoSuccess ? 0 : 1);
}

// The second argument is the pass string of the archive's scrambled entries.
AxoError OpenToAddArchiveFile(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    ZvmEnvironment* environment = context->GetEnvironment();
    if (!environment) return PushResult(context, 1);
    EWideString path, pass;
    if (AxoError e = ZvmContext::GetStringArgument(&path, arguments, 0, nullptr)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&pass, arguments, 1, u"")) return e;
    const EString narrowPass(pass.GetText());
    return PushResult(context, environment->MountArchive(path.GetText(), narrowPass.GetText()) == kAxoSuccess ? 0 : 1);
}

// Times below 1000 are a single wait; zero and negative ones answer 0 at once.
AxoError Sleep(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    int32_t ms = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&ms, arguments, 0, 0)) return e;
    if (ms >= 1000) {
        // In steps of at most 100 ms, so that a stop from another thread
        // ends the sleep soon.
        uint32_t start = plat::TickCount();
        for (;;) {
            // Unsigned subtraction survives a wrap of the tick counter: start 0xFFFFFFF0 and now
            // 0x10 give 32.
            uint32_t passed = plat::TickCount() - start;
            if (context->GetState() == ZvmContext::kStopped || passed >= uint32_t(ms)) break;
            // The test above guarantees that passed is below ms, so the remainder cannot
            // underflow. For 1050 with 1000 passed it waits 50.
            context->Wait(nullptr, std::min<uint32_t>(uint32_t(ms) - passed, 100), 1);
        }
    } else if (ms > 0) {
        context->Wait(nullptr, static_cast<uint32_t>(ms), 1);
    }
    return PushResult(context, 0);
}

// Marks the context as stopped and still pushes a 0 as its result. A long Sleep in the same
// context sees the mark at its next pass.
AxoError Exit(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 0, 0)) return e;
    context->SetState(ZvmContext::kStopped);
    return PushResult(context, 0);
}

}  // namespace

// An entry carries no name, so its position identifies it, and moving one changes what an index
// reaches. A list shorter than the count would still compile and leave null pointers at the end.
const ZvmSystemFunction kZvmBuiltInFunctions[kZvmBuiltInFunctionCount] = {
    &GetSystemPerformance, &SetSystemPerformance, &GetCurrentTime,
    &GetLocalTime,         &GetMemoryStatus,      &AddModule,
    &OpenToAddArchiveFile, &Sleep,                &Exit,
};

bool zvmGetSmoothGlyphs() {
    return g_smoothGlyphs.load();
}

void zvmSetSmoothGlyphs(bool on) {
    g_smoothGlyphs.store(on);
}

uint64_t ZvmContext::UpdateElapsedTime() {
    uint32_t now = plat::TickCount();
    // Adds the ticks since the last update to a 64-bit total. The 32-bit difference stays right
    // over one wrap of the counter, for example 512 from 0xFFFFFF00 to 0x100, so updates must come
    // less than 2^32 ticks apart.
    m_elapsed += static_cast<uint32_t>(now - m_lastTick);
    m_lastTick = now;
    return m_elapsed;
}
