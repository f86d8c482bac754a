// The Sprite's tree and widget members: parent, children and priorities,
// and the widgets below it named by id paths.
#include <string>

#include "base/text/EDescription.h"
#include "base/text/EDescriptionStream.h"
#include "graphics/image/UvoAnimation.h"
#include "script/bind/ZvmResourceManager.h"
#include "script/bind/ZvmSpriteMembers.h"
#include "script/bind/ZvmSpriteMembersSupport.h"
#include "script/runtime/ZvmString.h"
#include "sprite/EButtonSprite.h"

using namespace zvm_sprite_members;

namespace {

// The Sprite argument of AddSprite and DetachSprite.
ZvmSprite* SpriteArgument(const ZvmArguments* arguments, int32_t index) {
    // Gives null for anything that is not a Sprite; both callers turn that into the type mismatch
    // error.
    return CheckedCast<ZvmSprite>(ZvmContext::ConvertArgument(arguments, index, u"Sprite"));
}

// True when `sprite` is `node` or one of its ancestors.
bool IsSelfOrAncestor(const ESprite* sprite, const ESprite* node) {
    // The walk begins at the node itself, so a sprite counts as its own ancestor. With A above B
    // above C, asking about A from C visits C, B and A and answers true.
    for (const ESprite* s = node; s; s = s->GetParent()) {
        if (s == sprite) return true;
    }
    return false;
}

// A getter of the path's target with 0 (or `none`) without one: count
// 0 or 1 (the path), under W.
template <class Get>
AxoError PathGetter(ZvmSprite* self, ZvmContext* context, ZvmArguments* arguments, Get&& get) {
    // The count, the path and the answer are handled here, and the callback just reads the value.
    // Argument errors return before the lock is taken.
    if (AxoError e = CheckCount(arguments, 0, 1)) return e;
    EWideString path;
    if (AxoError e = ReadPath(&path, arguments, 1)) return e;
    int32_t value = 0;
    {
        WindowLock lock;
        // The callback runs even when the path finds nothing, so it has to cope with a null
        // target.
        value = get(self->FindSpriteByID(path.GetText(), true));
    }
    return PushSigned(context, value);
}

// A setter (value, path = empty) of the path's target, under W.
template <class Set>
AxoError PathSetter(ZvmSprite* self, ZvmContext* context, ZvmArguments* arguments, Set&& set) {
    // The value comes first and the path second, the reverse of PathText. Nothing is entered in
    // the control-state table here, so a setter that needs a record cannot use this helper.
    if (AxoError e = CheckCount(arguments, 1, 2)) return e;
    int32_t value = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&value, arguments, 1, 0)) return e;
    EWideString path;
    if (AxoError e = ReadPath(&path, arguments, 2)) return e;
    {
        WindowLock lock;
        // Unlike in PathGetter, the callback is skipped without a target. The script cannot tell,
        // because the answer is 0 either way.
        if (ESpriteInterface* target = self->FindSpriteByID(path.GetText(), true)) {
            set(target, value);
        }
    }
    return zvmPushInteger(context, 0);
}

// A member (path, text) that hands the text to the target and records it.
template <class Set>
AxoError PathText(ZvmSprite* self, ZvmContext* context, ZvmArguments* arguments,
                  const WChar* property, Set&& set) {
    // Both arguments are required, so a script that means no particular widget must still pass a
    // path.
    if (AxoError e = CheckCount(arguments, 2)) return e;
    EWideString path, text;
    if (AxoError e = ReadPath(&path, arguments, 1)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&text, arguments, 2, nullptr)) return e;
    {
        WindowLock lock;
        if (ESpriteInterface* target = self->FindSpriteByID(path.GetText(), true)) {
            set(target, text.GetText());
            // Recorded after the target has taken the text, and under the same lock, so a path
            // that finds nothing leaves no entry.
            RecordControlState(self, path, property, text.GetText());
        }
    }
    return zvmPushInteger(context, 0);
}

// A member (path = empty) that calls an operation of the sprite part with
// the target (null when none).
template <class Call>
AxoError PathCall(ZvmSprite* self, ZvmContext* context, ZvmArguments* arguments, bool emptyIsNone,
                  Call&& call) {
    // Unlike PathSetter, this calls the operation on the sprite's own part and passes the target
    // along, so the callback gets two sprites.
    if (AxoError e = CheckCount(arguments, 0, 1)) return e;
    EWideString path;
    if (AxoError e = ReadPath(&path, arguments, 1)) return e;
    {
        WindowLock lock;
        // With emptyIsNone an empty path means no target and skips the search; without it the
        // empty path is looked up like any other.
        ESpriteInterface* target =
            emptyIsNone && IsEmpty(path) ? nullptr : self->FindSpriteByID(path.GetText(), true);
        // Called even with a null target, so an unknown path has the same effect as naming none.
        call(self->GetSpritePart(), target);
    }
    return zvmPushInteger(context, 0);
}

// Callers pass the search result on untested and rely on null for a missing target as well as for
// a widget that is no button.
EButtonSprite* AsButton(ESpriteInterface* target) {
    return CheckedCast<EButtonSprite>(static_cast<ESprite*>(target));
}

}  // namespace

// Answers a reference object in any case. It refers to nothing when the sprite has no parent or
// the parent is not a script Sprite.
AxoError ZvmSprite::Handler_GetParent(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    auto* parent = CheckedCast<ZvmSprite>(GetSpritePart()->GetParent());
    auto* reference = new ZvmReference;
    reference->SetReference(parent, context);
    return zvmPushResult(context, reference);
}

// Reads under the sprite-tree lock, waiting without limit, where most getters here take the
// Window's lock. That is why it does not go through PathGetter.
AxoError ZvmSprite::Handler_GetTransparency(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0, 1)) return e;
    EWideString path;
    if (AxoError e = ReadPath(&path, arguments, 1)) return e;
    // Stays 0 when the path finds nothing, which a script cannot tell from a real transparency of
    // 0.
    uint32_t transparency = 0;
    {
        TreeHold hold;
        if (ESpriteInterface* target = FindSpriteByID(path.GetText(), true)) {
            transparency = target->GetTransparency();
        }
    }
    return PushUnsigned(context, transparency);
}

// Written out instead of using PathSetter because the change also has to be recorded.
AxoError ZvmSprite::Handler_SetTransparency(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1, 2)) return e;
    int32_t transparency = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&transparency, arguments, 1, 0)) return e;
    EWideString path;
    if (AxoError e = ReadPath(&path, arguments, 2)) return e;
    {
        WindowLock lock;
        if (ESpriteInterface* target = FindSpriteByID(path.GetText(), true)) {
            target->SetTransparency(static_cast<uint32_t>(transparency));
            // The table is keyed by path, so a change made with an empty path is applied but not
            // recorded.
            if (!IsEmpty(path)) RecordControlState(this, path, u"transparency", transparency);
        }
    }
    return zvmPushInteger(context, 0);
}

// Without a target the answer is 0, the same as for a sprite whose priority is 0.
AxoError ZvmSprite::Handler_GetPriority(ZvmContext* context, ZvmArguments* arguments) {
    return PathGetter(this, context, arguments,
                      [](ESpriteInterface* t) { return t ? t->GetPriority() : 0; });
}

// The new priority goes straight to the target and is not noted in the control-state table.
AxoError ZvmSprite::Handler_ChangePriority(ZvmContext* context, ZvmArguments* arguments) {
    return PathSetter(this, context, arguments,
                      [](ESpriteInterface* t, int32_t v) { t->SetPriority(v); });
}

// Puts a sprite below this one at the given priority, taking it away from its old parent first. A
// request that would close a loop changes nothing and still answers 0.
AxoError ZvmSprite::Handler_AddSprite(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2)) return e;
    int32_t priority = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&priority, arguments, 1, 0)) return e;
    ZvmSprite* child = SpriteArgument(arguments, 2);
    if (!child) return TypeMismatchText();
    {
        WindowLock lock;
        EAnimationSprite* part = child->GetSpritePart();
        // A sprite never goes below itself: that would close a loop in the tree.
        if (!IsSelfOrAncestor(part, GetSpritePart())) {
            // Detaching first keeps the part from hanging under two parents. If it is already a
            // child of this sprite, it is taken out and put back with the new priority.
            if (auto* old = CheckedCast<ESpriteServer>(part->GetParent())) {
                // The tree lock is added to the Window's lock only if the old parent is a script
                // Sprite; for another kind of parent the hold takes nothing.
                TreeHold hold(CheckedCast<ZvmSprite>(static_cast<ESprite*>(old)) != nullptr);
                // Has to run before the detach, while the part still has its place under the old
                // parent.
                part->UpdateRect(nullptr);
                old->DetachSprite(part);
            }
            AddSprite(priority, part);
        }
    }
    return zvmPushInteger(context, 0);
}

// Whether the child really hangs below this sprite is not tested here; the part's DetachSprite is
// called in either case.
AxoError ZvmSprite::Handler_DetachSprite(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1)) return e;
    ZvmSprite* child = SpriteArgument(arguments, 1);
    if (!child) return TypeMismatchText();
    {
        WindowLock lock;
        GetSpritePart()->DetachSprite(child->GetSpritePart());
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmSprite::Handler_DetachAllSprite(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    {
        WindowLock lock;
        // The native children are deleted, whereas the remaining ones are just detached below. The
        // deletion comes first, while the child list is still complete.
        DeleteNativeChildren();
        // Emptied together with the children, so that the sprite no longer names a page.
        m_pageID = EWideString();
        GetSpritePart()->DetachAllSprite();
    }
    return zvmPushInteger(context, 0);
}

// The name is handed over within one expression, so a string returned by value would still live
// until PushText is done.
AxoError ZvmSprite::Handler_GetSpriteID(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    return PushText(context, GetName().c_str());
}

// GetSpriteID answers this name, and GetFocus builds its paths from names of the same kind.
AxoError ZvmSprite::Handler_SetSpriteID(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1)) return e;
    EWideString name;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
    {
        WindowLock lock;
        SetName(name.GetText());
    }
    return zvmPushInteger(context, 0);
}

// Any value other than 0 enables the target.
AxoError ZvmSprite::Handler_Enable(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1, 2)) return e;
    int32_t enable = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&enable, arguments, 1, 0)) return e;
    EWideString path;
    if (AxoError e = ReadPath(&path, arguments, 2)) return e;
    {
        WindowLock lock;
        if (ESpriteInterface* target = FindSpriteByID(path.GetText(), true)) {
            target->Enable(enable != 0);
            // The flag is reduced to 0 or 1 for the table, so a script's 5 is recorded as 1.
            if (!IsEmpty(path)) RecordControlState(this, path, u"enabled", enable != 0 ? 1 : 0);
        }
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmSprite::Handler_IsEnabled(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0, 1)) return e;
    EWideString path;
    if (AxoError e = ReadPath(&path, arguments, 1)) return e;
    ESpriteInterface* target = FindSpriteByID(path.GetText(), true);
    // A path that finds nothing answers the same as a disabled widget.
    return PushTruth(context, target && target->IsEnabled());
}

AxoError ZvmSprite::Handler_GetSpriteText(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0, 1)) return e;
    EWideString path;
    if (AxoError e = ReadPath(&path, arguments, 1)) return e;
    // The text is taken into a local string under the lock, so the result can be pushed after the
    // lock is gone.
    std::u16string text;
    {
        WindowLock lock;
        if (ESpriteInterface* target = FindSpriteByID(path.GetText(), true)) {
            text = target->GetSpriteText();
        }
    }
    return PushText(context, text.c_str());
}

// PathText does the search and the recording; the callback just passes the text on, and u"text" is
// the name of the table entry.
AxoError ZvmSprite::Handler_SetSpriteText(ZvmContext* context, ZvmArguments* arguments) {
    return PathText(this, context, arguments, u"text",
                    [](ESpriteInterface* t, const WChar* s) { t->SetSpriteText(s); });
}

AxoError ZvmSprite::Handler_SetSpriteFontFace(ZvmContext* context, ZvmArguments* arguments) {
    return PathText(this, context, arguments, u"font",
                    [](ESpriteInterface* t, const WChar* s) { t->SetSpriteFontFace(s); });
}

// Gives a widget a picture from the page's resource manager. The id is looked up as an animation
// first and as a plain image second; without a manager or a fitting target nothing changes, and
// the answer is still 0.
AxoError ZvmSprite::Handler_SetSpriteImage(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2)) return e;
    EWideString path, id;
    if (AxoError e = ReadPath(&path, arguments, 1)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&id, arguments, 2, nullptr)) return e;
    bool changed = false;
    {
        WindowLock lock;
        auto* manager =
            CheckedCast<ZvmResourceManager>(ZvmObject::Dereference(&m_pageManagerReference));
        // Only an animation sprite can take either kind of picture, so another kind of widget
        // counts as no target.
        auto* target = CheckedCast<EAnimationSprite>(
            static_cast<ESprite*>(FindSpriteByID(path.GetText(), true)));
        if (manager && target) {
            EFormResourceManager& form = *manager;
            if (auto* anim = CheckedCast<UvoAnimation>(form.GetResource(id.GetText()))) {
                // Called before the new animation is attached, while the widget still has its old
                // extent.
                target->UpdateRect(nullptr);
                target->AttachAnimation(anim);
            } else {
                // An animation shown before would bring its frames back at
                // the next time step: it goes first.
                target->UpdateRect(nullptr);
                target->AttachAnimation(nullptr);
                // A local view for GetImageResource to fill. It exists only inside this branch, so
                // its address must not be kept beyond it.
                UvoImageBuffer view{};
                // With no image this only brings the rectangles up to date.
                target->EImageSprite::Duplicate(form.GetImageResource(id.GetText(), &view),
                                                nullptr);
            }
            // Also set when the id names no image at all, so the request is recorded in that case
            // too.
            changed = true;
        }
        if (changed) RecordControlState(this, path, u"image", id.GetText());
    }
    return zvmPushInteger(context, 0);
}

// Tests a point against this sprite or a named one, and answers 1 or 0. A name that finds nothing
// is no hit.
AxoError ZvmSprite::Handler_IsHitSprite(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2, 3)) return e;
    int32_t x = 0, y = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&x, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&y, arguments, 2, 0)) return e;
    EWideString name;
    if (AxoError e = ReadPath(&name, arguments, 3)) return e;
    bool hit = false;
    {
        WindowLock lock;
        if (ESpriteInterface* s = FindSpriteByID(name.GetText(), false)) {
            UvoPoint p{x, y};
            // With a name, the point is first converted into this sprite's image coordinates; with
            // an empty name it is used as given.
            if (!IsEmpty(name)) ScreenToImage(&p, x, y);
            // Just the low byte of the result counts: 1 or 257 is a hit, while 256 is not.
            hit = (static_cast<uint8_t>(s->HitTest(p.x, p.y)) != 0);
        }
    }
    return zvmPushInteger(context, hit ? 1 : 0);
}

AxoError ZvmSprite::Handler_GetSpriteAtPoint(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2)) return e;
    int32_t x = 0, y = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&x, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&y, arguments, 2, 0)) return e;
    std::u16string name;
    {
        WindowLock lock;
        UvoPoint p{x, y};
        // Converted in every case here, whereas IsHitSprite leaves the point alone for an empty
        // name.
        ScreenToImage(&p, x, y);
        // An empty answer can mean either that no sprite was found or that the one found has no
        // name.
        if (ESpriteInterface* c = GetSpriteAtPoint(p.x, p.y, nullptr, false)) name = c->GetName();
    }
    return PushText(context, name.c_str());
}

// Follows the focus links down from this sprite and joins the names found into a path, outermost
// first. Without a focus the path is empty.
AxoError ZvmSprite::Handler_GetFocus(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    std::u16string path;
    {
        WindowLock lock;
        // Bounded by the tree's depth; a loop of focus links ends the walk.
        uint32_t steps = 0;
        for (ESpriteInterface* p = GetSpritePart()->GetFocus(); p && steps < 4096;
             p = p->GetFocus(), steps++) {
            // An unnamed sprite adds nothing to the path, but the walk goes on through it and it
            // counts as a step.
            if (p->GetName().empty()) continue;
            // The separator goes in before each name but the first, so "page" followed by "ok"
            // becomes "page\ok" with none at either end.
            if (!path.empty()) path += u'\\';
            path += p->GetName();
        }
    }
    return PushText(context, path.c_str());
}

// An empty path goes through the lookup here, unlike in SetCapture. If a path finds nothing, the
// part's SetFocus receives null.
AxoError ZvmSprite::Handler_SetFocus(ZvmContext* context, ZvmArguments* arguments) {
    return PathCall(this, context, arguments, false,
                    [](ESpriteInterface* self, ESpriteInterface* t) { self->SetFocus(t); });
}

// Takes its target by the same rule as SetFocus, so null reaches KillFocus if the path finds
// nothing.
AxoError ZvmSprite::Handler_KillFocus(ZvmContext* context, ZvmArguments* arguments) {
    return PathCall(this, context, arguments, false,
                    [](ESpriteInterface* self, ESpriteInterface* t) { self->KillFocus(t); });
}

AxoError ZvmSprite::Handler_MoveFocus(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0, 1)) return e;
    // Without an argument the focus moves forward; an explicit 0 asks for the other direction.
    int32_t forward = 1;
    if (AxoError e = ZvmContext::GetIntegerArgument(&forward, arguments, 1, 1)) return e;
    {
        WindowLock lock;
        MoveFocus(forward != 0);
    }
    return zvmPushInteger(context, 0);
}

// An empty or missing path skips the lookup and passes null to the part, so no widget is named.
AxoError ZvmSprite::Handler_SetCapture(ZvmContext* context, ZvmArguments* arguments) {
    return PathCall(this, context, arguments, true,
                    [](ESpriteInterface* self, ESpriteInterface* t) { self->SetCapture(t); });
}

// Must treat the empty path as SetCapture does, or a capture set without a path would be released
// for a different target.
AxoError ZvmSprite::Handler_ReleaseCapture(ZvmContext* context, ZvmArguments* arguments) {
    return PathCall(this, context, arguments, true,
                    [](ESpriteInterface* self, ESpriteInterface* t) { self->ReleaseCapture(t); });
}

// The target is tested in the callback because PathGetter also calls it with null.
AxoError ZvmSprite::Handler_GetVertScrollPos(ZvmContext* context, ZvmArguments* arguments) {
    return PathGetter(this, context, arguments,
                      [](ESpriteInterface* t) { return t ? t->GetVertScrollPos() : 0; });
}

// Takes the position first and the path second. The value is passed on as it is, so any limit
// against the range is up to the target.
AxoError ZvmSprite::Handler_SetVertScrollPos(ZvmContext* context, ZvmArguments* arguments) {
    return PathSetter(this, context, arguments,
                      [](ESpriteInterface* t, int32_t v) { t->SetVertScrollPos(v); });
}

AxoError ZvmSprite::Handler_GetVertScrollRange(ZvmContext* context, ZvmArguments* arguments) {
    return PathGetter(this, context, arguments,
                      [](ESpriteInterface* t) { return t ? t->GetVertScrollRange() : 0; });
}

// The range is set apart from the position: this call does not touch the position itself.
AxoError ZvmSprite::Handler_SetVertScrollRange(ZvmContext* context, ZvmArguments* arguments) {
    return PathSetter(this, context, arguments,
                      [](ESpriteInterface* t, int32_t v) { t->SetVertScrollRange(v); });
}

AxoError ZvmSprite::Handler_GetHorzScrollPos(ZvmContext* context, ZvmArguments* arguments) {
    return PathGetter(this, context, arguments,
                      [](ESpriteInterface* t) { return t ? t->GetHorzScrollPos() : 0; });
}

AxoError ZvmSprite::Handler_SetHorzScrollPos(ZvmContext* context, ZvmArguments* arguments) {
    return PathSetter(this, context, arguments,
                      [](ESpriteInterface* t, int32_t v) { t->SetHorzScrollPos(v); });
}

// A missing target reads as a range of 0, just like a widget with nothing to scroll.
AxoError ZvmSprite::Handler_GetHorzScrollRange(ZvmContext* context, ZvmArguments* arguments) {
    return PathGetter(this, context, arguments,
                      [](ESpriteInterface* t) { return t ? t->GetHorzScrollRange() : 0; });
}

AxoError ZvmSprite::Handler_SetHorzScrollRange(ZvmContext* context, ZvmArguments* arguments) {
    return PathSetter(this, context, arguments,
                      [](ESpriteInterface* t, int32_t v) { t->SetHorzScrollRange(v); });
}

// A path that leads to no widget, or to one that is no button, answers kZvmFalse like an unchecked
// button.
AxoError ZvmSprite::Handler_IsButtonChecked(ZvmContext* context, ZvmArguments* arguments) {
    return PathGetter(this, context, arguments, [](ESpriteInterface* t) {
        EButtonSprite* button = AsButton(t);
        return button && button->IsChecked() ? kZvmTrue : kZvmFalse;
    });
}

// The path comes first and the state second, the reverse of Enable, so PathSetter does not fit.
// The change is not entered in the control-state table.
AxoError ZvmSprite::Handler_CheckButton(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2)) return e;
    EWideString path;
    if (AxoError e = ReadPath(&path, arguments, 1)) return e;
    int32_t check = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&check, arguments, 2, 0)) return e;
    {
        WindowLock lock;
        // A widget of another kind is passed over without an error, and the answer is 0 all the
        // same.
        if (EButtonSprite* button = AsButton(FindSpriteByID(path.GetText(), true))) {
            button->CheckButton(check != 0);
        }
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmSprite::Handler_GetButtonViewStyle(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1)) return e;
    EWideString path;
    if (AxoError e = ReadPath(&path, arguments, 1)) return e;
    // -1 marks a missing target or one that is no button, which keeps it apart from a shown state
    // of 0.
    int32_t state = -1;
    {
        WindowLock lock;
        if (EButtonSprite* button = AsButton(FindSpriteByID(path.GetText(), true))) {
            state = button->GetShownState();
        }
    }
    return PushSigned(context, state);
}

// Turns the command text into a description by parsing it as XML, and hands that to the widget
// named by the path. Without a target the text is not parsed at all.
AxoError ZvmSprite::Handler_SendCommand(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2, 3)) return e;
    EWideString path, command;
    if (AxoError e = ReadPath(&path, arguments, 1)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&command, arguments, 2, nullptr)) return e;
    auto* reply = CheckedCast<ZvmString>(ZvmContext::ConvertArgument(arguments, 3, u"String"));
    {
        WindowLock lock;
        if (ESpriteInterface* target = FindSpriteByID(path.GetText(), true)) {
            EDescription description;
            EDescriptionStream stream{command};
            description.ParseXML(stream, 0);
            EWideString answer;
            target->SendCommand(&description, 0);
            if (reply) reply->SetText(answer);
            // The table gets the command as the script wrote it, not the parsed description.
            RecordControlState(this, path, u"command", command.GetText());
        }
    }
    return zvmPushInteger(context, 0);
}
