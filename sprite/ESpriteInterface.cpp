/*
 * Routes input, focus, mouse capture, timer ticks and lookups by name through a tree of sprites.
 * Mouse calls convert the point to image space, pick the capture child or the front child hit, and
 * recurse into it, while commands, cursor and sound requests climb to the parent. Focus and
 * capture are stored as one link per level, so a path is followed from slot to slot. Changes of
 * the child list must pass through the overrides here, which clear the slots of a leaving child,
 * keep the name index sorted and invalidate the cached child slots that ProcessTime and OnTimer
 * read.
 */
#include "sprite/ESpriteInterface.h"

#include <algorithm>
#include <cstring>

#include "base/text/EDescription.h"
#include "sprite/EButtonSprite.h"

namespace {

enum Button { kLDown, kLUp, kLDbl, kRDown, kRUp, kRDbl };

bool Bit(const EDescription* e, const char16_t* name, const char16_t* def) {
    return e->GetAttrString(name, def) == EWideString(u"true");
}

// Whether a sprite's time step is one of its own rather than the empty one
// of ESprite. g++ resolves the virtual call of a bound member pointer for us;
// with other compilers every step counts as its own, and all are called.
bool HasOwnTimeStep(ESprite* sprite) {
#if defined(__GNUC__) && !defined(__clang__)
    using TimeStep = int32_t (*)(ESprite*, uint32_t);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
    // Binding the member pointer to the object yields the function a virtual call would reach; an
    // address other than ESprite's own means that a derived class overrides the step. Interfaces
    // therefore count as timed, since ESpriteInterface overrides it.
    return (TimeStep)(sprite->*(&ESprite::ProcessTime)) != (TimeStep)(&ESprite::ProcessTime);
#pragma GCC diagnostic pop
#else
    (void)sprite;
    return true;
#endif
}

}  // namespace

ESpriteInterface::ESpriteInterface() = default;

ESpriteInterface::~ESpriteInterface() {
    // The index never owns its sprites; the server deletes the children.
    m_names.clear();
    m_focus = m_hover = m_capture = nullptr;
}

ESpriteInterface* ESpriteInterface::AsInterface(ESprite* sprite) {
    return sprite ? CheckedCast<ESpriteInterface>(sprite) : nullptr;
}

ESpriteInterface* ESpriteInterface::ParentInterface() const {
    return AsInterface(m_parent);
}

UvoPoint ESpriteInterface::ToImage(int32_t x, int32_t y) const {
    // Preset with the input, so the point has a defined value even if the conversion writes
    // nothing.
    UvoPoint p{x, y};
    ScreenToImage(&p, x, y);
    return p;
}

void ESpriteInterface::Enable(bool on) {
    if (m_enabled && !on) KillFocus(nullptr);
    m_enabled = on;
}

// A point outside the image misses. Formats with neither of the two tested bits are solid
// throughout. With 0x4000000 the top byte decides, so 0x7F misses and 0x80 hits; with 0x2000000
// any pixel other than the key colour hits. A transparent pixel still counts as a hit when a
// visible child is hit there, so children show through the holes of their parent.
bool ESpriteInterface::HitTest(int32_t x, int32_t y) {
    if (!record || (m_flags & kHitTransparency)) return false;
    const UvoPoint p = ToImage(x, y);
    if (p.x < 0 || p.y < 0 || p.x >= record->width || p.y >= record->height) return false;
    const uint32_t format = record->format;
    bool hit = true;
    if ((format & 0x4000000) || (format & 0x2000000)) {
        if (record->bitsPerPixel != 32) return true;
        uint32_t px;
        std::memcpy(&px, record->pixels + static_cast<ptrdiff_t>(p.y) * record->stride + p.x * 4, 4);
        hit = (format & 0x4000000) ? (px >> 24) >= 0x80 : px != record->keyColor;
    }
    return hit || GetSpriteAtPoint(p.x, p.y, nullptr, false) != nullptr;
}

// Returns the first hit in list order. Passing the previous result as after resumes the search
// behind it; an after that is not a child starts again from the first slot.
ESpriteInterface* ESpriteInterface::GetSpriteAtPoint(int32_t x, int32_t y,
                                                     ESpriteInterface* after, bool enabledOnly) {
    size_t start = 0;
    if (after) {
        const int32_t i = FindSprite(after);
        if (i >= 0) start = static_cast<size_t>(i) + 1;
    }
    for (size_t i = start; i < m_children.size(); ++i) {
        ESpriteInterface* c = AsInterface(m_children[i].sprite);
        if (!c || !c->IsVisible() || (enabledOnly && !c->IsEnabled())) continue;
        if (c->HitTest(x, y)) return c;
    }
    return nullptr;
}

// A capture child gets the message wherever the point lies, and enabledOnly is not applied to it.
ESpriteInterface* ESpriteInterface::Target(const UvoPoint& p, bool enabledOnly) {
    return m_capture ? m_capture : GetSpriteAtPoint(p.x, p.y, nullptr, enabledOnly);
}

bool ESpriteInterface::OnMouseMove(uint32_t keys, int32_t x, int32_t y) {
    if (!IsEnabled()) return false;
    const UvoPoint p = ToImage(x, y);
    ESpriteInterface* t = Target(p, false);
    // The old child hears of the leave before the new one gets its move. Disabled children are
    // targets too, so they can become the hover child although their base handler returns at once.
    if (t != m_hover && m_hover) m_hover->OnMouseLeave(keys, p.x, p.y);
    if (t) t->OnMouseMove(keys, p.x, p.y);
    m_hover = t;
    return t != nullptr;
}

bool ESpriteInterface::OnMouseLeave(uint32_t keys, int32_t x, int32_t y) {
    if (!m_hover) return false;
    const UvoPoint p = ToImage(x, y);
    ESpriteInterface* h = m_hover;
    // Cleared before the call, so a nested leave finds no hover child and cannot send the message
    // twice.
    m_hover = nullptr;
    h->OnMouseLeave(keys, p.x, p.y);
    return true;
}

bool ESpriteInterface::OnSetCursor(int32_t x, int32_t y) {
    if (!IsEnabled()) return false;
    const UvoPoint p = ToImage(x, y);
    ESpriteInterface* t = Target(p, true);
    return t && t->OnSetCursor(p.x, p.y);
}

bool ESpriteInterface::OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) {
    if (!IsEnabled() || !m_wheelInput) return false;
    const UvoPoint p = ToImage(x, y);
    // Disabled children are included on purpose of the test below: a disabled sprite in front
    // swallows the wheel instead of letting it reach a sibling behind.
    ESpriteInterface* t = Target(p, false);
    if (!t || !t->IsEnabled() || !t->IsWheelInput()) return false;
    // Only the low word counts, read as signed: 0xFF88 becomes -120.
    return t->OnMouseWheel(keys, static_cast<int16_t>(delta & 0xFFFF), p.x, p.y);
}

// Sends the button message one level down; the child's own handler repeats this until an override
// handles it or no target is found. The focus check comes after delivery, so a child that took the
// focus in its handler is already m_focus and keeps it.
bool ESpriteInterface::RouteButton(int which, uint32_t keys, int32_t x, int32_t y) {
    if (!IsEnabled()) return false;
    const UvoPoint p = ToImage(x, y);
    ESpriteInterface* t = Target(p, true);
    bool r = false;
    if (t) {
        switch (which) {
        case kLDown: r = t->OnLButtonDown(keys, p.x, p.y); break;
        case kLUp: r = t->OnLButtonUp(keys, p.x, p.y); break;
        case kLDbl: r = t->OnLButtonDblClk(keys, p.x, p.y); break;
        case kRDown: r = t->OnRButtonDown(keys, p.x, p.y); break;
        case kRUp: r = t->OnRButtonUp(keys, p.x, p.y); break;
        default: r = t->OnRButtonDblClk(keys, p.x, p.y); break;
        }
    }
    // A press elsewhere clears the focus path at this level and above.
    if ((which == kLDown || which == kRDown) && m_focus && m_focus != t) SetFocus(nullptr);
    return r;
}

bool ESpriteInterface::OnLButtonDown(uint32_t k, int32_t x, int32_t y) { return RouteButton(kLDown, k, x, y); }
bool ESpriteInterface::OnLButtonUp(uint32_t k, int32_t x, int32_t y) { return RouteButton(kLUp, k, x, y); }
bool ESpriteInterface::OnLButtonDblClk(uint32_t k, int32_t x, int32_t y) { return RouteButton(kLDbl, k, x, y); }
bool ESpriteInterface::OnRButtonDown(uint32_t k, int32_t x, int32_t y) { return RouteButton(kRDown, k, x, y); }
bool ESpriteInterface::OnRButtonUp(uint32_t k, int32_t x, int32_t y) { return RouteButton(kRUp, k, x, y); }
bool ESpriteInterface::OnRButtonDblClk(uint32_t k, int32_t x, int32_t y) { return RouteButton(kRDbl, k, x, y); }

// Rebuilds the cache only after ChildListChanged. Entries have the same positions as m_children,
// and the two index lists hold ascending positions, so walking them keeps the front to back order.
const std::vector<ESpriteInterface::ChildSlot>& ESpriteInterface::ChildSlots() {
    if (!m_childSlotsValid) {
        m_childSlots.clear();
        m_timedSlots.clear();
        m_interfaceSlots.clear();
        m_childSlots.reserve(m_children.size());
        for (const ChildRecord& r : m_children) {
            const ChildSlot slot{AsInterface(r.sprite), r.sprite && HasOwnTimeStep(r.sprite)};
            const auto at = static_cast<uint32_t>(m_childSlots.size());
            if (slot.timed) m_timedSlots.push_back(at);
            if (slot.asInterface) m_interfaceSlots.push_back(at);
            m_childSlots.push_back(slot);
        }
        m_childSlotsValid = true;
    }
    return m_childSlots;
}

int32_t ESpriteInterface::ProcessTime(uint32_t elapsed) {
    // A child may detach or delete siblings: from then on each slot is read
    // afresh, as the list stands.
    ChildSlots();
    const uint32_t version = m_childListVersion;
    // The count is taken before the first step, so the fallback loop never goes past the old
    // length, nor past the new one if the list shrank. If slot 1 of 4 changes the list, the loop
    // goes on with slots 2 and 3 of the new list.
    const size_t n = m_children.size();
    size_t next = n;  // the first slot still to pass once the list changed
    for (size_t k = 0; k < m_timedSlots.size(); ++k) {
        const size_t at = m_timedSlots[k];
        m_children[at].sprite->ProcessTime(elapsed);
        if (version != m_childListVersion) {
            next = at + 1;
            break;
        }
    }
    for (size_t i = next; i < n && i < m_children.size(); ++i)
        if (ESprite* s = m_children[i].sprite) s->ProcessTime(elapsed);
    return 0;
}

bool ESpriteInterface::OnTimer(uint32_t id) {
    // Clearing kTimerTicks on a sprite stops the ticks for everything below it as well, since the
    // children are reached only from here.
    if (id != 1 || !(m_flags & kTimerTicks)) return false;
    // The class of each child is looked up once per change of the child
    // list, not at every tick. A child's tick may change the list; from then
    // on each slot is read afresh.
    const std::vector<ChildSlot>& known = ChildSlots();
    const uint32_t version = m_childListVersion;
    const size_t n = m_children.size();
    size_t next = n;  // the first slot still to pass once the list changed
    for (size_t k = 0; k < m_interfaceSlots.size(); ++k) {
        const size_t at = m_interfaceSlots[k];
        ESpriteInterface* c = known[at].asInterface;
        if (!(c->GetFlags() & kTimerTicks)) continue;
        c->OnTimer(1);
        // The check must come before the next read of known or m_interfaceSlots: a nested call may
        // have rebuilt them, or deleted the sprites they point to.
        if (version != m_childListVersion) {
            next = at + 1;
            break;
        }
    }
    for (size_t i = next; i < n && i < m_children.size(); ++i) {
        ESpriteInterface* c = AsInterface(m_children[i].sprite);
        if (c && (c->GetFlags() & kTimerTicks)) c->OnTimer(1);
    }
    return false;
}

// Follows the focus links downwards. Messages 0x100 to 0x108 need key input switched on both here
// and in the focused child; other messages pass without that test. With no focus child the result
// is false.
bool ESpriteInterface::OnWindowMessage(plat::WindowHandle window, uint32_t message,
                                       plat::WParam wParam, plat::LParam lParam) {
    if (!m_focus || !m_focus->IsEnabled()) return false;
    const bool key = message >= kFirstKeyMessage && message <= kLastKeyMessage;
    if (key && !(m_keyInput && m_focus->IsKeyInput())) return false;
    return m_focus->OnWindowMessage(window, message, wParam, lParam);
}

void ESpriteInterface::OnCommand(ESpriteInterface* sender, uint32_t notification,
                                 uint32_t parameter) {
    if (ESpriteInterface* p = ParentInterface()) p->OnCommand(sender, notification, parameter);
}

// A basic_flag element rewrites all three bits, with "false" as the default for each, whereas an
// input element passes the current setting as the default. Unknown tags are ignored.
int32_t ESpriteInterface::SendCommand(const EDescription* element, uint32_t) {
    if (!element) return 0;
    for (uint32_t i = 0; i < element->GetContentsCount(); ++i) {
        const EDescription* e = element->GetContentAt(static_cast<int32_t>(i));
        if (!e) continue;
        if (e->m_tag == EWideString(u"basic_flag")) {
            const struct {
                const char16_t* name;
                uint32_t bit;
            } bits[] = {{u"hit_transparency", kHitTransparency},
                        {u"modal_first", kModalFirst},
                        {u"modal_end", kModalEnd}};
            for (const auto& b : bits)
                m_flags = Bit(e, b.name, u"false") ? (m_flags | b.bit) : (m_flags & ~b.bit);
        } else if (e->m_tag == EWideString(u"input")) {
            m_keyInput = Bit(e, u"key", m_keyInput ? u"true" : u"false");
            m_wheelInput = Bit(e, u"wheel", m_wheelInput ? u"true" : u"false");
        }
    }
    return 0;
}

// A sprite that captures for itself passes itself: its own slot stays empty and the parent's slot
// names it. Starting with nothing captured, a button in a panel leaves the root pointing to the
// panel and the panel to the button, which is the path Target then follows.
void ESpriteInterface::SetCapture(ESpriteInterface* sprite) {
    if (m_capture) {
        ESpriteInterface* old = m_capture;
        m_capture = nullptr;
        old->CancelCapture();
    }
    if (sprite != this) m_capture = sprite;
    if (ESpriteInterface* p = ParentInterface()) p->SetCapture(this);
}

// Ignores a sprite that does not hold the capture here; null releases whatever is held. The
// request first climbs to the topmost interface, and from there CancelCapture clears the links
// downwards, so no level keeps a stale one.
void ESpriteInterface::ReleaseCapture(ESpriteInterface* sprite) {
    if (sprite && sprite != m_capture) return;
    if (ESpriteInterface* p = ParentInterface()) {
        p->ReleaseCapture(nullptr);
        return;
    }
    if (m_capture) {
        ESpriteInterface* old = m_capture;
        m_capture = nullptr;
        old->CancelCapture();
    }
}

void ESpriteInterface::CancelCapture() {
    ESpriteInterface* old = m_capture;
    m_capture = nullptr;
    if (old) old->CancelCapture();
}

void ESpriteInterface::OnSetFocus() {
    if (m_focus) m_focus->OnSetFocus();
}

void ESpriteInterface::OnKillFocus() {
    if (m_focus) m_focus->OnKillFocus();
}

// Climbs until an ancestor's override answers; 1 means that none did. PlaySound works the same
// way.
int32_t ESpriteInterface::SetCursor(const WChar* name) {
    ESpriteInterface* p = ParentInterface();
    return p ? p->SetCursor(name) : 1;
}

int32_t ESpriteInterface::PlaySound(const WChar* id, uint32_t parameter) {
    ESpriteInterface* p = ParentInterface();
    return p ? p->PlaySound(id, parameter) : 1;
}

// Applies this sprite's transform and then each ancestor's, stopping before the EWindowInterface,
// whose own transform is not applied. On 1 no such ancestor was found, yet the point has been
// changed all the same.
int32_t ESpriteInterface::LocalToWindow(UvoPoint* point) {
    *point = TransformPoint(point->x, point->y, GetDrawParam());
    for (ESpriteInterface* a = ParentInterface(); a; a = a->ParentInterface()) {
        if (a->IsKindOf("EWindowInterface")) return 0;
        *point = TransformPoint(point->x, point->y, a->GetDrawParam());
    }
    return 1;
}

// Must be called on the parent of the sprite to focus: passing the sprite itself counts as null
// and clears. The slot is changed before the callbacks, so they see the new state. Each ancestor
// is then pointed at the child on the path, or cleared when the target is null, so clearing at one
// level clears all interface levels above it.
void ESpriteInterface::SetFocus(ESpriteInterface* target) {
    if (target == this) target = nullptr;
    if (m_focus != target) {
        ESpriteInterface* old = m_focus;
        m_focus = target;
        if (old) old->OnKillFocus();
        if (target) target->OnSetFocus();
    }
    if (ESpriteInterface* p = ParentInterface()) p->SetFocus(target ? this : nullptr);
}

void ESpriteInterface::KillFocus(ESpriteInterface* sprite) {
    (sprite ? sprite : this)->SetFocus(nullptr);
}

// Gives 0 for a sprite that is not a child, the same as for the first one; callers that must tell
// them apart need FindSprite.
int32_t ESpriteInterface::FindChildIndex(const ESpriteInterface* child) const {
    const int32_t i = FindSprite(child);
    return i < 0 ? 0 : i;
}

// Moves the focus at the deepest level first and steps to a sibling only when that level reports
// false. False also comes back after wrapping: with three children and the last one focused,
// forward goes 3, wraps to 0, focuses child 0 and returns false, so the parent moves on to its
// next child, while at the top the wrapped focus stays.
bool ESpriteInterface::MoveFocus(bool forward) {
    const int32_t n = static_cast<int32_t>(m_children.size());
    int32_t index;
    if (m_focus && m_focus->IsEnabled() && m_focus->IsVisible()) {
        if (m_focus->MoveFocus(forward)) return true;
        // A child with both modal bits keeps the focus inside: its wrapped move counts as done.
        if ((m_focus->GetFlags() & kModal) == kModal) return true;
        index = FindChildIndex(m_focus);
    } else {
        // One step outside the list, so the first step lands on child 0 or n - 1 without counting
        // as a wrap.
        index = forward ? -1 : n;
    }
    bool wrapped = false;
    for (int32_t k = 0; k < n; ++k) {
        if (forward) {
            if (++index >= n) {
                index = 0;
                wrapped = true;
            }
        } else if (--index < 0) {
            index = n - 1;
            wrapped = true;
        }
        ESpriteInterface* c = AsInterface(m_children[static_cast<size_t>(index)].sprite);
        if (!c || !c->IsEnabled() || !c->IsVisible() || !(c->GetFlags() & kTabStop)) continue;
        SetFocus(c);
        // Goes down into the new child only if it has no focus link of its own; a link kept from
        // an earlier visit is used again.
        if (!c->GetFocus()) c->MoveFocus(forward);
        return !wrapped;
    }
    return false;
}

// kGroup marks the first sprite of a group. With A and D marked among A, B, C, D, forward from C
// gives null because D starts a new group, and backward from B gives A, but from A null. Plain
// sprites are skipped.
ESpriteInterface* ESpriteInterface::GetGroupNeighbour(ESpriteInterface* child, bool forward) {
    const int32_t at = FindSprite(child);
    if (at < 0) return nullptr;
    const int32_t n = static_cast<int32_t>(m_children.size());
    if (forward) {
        for (int32_t i = at + 1; i < n; ++i) {
            ESpriteInterface* c = AsInterface(m_children[static_cast<size_t>(i)].sprite);
            if (!c) continue;
            return (c->GetFlags() & kGroup) ? nullptr : c;
        }
        return nullptr;
    }
    if (child->GetFlags() & kGroup) return nullptr;
    for (int32_t i = at - 1; i >= 0; --i)
        if (ESpriteInterface* c = AsInterface(m_children[static_cast<size_t>(i)].sprite)) return c;
    return nullptr;
}

EWindowSpriteInterface* ESpriteInterface::GetWindowInterface() {
    for (ESprite* s = this; s; s = s->GetParent())
        if (s->IsKindOf("EWindowSpriteInterface"))
            return static_cast<EWindowSpriteInterface*>(s->DynamicCast("EWindowSpriteInterface"));
    return nullptr;
}

void ESpriteInterface::AddNamedSprite(const WChar* name, ESpriteInterface* sprite) {
    if (!sprite) return;
    // The name must be set before AddSprite, which indexes the child under it. Priorities rise by
    // 16, for example 0, 16, 32, so later sprites lie further back and there is room between them.
    // The parent takes over kTabStop, without which MoveFocus would pass over it.
    sprite->SetName(name);
    AddSprite(m_nextPriority, sprite);
    m_nextPriority += 16;
    m_flags |= sprite->GetFlags() & kTabStop;
}

// Looks among the direct children through the sorted index, then depth first through each child's
// subtree. The index holds the name a child had when it was added, so a later SetName does not
// change what is found.
ESpriteInterface* ESpriteInterface::FindSpriteByName(const WChar* name, bool recursive) {
    const std::u16string key = name ? name : u"";
    auto it = std::lower_bound(m_names.begin(), m_names.end(), key,
                               [](const auto& e, const std::u16string& k) { return e.first < k; });
    if (it != m_names.end() && it->first == key && it->second) return it->second;
    if (!recursive) return nullptr;
    for (const ChildRecord& r : m_children)
        if (ESpriteInterface* c = AsInterface(r.sprite))
            if (ESpriteInterface* hit = c->FindSpriteByName(name, true)) return hit;
    return nullptr;
}

int32_t ESpriteInterface::CheckButtonByName(const WChar* name, bool checked) {
    EButtonSprite* button = CheckedCast<EButtonSprite>(static_cast<ESprite*>(FindSpriteByName(name, true)));
    if (!button) return 1;
    button->CheckButton(checked);
    return 0;
}

void ESpriteInterface::AddSprite(int32_t priority, ESprite* sprite) {
    ESpriteInterface* c = AsInterface(sprite);
    if (c && !c->GetName().empty()) {
        auto it = std::lower_bound(
            m_names.begin(), m_names.end(), c->GetName(),
            [](const auto& e, const std::u16string& k) { return e.first < k; });
        // The name stays bound to the first sprite that had it.
        if (it == m_names.end() || it->first != c->GetName() || !it->second)
            m_names.insert(it, {c->GetName(), c});
    }
    // Invalidated on both sides of the base call: the second call discards a cache rebuilt during
    // it. The version may rise by more than one, as readers only test whether it differs.
    ChildListChanged();
    ESpriteServer::AddSprite(priority, sprite);
    ChildListChanged();
}

void ESpriteInterface::ChangePriority(ESprite* child, int32_t priority) {
    ESpriteServer::ChangePriority(child, priority);
    // A new priority can move children to other positions, which the cached slots would no longer
    // match.
    ChildListChanged();
}

// Must run while the child still exists and is still attached, because it is called back here.
// Each slot is emptied before its callback, so nested calls no longer find the leaving child.
void ESpriteInterface::ForgetChild(ESpriteInterface* c) {
    if (!c) return;
    if (c == m_focus) {
        m_focus = nullptr;
        c->OnKillFocus();
    }
    if (c == m_hover) {
        m_hover = nullptr;
        c->OnMouseLeave(0, 0, 0);
    }
    if (c == m_capture) ReleaseCapture(c);
    // Only the entries that hold this very child go: a second child of the
    // same name must not unbind the first. The child may have been renamed
    // since it was indexed, so its entry is found by the pointer.
    std::erase_if(m_names, [c](const auto& e) { return e.second == c; });
}

void ESpriteInterface::ForgetAllChildren() {
    if (ESpriteInterface* f = m_focus) {
        m_focus = nullptr;
        f->OnKillFocus();
    }
    if (ESpriteInterface* h = m_hover) {
        m_hover = nullptr;
        h->OnMouseLeave(0, 0, 0);
    }
    if (m_capture) ReleaseCapture(nullptr);
    m_names.clear();
}

int32_t ESpriteInterface::DetachSprite(ESprite* sprite) {
    ForgetChild(AsInterface(sprite));
    const int32_t r = ESpriteServer::DetachSprite(sprite);
    ChildListChanged();
    return r;
}

int32_t ESpriteInterface::DeleteSprite(ESprite* sprite) {
    ForgetChild(AsInterface(sprite));
    // The cache holds pointers to the child about to be deleted, so it is dropped before the base
    // call, and again afterwards in case something rebuilt it meanwhile.
    ChildListChanged();
    const int32_t r = ESpriteServer::DeleteSprite(sprite);
    ChildListChanged();
    return r;
}

void ESpriteInterface::DetachAllSprite() {
    ForgetAllChildren();
    ESpriteServer::DetachAllSprite();
    ChildListChanged();
}

void ESpriteInterface::DeleteAllSprite() {
    // The focus and hover children are notified before deletion starts, while they can still take
    // the call.
    ForgetAllChildren();
    ChildListChanged();
    ESpriteServer::DeleteAllSprite();
    ChildListChanged();
}
