/*
 * Drives the clock's face through three page sprites, which are filled from a skin and then
 * changed by string id. Bind supplies the root, the skin and the pages that the member functions
 * work on; the static-style builders take their skin as a parameter. Id lookups in the window page
 * go through a list of found sprites, each with its path from that page, and the path is checked
 * again before an entry is reused. Binding or rebuilding a page empties that list, because the
 * sprites in it may be gone.
 */
#include "clock/ClockSpriteFace.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/text/EDescription.h"
#include "graphics/image/UvoAnimation.h"
#include "script/bind/ZvmSprite.h"
#include "sprite/EAnimationSprite.h"
#include "sprite/EButtonSprite.h"
#include "script/bind/ZvmResourceManager.h"
#include "sprite/EWindowSpriteInterface.h"

// Widens byte by byte, without decoding UTF-8. The cast to unsigned char keeps a byte such as 0xE9
// at U+00E9 where a signed char would give 0xFFE9. A null id gives an empty string.
std::u16string ClockSkinId(const char* id) {
    std::u16string wide;
    for (const char* p = id; p && *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
    return wide;
}

namespace {

// The static_cast is unchecked, so `name` must be the name of the same class as T.
template <class T, class From>
T* As(From* object, const char* name) {
    return object ? static_cast<T*>(object->DynamicCast(name)) : nullptr;
}

}  // namespace

void ClockSpriteFace::Bind(EWindowSpriteInterface* root, ZvmResourceManager* skin,
                           ZvmSprite* window, ZvmSprite* timer, ZvmSprite* alarm) {
    m_root = root;
    m_skin = skin;
    m_window = window;
    m_timer = timer;
    m_alarm = alarm;
    // Remembered paths start at the previous window page and would not lead anywhere in the new
    // one.
    ForgetFound();
}

// The old children go before the new page is created, so a failed build does not bring them back.
// CreateFormPage answers 0 for success.
bool ClockSpriteFace::BuildPage(ZvmResourceManager* skin, ZvmSprite* sprite,
                                const char* pageId) {
    if (!skin || !sprite) return false;
    sprite->DeleteNativeChildren();
    return skin->CreateFormPage(sprite, ClockSkinId(pageId).c_str()) == 0;
}

namespace {

// Adds the attribute values of `element` and of everything below it; a
// "style" value also brings in that declared style. `seen` keeps each
// reference once and `styles` each style once.
void CollectReferences(ZvmResourceManager* skin, const EDescription* element, int depth,
                       std::vector<std::u16string>* out, std::unordered_set<std::u16string>* seen,
                       std::unordered_set<std::u16string>* styles) {
    // Depth counts both nested elements and steps into styles, which bounds the recursion. A null
    // element, such as an unknown page or style, adds nothing.
    if (!element || depth > kMaxObjectNesting) return;
    const ENamedEntryArray& attributes = element->GetAttributes();
    for (uint32_t i = 0; i < attributes.GetLength(); i++) {
        const ENamedEntry* entry = attributes.GetAt(i);
        const EWideString* value = entry ? CheckedCast<EWideString>(entry->GetObject()) : nullptr;
        if (!value || value->GetLength() == 0) continue;
        std::u16string text(value->GetText(), value->GetLength());
        if (seen->insert(text).second) out->push_back(text);
        // `styles` is separate from `seen` because the same text may have come up earlier under
        // another attribute and must still be expanded here. Inserting before the recursion ends a
        // cycle of styles that name each other.
        if (entry->GetName() == u"style" && styles->insert(text).second)
            CollectReferences(skin, skin->GetStyle(text.c_str()), depth + 1, out, seen, styles);
    }
    for (uint32_t i = 0; i < element->GetContentsCount(); i++)
        CollectReferences(skin, element->GetContentAt(int32_t(i)), depth + 1, out, seen, styles);
}

}  // namespace

// The result holds every distinct non-empty string attribute in order of first appearance, not
// just image references.
std::vector<std::u16string> ClockSpriteFace::PageReferences(ZvmResourceManager* skin,
                                                            const char* pageId) {
    std::vector<std::u16string> references;
    if (!skin || !pageId) return references;
    std::unordered_set<std::u16string> seen, styles;
    CollectReferences(skin, skin->FindPage(ClockSkinId(pageId).c_str()), 0, &references, &seen,
                      &styles);
    return references;
}

// Returns only when all references have been tried; the calling thread takes part in the work.
// ParseImageReference runs on several threads at once for the same skin.
void ClockSpriteFace::DecodeAhead(ZvmResourceManager* skin,
                                  const std::vector<std::u16string>& references,
                                  uint32_t threads) {
    if (!skin || references.empty()) return;
    std::atomic<size_t> next{0};
    auto work = [&] {
        // fetch_add hands each index to exactly one thread. Relaxed order is enough, since the
        // counter publishes no other data and the list is only read.
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < references.size();) {
            UvoAnimation* image = nullptr;
            skin->ParseImageReference(references[i].c_str(), &image, nullptr);
        }
    };
    // The caller counts as one thread: 4 threads and 10 references give 3 helpers, 4 threads and 2
    // references give 1. The list is not empty here, so size() - 1 cannot wrap.
    const size_t helpers = std::min<size_t>(threads > 0 ? threads - 1 : 0, references.size() - 1);
    std::vector<std::thread> running;
    running.reserve(helpers);
    // A thread the system refuses leaves its share to the others.
    try {
        for (size_t i = 0; i < helpers; i++) running.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    // The helpers use `next` and `references` by reference, so they must end before this frame
    // does.
    for (std::thread& t : running) t.join();
}

ZvmSprite* ClockSpriteFace::Page(ClockPage page) const {
    switch (page) {
    case ClockPage::kWindow: return m_window;
    case ClockPage::kTimer: return m_timer;
    case ClockPage::kAlarm: return m_alarm;
    }
    return nullptr;
}

ESpriteInterface* ClockSpriteFace::FindInWindowPage(const char* id) {
    if (!m_window || !id) return nullptr;
    return Lookup(id).sprite;
}

// Needs a bound window page. An id that was not found keeps its entry with a null sprite, so the
// next call searches again and can find a sprite added since.
ClockSpriteFace::Found& ClockSpriteFace::Lookup(const char* id) {
    auto it = std::find_if(m_found.begin(), m_found.end(),
                           [&](const Found& f) { return f.id == id; });
    if (it == m_found.end()) {
        it = m_found.insert(m_found.end(), Found{});
        it->id = id;
        it->name = ClockSkinId(id);
    } else if (StillThere(*it)) {
        return *it;
    }
    Remember(*it, m_window->FindSpriteByID(it->name.c_str(), true));
    return *it;
}

// Follows the remembered steps from the window page, comparing each sprite
// server with the child now at its place, so that only sprites still in the
// tree are looked at: one that left it (and may be gone) is never touched.
bool ClockSpriteFace::StillThere(const Found& found) const {
    if (!found.sprite) return false;
    ESprite* at = m_window;
    for (const Step& step : found.path) {
        if (at != step.server) return false;
        at = step.server->GetSprite(step.index);
    }
    // Another sprite may now have the same address and place; the name check rejects it when its
    // id differs.
    return at == found.sprite && found.sprite->GetName() == found.name;
}

// Climbs from the sprite to the window page, noting each parent and the child's index in it.
// Clearing the entry first leaves it as not found if the climb fails, and makes ShowButton cast
// again.
void ClockSpriteFace::Remember(Found& found, ESpriteInterface* sprite) {
    found.sprite = nullptr;
    found.button = nullptr;
    found.castDone = false;
    found.path.clear();
    if (!sprite) return;
    for (ESprite* at = sprite; at != m_window; at = at->GetParent()) {
        auto* server = dynamic_cast<ESpriteServer*>(at->GetParent());
        const int32_t index = server ? server->FindSprite(at) : -1;
        // Also reached when the parents run out before the window page. Without a full path the
        // sprite could not be checked later, so it is not remembered.
        if (index < 0) {
            found.path.clear();
            return;
        }
        found.path.push_back(Step{server, uint32_t(index)});
    }
    // Steps were noted upwards but StillThere walks down: {panel, 0}, {window, 2} becomes {window,
    // 2}, {panel, 0}.
    std::reverse(found.path.begin(), found.path.end());
    found.sprite = sprite;
}

// Bind must not change the root between Lock and Unlock, or the two would reach different objects.
void ClockSpriteFace::Lock() {
    if (m_root) m_root->Lock(0xFFFFFFFF);
}

void ClockSpriteFace::Unlock() {
    if (m_root) m_root->Unlock();
}

bool ClockSpriteFace::RebuildPage(ClockPage page, const char* pageId) {
    ZvmSprite* sprite = Page(page);
    if (!sprite) return false;
    // A page that stays in the tree keeps its place when it is rebuilt; the
    // sprites found in the old one are gone.
    ForgetFound();
    const bool built = BuildPage(m_skin, sprite, pageId);
    // Done after a failed build too, since the old children have already been removed.
    sprite->UpdateRect(nullptr);
    return built;
}

void ClockSpriteFace::GetPagePosition(ClockPage page, int32_t* x, int32_t* y) {
    UvoPoint p{0, 0};
    if (ZvmSprite* sprite = Page(page)) sprite->GetPosition(&p);
    if (x) *x = p.x;
    if (y) *y = p.y;
}

// A missing page answers 256; 0 is the degree FlushAndMakeOpaque sets.
int32_t ClockSpriteFace::GetTransparency(ClockPage page) {
    ZvmSprite* sprite = Page(page);
    return sprite ? static_cast<int32_t>(sprite->GetBlendDegree()) : 256;
}

void ClockSpriteFace::FadePage(ClockPage page, int32_t target, uint32_t ms) {
    ZvmSprite* sprite = Page(page);
    if (!sprite) return;
    const int32_t duration = static_cast<int32_t>(ms);
    sprite->SetBlendingEnvelope(static_cast<uint32_t>(target));
    sprite->BeginActivation(&duration, 1, nullptr, 0);
}

void ClockSpriteFace::FlushAndMakeOpaque(ClockPage page) {
    ZvmSprite* sprite = Page(page);
    if (!sprite) return;
    // Flushed before the degree is set, so that a fade started by FadePage is finished first.
    sprite->FlushActivation();
    sprite->SetBlendDegree(0);
}

void ClockSpriteFace::CheckButton(ClockPage page, const char* buttonId, bool checked) {
    if (ZvmSprite* sprite = Page(page)) sprite->CheckButtonByName(ClockSkinId(buttonId).c_str(), checked);
}

void ClockSpriteFace::ShowButton(const char* buttonId, bool shown) {
    if (!m_window || !buttonId) return;
    Found& found = Lookup(buttonId);
    // A null button is also a valid cast result, so castDone records that the cast was tried.
    if (!found.castDone) {
        found.button = As<EButtonSprite>(found.sprite, "EButtonSprite");
        found.castDone = true;
    }
    EButtonSprite* button = found.button;
    if (!button) return;
    // The sound buttons are set on every time step; a button already in
    // that state is not drawn again, so a still face stays still.
    const bool wasVisible = button->IsVisible();
    const bool wasEnabled = button->IsEnabled();
    button->SetVisible(shown);
    button->Enable(shown);
    // Compares the state read back from the button, not `shown`, so only a real change causes
    // drawing.
    if (button->IsVisible() != wasVisible || button->IsEnabled() != wasEnabled)
        button->UpdateRect(nullptr);
}

// A null resourceId detaches the picture, while an id that yields no animation leaves the present
// one.
void ClockSpriteFace::SetSpriteResource(const char* spriteId, const char* resourceId) {
    auto* sprite = As<EAnimationSprite>(FindInWindowPage(spriteId), "EAnimationSprite");
    if (!sprite) return;
    UvoAnimation* animation = nullptr;
    if (resourceId) {
        AxoObject* resource = m_skin ? m_skin->GetResource(ClockSkinId(resourceId).c_str()) : nullptr;
        animation = As<UvoAnimation>(resource, "UvoAnimation");
        if (!animation) return;  // keeps its picture
    }
    // The display is set again every second: a sprite that already shows the
    // resource keeps it, so a still face is not drawn again and a playing
    // animation is not started over.
    if (sprite->GetAnimation() == animation) return;
    // Called on both sides of the change because the old and new pictures may cover different
    // areas.
    sprite->UpdateRect(nullptr);
    sprite->AttachAnimation(animation);
    sprite->UpdateRect(nullptr);
}

// True also when the animation was already attached; false means no animation sprite has that id.
bool ClockSpriteFace::AttachAnimation(const char* spriteId, UvoAnimation* animation) {
    auto* sprite = As<EAnimationSprite>(FindInWindowPage(spriteId), "EAnimationSprite");
    if (!sprite) return false;
    if (sprite->GetAnimation() == animation) return true;
    sprite->UpdateRect(nullptr);
    sprite->AttachAnimation(animation);
    sprite->UpdateRect(nullptr);
    return true;
}
