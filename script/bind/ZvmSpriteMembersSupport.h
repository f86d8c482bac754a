// What the Sprite's member handlers share: argument counts, locks, structure
// readers, results and the control-state records. Internal to the handlers.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/EString.h"
#include "script/bind/ZvmSprite.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmStructure.h"
#include "script/runtime/ZvmValueSupport.h"

namespace zvm_sprite_members {

using Args = ZvmArguments;

// Script argument counts (the object slot not counted): from `minimum` to
// `maximum`, or exactly `minimum` when maximum is -1.
inline AxoError CheckCount(const Args* arguments, int32_t minimum, int32_t maximum = -1) {
    return ZvmContext::CheckArgumentCount(arguments, minimum + 1, maximum < 0 ? 0 : maximum + 1);
}

// The re-entrant sprite-tree lock of the first script Window for a scope;
// nothing without a Window.
class WindowLock {
public:
    explicit WindowLock(bool take = true) : held_(take && zvmLockScriptWindow()) {}
    ~WindowLock() {
        if (held_) zvmUnlockScriptWindow();
    }
    WindowLock(const WindowLock&) = delete;
    WindowLock& operator=(const WindowLock&) = delete;

private:
    bool held_;
};

// zvmLockSpriteTree without a time limit for a scope.
class TreeHold {
public:
    explicit TreeHold(bool take = true) : held_(take && zvmLockSpriteTree(kZvmInfinite) == 0) {}
    ~TreeHold() {
        if (held_) zvmUnlockSpriteTree();
    }
    TreeHold(const TreeHold&) = delete;
    TreeHold& operator=(const TreeHold&) = delete;

private:
    bool held_;
};

// A member without arguments that does its work under W and answers 0.
template <class Work>
AxoError LockedWork(ZvmContext* context, const Args* arguments, Work&& work) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    {
        WindowLock lock;
        work();
    }
    return zvmPushInteger(context, 0);
}

// A member of one integer argument that does its work under W and answers 0.
template <class Work>
AxoError LockedIntegerWork(ZvmContext* context, const Args* arguments, Work&& work) {
    if (AxoError e = CheckCount(arguments, 1)) return e;
    int32_t value = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&value, arguments, 1, 0)) return e;
    {
        WindowLock lock;
        work(value);
    }
    return zvmPushInteger(context, 0);
}

// Results.
inline AxoError PushSigned(ZvmContext* context, int32_t value) {
    return zvmPushInteger(context, value);
}
inline AxoError PushUnsigned(ZvmContext* context, uint32_t value) {
    return zvmPushInteger(context, int64_t(value));
}
inline AxoError PushTruth(ZvmContext* context, bool value) {
    return zvmPushInteger(context, value ? kZvmTrue : kZvmFalse);
}
inline AxoError PushText(ZvmContext* context, const WChar* text) {
    return zvmPushString(context, EWideString(text ? text : u""));
}
inline void AddInteger(ZvmStructure* s, const WChar* name, int64_t value) {
    s->AddMember(name, new ZvmInteger(value, kZvmMaskAll));
}
inline ZvmStructure* NewStructure(const WChar* typeName) {
    auto* s = new ZvmStructure;
    s->SetStructureTypeName(typeName);
    return s;
}

// Structure arguments. Lenient: whatever answers the structure name as a
// Hash. Strict: a Structure whose own type name is exactly that name.
inline ZvmHash* LenientArgument(const Args* arguments, int32_t index, const WChar* name) {
    return CheckedCast<ZvmHash>(ZvmContext::ConvertArgument(arguments, index, name));
}
inline ZvmStructure* StrictArgument(const Args* arguments, int32_t index, const WChar* name) {
    auto* s = CheckedCast<ZvmStructure>(ZvmContext::ConvertArgument(arguments, index, name));
    return s && s->GetStructureTypeName() == EWideString(name) ? s : nullptr;
}
// A member that is itself a Hash or Structure, or null.
inline ZvmHash* SubHash(const ZvmHash* hash, const WChar* name) {
    return hash ? CheckedCast<ZvmHash>(hash->GetNamedElement(name)) : nullptr;
}

// A Rect's four members with one default each.
inline UvoRect ReadRect(const ZvmHash* rect, int32_t left, int32_t top, int32_t right,
                        int32_t bottom) {
    return {rect->GetIntegerElement(u"left", left), rect->GetIntegerElement(u"top", top),
            rect->GetIntegerElement(u"right", right), rect->GetIntegerElement(u"bottom", bottom)};
}

// Reads an id path argument (missing: empty).
inline AxoError ReadPath(EWideString* path, const Args* arguments, int32_t index) {
    return ZvmContext::GetStringArgument(path, arguments, index, nullptr);
}
inline bool IsEmpty(const EWideString& text) {
    return !text.GetText() || !*text.GetText();
}

// Records a property of the descendant named by `path` in the sprite's
// control-state table.
void RecordControlState(ZvmSprite* sprite, const EWideString& path, const WChar* property,
                        int32_t value);
void RecordControlState(ZvmSprite* sprite, const EWideString& path, const WChar* property,
                        const WChar* text);

// The error texts of the members.
AxoError TypeMismatchText();
AxoError NoResourceText();

// The render context drawing into the sprite's own buffer, set up for it
// (destination, Z buffer, viewer position) for the scope; null when there is
// none to be had.
class OwnBufferTarget {
public:
    explicit OwnBufferTarget(ZvmSprite* sprite);
    ~OwnBufferTarget();
    OwnBufferTarget(const OwnBufferTarget&) = delete;
    OwnBufferTarget& operator=(const OwnBufferTarget&) = delete;
    E3DRenderContext* Get() const { return context_; }

private:
    E3DRenderContext* context_ = nullptr;
    bool made_ = false;
};

// True when the sprite's image part owns the record it shows.
bool HasOwnBuffer(ZvmSprite* sprite);

}  // namespace zvm_sprite_members
