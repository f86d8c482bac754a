// Helpers of the Sprite member tests: calls through the binding table,
// argument objects, small animations and a Window lock that counts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "graphics/image/UvoAnimation.h"
#include "script/bind/ZvmSpriteMembers.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmStructure.h"
#include "script/runtime/tests/RuntimeTestSupport.h"
#include "sprite/ESpriteFeatures.h"

namespace sprite_members_test {

// The ordinal of a member name, -1 when there is none.
inline int32_t Ordinal(const char16_t* name) {
    for (int32_t i = 0; ZvmSprite::kMemberNames[i]; i++) {
        if (std::u16string(ZvmSprite::kMemberNames[i]) == name) return i;
    }
    return -1;
}

// Calls a member through the table, with the sprite in slot 0 and the
// arguments (deleted after the call) after it.
class SpriteCall {
public:
    ~SpriteCall() { Clear(); }

    AxoError operator()(ZvmSprite* self, const char16_t* name,
                        std::initializer_list<ZvmObject*> arguments = {}) {
        Clear();
        result.reset();
        args.SetAt(0, static_cast<ZvmObject*>(self));
        for (ZvmObject* a : arguments) args.SetAt(args.GetLength(), a);
        const int32_t ordinal = Ordinal(name);
        EXPECT_GE(ordinal, 0) << "no member of that name";
        depthBefore = context.GetObjectStack().GetLength();
        AxoError e = zvmCallSpriteHandler(self, ordinal, &context, &args);
        pushed = context.GetObjectStack().GetLength() - depthBefore;
        if (pushed > 0) result.reset(context.PopObject());
        return e;
    }

    int64_t Integer() const {
        EXPECT_TRUE(result && result->GetTypeCode() == kZvmTypeInteger);
        return result && result->GetTypeCode() == kZvmTypeInteger
                   ? static_cast<ZvmInteger*>(result.get())->GetValue()
                   : -12345;
    }
    double Real() const {
        EXPECT_TRUE(result && result->GetTypeCode() == kZvmTypeReal);
        return result && result->GetTypeCode() == kZvmTypeReal
                   ? static_cast<ZvmReal*>(result.get())->GetValue()
                   : -12345.0;
    }
    std::u16string Text() const {
        EXPECT_TRUE(result && result->GetTypeCode() == kZvmTypeString);
        if (!result || result->GetTypeCode() != kZvmTypeString) return u"<not a String>";
        const ZvmSourceStream& t = static_cast<ZvmString*>(result.get())->GetText();
        return std::u16string(t.GetText(), t.GetLength());
    }
    ZvmStructure* Structure() const { return CheckedCast<ZvmStructure>(result.get()); }
    // A Structure result's Integer member.
    int64_t Member(const char16_t* name) const {
        ZvmStructure* s = Structure();
        EXPECT_NE(s, nullptr);
        return s ? s->GetIntegerElement(name, -12345) : -12345;
    }

    ZvmContext context;
    EPtrArray args;
    std::unique_ptr<ZvmObject> result;
    uint32_t depthBefore = 0;
    uint32_t pushed = 0;

private:
    void Clear() {
        for (uint32_t i = 1; i < args.GetLength(); i++)
            delete static_cast<ZvmObject*>(args.GetAt(i));
        args.RemoveAll();
    }
};

inline ZvmInteger* Int(int64_t v) {
    return new ZvmInteger(v, kZvmMaskAll);
}
inline ZvmReal* Real(double v) {
    return new ZvmReal(v);
}
inline ZvmString* Text(const char16_t* s) {
    auto* t = new ZvmString;
    t->SetText(EWideString(s));
    return t;
}
// A Reference to an object the test keeps.
inline ZvmReference* Ref(ZvmObject* target) {
    auto* r = new ZvmReference;
    r->SetReference(target, nullptr);
    return r;
}
inline ZvmStructure* Struct(const char16_t* type) {
    auto* s = new ZvmStructure;
    s->SetStructureTypeName(type);
    return s;
}
inline ZvmStructure* Point(int32_t x, int32_t y, const char16_t* type = u"Point") {
    ZvmStructure* p = Struct(type);
    p->SetIntegerElement(u"x", x);
    p->SetIntegerElement(u"y", y);
    return p;
}
inline ZvmStructure* Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
    ZvmStructure* s = Struct(u"Rect");
    s->SetIntegerElement(u"left", l);
    s->SetIntegerElement(u"top", t);
    s->SetIntegerElement(u"right", r);
    s->SetIntegerElement(u"bottom", b);
    return s;
}
inline ZvmArray* Array(std::initializer_list<ZvmObject*> elements) {
    auto* a = new ZvmArray;
    for (ZvmObject* e : elements) a->Append(e);
    return a;
}

// An animation of `count` RGBA images of w x h, image i filled with
// 0xFF000000 + i; one frame per image over 100 ms each, frame 0 shown.
inline UvoAnimation* MakeAnimation(uint32_t count, int32_t w, int32_t h) {
    auto* a = new UvoAnimation;
    for (uint32_t i = 0; i < count; i++) {
        UvoImageBuffer* b = uvoCreateImageBuffer(kUvoFormatRGBA, w, h, 32, 0);
        uvoFillImage(b, 0xFF000000u + i);
        a->AddImage(b);
        a->frameTable.InsertAt(i, reinterpret_cast<void*>(uintptr_t{i}));
    }
    a->totalTime = 100 * count;
    a->SetCurrentFrame(0);
    return a;
}

// A script Window's lock that counts its holds.
class CountingWindow : public ZvmWindowLock {
public:
    int32_t LockSpriteTree(uint32_t) override {
        ++treeHolds;
        ++treeHeld;
        return 0;
    }
    void UnlockSpriteTree() override { --treeHeld; }
    void Lock() override {
        ++memberHolds;
        ++memberHeld;
    }
    void Unlock() override { --memberHeld; }
    int treeHolds = 0, treeHeld = 0, memberHolds = 0, memberHeld = 0;
};

// Restores the sprite feature word a test changes.
struct FeatureWord {
    FeatureWord() : saved(GetSpriteFeatures()) {}
    ~FeatureWord() { SetSpriteFeatures(saved); }
    uint32_t saved;
};

// The record table entry of a path, or null.
inline ZvmHash* ControlRecord(ZvmSprite& sprite, const char16_t* path) {
    return CheckedCast<ZvmHash>(sprite.GetControlStates().GetNamedElement(path));
}

}  // namespace sprite_members_test
