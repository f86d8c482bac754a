/*
 * Keeps the process-wide list of script Windows, sends lock requests to the first of them, and
 * builds the script Sprite on top of that. Loading and releasing change the shown image under the
 * sprite-tree lock. Redrawing recomposes the own buffer, then puts the tone filter and the alpha
 * mask over the same pixels. The blend degree and mask slope are shared by these steps: together
 * they decide whether a degree acts through the mask or as plain transparency. Time steps run the
 * activation before the animation, so the activation's values are in place first.
 */
#include "script/bind/ZvmSprite.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/UvoPixelOps.h"
#include "graphics/image/UvoAnimation.h"
#include "media/sound/EWaveMixingServer.h"
#include "media/sound/EWaveSound.h"
#include "platform/CodePage.h"
#include "platform/Debug.h"
#include "script/bind/ZvmResourceManager.h"
#include "script/bind/ZvmToneFilter.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmRuntime.h"
#include "sprite/ESpriteFeatures.h"

namespace {

// Guards the list alone. The lock functions fetch the first Window and let this mutex go before
// they wait on that Window's lock, so a long wait does not block the list.
std::mutex g_windowMutex;
// Built on first use, so Windows can be added even while other files' static objects are still
// being constructed.
std::vector<ZvmWindowLock*>& Windows() {
    static std::vector<ZvmWindowLock*> windows;
    return windows;
}

ZvmObject* CreateSprite() { return new ZvmSprite; }

// Registers the class during static initialisation, before scripts can ask for it by name.
const bool g_registered = [] {
    zvmRegisterClass(&ZvmSprite::s_registry, ZvmSprite::kMemberNames);
    zvmRegisterBoundClass(u"Sprite", CreateSprite);
    return true;
}();

// Holds the sprite-tree lock for a scope when there is a Window to lock.
class TreeLock {
public:
    // Remembers whether a hold was really taken, so the destructor gives back no hold that was
    // refused.
    TreeLock() : locked_(zvmLockSpriteTree(kZvmInfinite) == 0) {}
    ~TreeLock() {
        if (locked_) zvmUnlockSpriteTree();
    }
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

private:
    bool locked_;
};

}  // namespace

void zvmAddScriptWindow(ZvmWindowLock* window) {
    if (!window) return;
    std::lock_guard<std::mutex> lock(g_windowMutex);
    // The pointer is borrowed, and a Window added twice is listed twice.
    Windows().push_back(window);
}

void zvmRemoveScriptWindow(ZvmWindowLock* window) {
    std::lock_guard<std::mutex> lock(g_windowMutex);
    auto& windows = Windows();
    // Goes through the whole list, so duplicates leave too. Erasing yields the next position,
    // hence no step forward in that case.
    for (auto it = windows.begin(); it != windows.end();) {
        it = *it == window ? windows.erase(it) : it + 1;
    }
}

// The answer is used after the mutex is released, so a Window must stay alive while other threads
// may still be locking through it.
ZvmWindowLock* zvmGetFirstScriptWindow() {
    std::lock_guard<std::mutex> lock(g_windowMutex);
    auto& windows = Windows();
    return windows.empty() ? nullptr : windows.front();
}

void zvmRemoveThreadRecordsOfAllWindows() {
    // The object lock is taken before the list mutex. RemoveThreadRecord runs with both held and
    // must not call back into the list functions, since the mutex is not re-entrant.
    zvmLockObjects();
    {
        std::lock_guard<std::mutex> lock(g_windowMutex);
        for (ZvmWindowLock* window : Windows()) window->RemoveThreadRecord();
    }
    zvmUnlockObjects();
}

int32_t zvmLockSpriteTree(uint32_t timeoutMs) {
    ZvmWindowLock* window = zvmGetFirstScriptWindow();
    return window ? window->LockSpriteTree(timeoutMs) : 4;
}

// Looks up the first Window afresh, so a lock and its unlock match only while the same Window
// stays first.
int32_t zvmUnlockSpriteTree() {
    if (ZvmWindowLock* window = zvmGetFirstScriptWindow()) window->UnlockSpriteTree();
    return 0;
}

bool zvmLockScriptWindow() {
    ZvmWindowLock* window = zvmGetFirstScriptWindow();
    if (!window) return false;
    window->Lock();
    return true;
}

void zvmUnlockScriptWindow() {
    if (ZvmWindowLock* window = zvmGetFirstScriptWindow()) window->Unlock();
}

uint32_t zvmGetAnimationFlags() { return GetSpriteFeatures(); }

ZvmStrTagArray* ZvmSprite::s_registry = nullptr;

const WChar* const ZvmSprite::kMemberNames[] = {
    u"GetInfo", u"AttachImage", u"CreateSprite", u"SetBackColor", u"EnableDynamicMode",
    u"CreateZBuffer", u"DeleteZBuffer", u"CreateStereoBuffer", u"SetStereoViewInfo",
    u"DeleteStereoBuffer", u"GetScreenPosition", u"SetScreenPosition", u"GetDrawFunctionFlags",
    u"SetDrawFunctionFlags", u"GetRenderFunctionFlags", u"SetRenderFunctionFlags",
    u"GetParent", u"IsVisible", u"SetVisible", u"GetRectangle", u"MovePosition",
    u"GetPosition", u"GetTransparency", u"SetTransparency", u"SetZPosition", u"GetZPosition",
    u"GetParameter", u"SetParameter", u"UpdateRect", u"Refresh", u"GetPriority",
    u"ChangePriority", u"AddSprite", u"DetachSprite", u"DetachAllSprite", u"DrawImage",
    u"FillRect", u"DrawText", u"GetSpriteID", u"SetSpriteID", u"Enable", u"IsEnabled",
    u"GetSpriteText", u"SetSpriteText", u"SetSpriteFontFace", u"SetSpriteImage",
    u"IsHitSprite", u"GetSpriteAtPoint", u"GetFocus", u"SetFocus", u"KillFocus", u"MoveFocus",
    u"SetCapture", u"ReleaseCapture", u"GetVertScrollPos", u"SetVertScrollPos",
    u"GetVertScrollRange", u"SetVertScrollRange", u"GetHorzScrollPos", u"SetHorzScrollPos",
    u"GetHorzScrollRange", u"SetHorzScrollRange", u"IsButtonChecked", u"CheckButton",
    u"GetButtonViewStyle", u"SendCommand", u"ModifyAnimationFlags", u"BeginAnimation",
    u"EndAnimation", u"IsDuringAnimation", u"SetAlphaImage", u"GetBlendDegree",
    u"SetBlendDegree", u"SetBlendingEnvelope", u"SetBezierCurve", u"BeginActivation",
    u"FlushActivation", u"CancelActivation", u"IsActivation", u"AttachToneFilter",
    nullptr};

int32_t ZvmSprite::MemberRange() {
    return zvmRegistrySize(s_registry) + ZvmResource::MemberRange();
}

// Starts with the slope at kMaskOff, so no mask is active and the degree acts as transparency. The
// activation is given the host's address, and the host is declared before it.
ZvmSprite::ZvmSprite()
    : m_maskSlope(kMaskOff),
      m_blendDegree(0),
      m_host(this),
      m_activation(&m_host),
      m_toneFilter(nullptr),
      m_ownFormat(-1),
      m_ownWidth(0),
      m_ownHeight(0),
      m_frameIndex(-1),
      m_sourceRect{0, 0, 0, 0},
      m_recordVersion(0),
      m_pluginBlock(nullptr) {
    (void)g_registered;
    ZvmSpriteTreePart::SetFlags(ESpriteInterface::kGroup | ESpriteInterface::kTimerTicks);
}

// The sprite leaves its parent under the tree lock before its children are taken apart. Native
// children must be destroyed before DetachAllSprite, which would otherwise let go of them
// undestroyed.
ZvmSprite::~ZvmSprite() {
    if (auto* server = CheckedCast<ESpriteServer>(GetParent())) {
        TreeLock lock;
        SetVisible(false);
        server->DetachSprite(static_cast<ESprite*>(this));
    }
    DeleteNativeChildren();
    ZvmSpriteTreePart::DetachAllSprite();
    zvmHeapFree(m_pluginBlock);
    m_pluginBlock = nullptr;
    m_toneFilter = nullptr;
}

const WChar* ZvmSprite::GetTypeName() const { return u"Sprite"; }

// The Resource's range tells the lookup where the Sprite's own indices start, and the lambda lets
// it ask the Resource for inherited names. The text is the error for an undefined member.
AxoError ZvmSprite::GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                           const WChar* name) {
    return zvmFindMember(
        s_registry, ZvmResource::MemberRange(), index, name,
        AXO_ERROR_TEXT(u8"Sprite の定義されていないメンバ関数を呼び出そうとしています。"),
        [&](int32_t* baseIndex) {
            return ZvmResource::GetMemberFunctionIndex(context, baseIndex, name);
        });
}

ESpriteInterface* ZvmSprite::FindSpriteByID(const WChar* id, bool recursive) {
    if (!id || !*id) return this;
    if (!recursive) return FindSpriteByName(id, false);
    ESpriteInterface* current = this;
    const WChar* start = id;
    // With recursion, "menu\ok" first finds "menu" below this sprite, then "ok" below that one. A
    // missing component before the last ends the search with null.
    for (;;) {
        const WChar* end = start;
        while (*end && *end != u'\\') end++;
        if (!*end) return current->FindSpriteByName(start, true);
        std::u16string component(start, end);
        current = current->FindSpriteByName(component.c_str(), true);
        if (!current) return nullptr;
        start = end + 1;
    }
}

int32_t ZvmSprite::SetAlphaImage(UvoImageBuffer* mask, uint32_t slope) {
    m_mask.Attach(mask);
    m_maskSlope = slope;
    if (m_mask.record && slope <= kMaskOff) {
        UvoImageBuffer* own = GetOwnBuffer();
        const UvoImageBuffer* m = m_mask.record;
        // A 32-bit buffer of the mask's size is kept with its pixels and only its format changes;
        // anything else is replaced by a new buffer. A slope of 256 still gets the buffer although
        // the mask has no effect then.
        if (own && own->width == m->width && own->height == m->height &&
            own->bitsPerPixel == 32) {
            own->format = kOwnBufferFormat;
        } else {
            ZvmSpriteTreePart::Create(kOwnBufferFormat, m->width, m->height, 32, 0);
        }
    }
    InvalidateAll();
    return 0;
}

uint32_t ZvmSprite::GetBlendDegree() {
    return HasActiveMask() ? m_blendDegree : GetTransparency();
}

int32_t ZvmSprite::SetBlendDegree(uint32_t degree) {
    if (HasActiveMask()) {
        m_blendDegree = degree;
        InvalidateAll();
    } else {
        SetTransparency(degree);
        // Recorded without a mask as well, because GetOpaqueRectangle and IsDynamicMode read this
        // field directly.
        m_blendDegree = degree;
    }
    return 0;
}

// The raw pointer is what RedrawRect uses, and the reference ties the script object to the sprite;
// both must change together.
void ZvmSprite::AttachToneFilter(ZvmToneFilter* filter) {
    m_toneFilter = filter;
    m_toneFilterReference.SetReference(filter, nullptr);
    InvalidateAll();
}

AxoError ZvmSprite::LoadImage(const WChar* path, ZvmContext* context) {
    {
        // The lock covers only the dropping of the old image and is free again during the load. If
        // the load fails, the sprite is left without its former image.
        TreeLock lock;
        InvalidateAll();
        EAnimationSprite::Release();
    }
    AxoError r = ZvmResource::LoadImage(path, context);
    if (r != kAxoSuccess) return r;
    if (auto* animation = CheckedCast<UvoAnimation>(m_content)) {
        TreeLock lock;
        m_frameIndex = -1;
        AttachAnimation(animation);
    }
    return r;
}

// The tree part drops the shown animation before the Resource releases the content it may belong
// to. The base releases are called by qualified name, since the virtual Release leads back here.
AxoError ZvmSprite::ReleaseSprite() {
    TreeLock lock;
    DeleteNativeChildren();
    EAnimationSprite::Release();
    ZvmResource::Release();
    m_mask.Attach(nullptr);
    m_pageID = EWideString();
    m_ownFormat = -1;
    m_ownWidth = 0;
    m_ownHeight = 0;
    m_imageReference.SetReference(nullptr, nullptr);
    m_maskReference.SetReference(nullptr, nullptr);
    m_pageManagerReference.SetReference(nullptr, nullptr);
    m_controlStates.RemoveAllEntries();
    return kAxoSuccess;
}

void ZvmSprite::DeleteNativeChildren() {
    // The index moves on only past a child that stays, because a deletion shifts the next one into
    // its place. With native, script, native: the first goes, the script child is now at 0, and
    // the last is deleted at 1.
    for (uint32_t i = 0; i < GetSpriteCount();) {
        ESprite* child = GetSprite(i);
        if (!child->IsKindOf(ZvmObject::StaticClassName())) {
            DeleteSprite(child);
        } else {
            i++;
        }
    }
    EAnimationSprite::SetFlags(GetFlags() & ~uint32_t(ESpriteInterface::kTabStop));
}

void ZvmSprite::AddSprite(int32_t priority, ESprite* sprite) {
    auto* child = CheckedCast<ESpriteInterface>(sprite);
    // The child's flag is read at the moment of adding, so it should be set by then. A null sprite
    // or one of another kind skips this and is still passed to the base.
    if (child && (child->GetFlags() & ESpriteInterface::kTabStop)) {
        SetFlags(GetFlags() | ESpriteInterface::kTabStop);
    }
    ESpriteInterface::AddSprite(priority, sprite);
}

bool ZvmSprite::GetOpaqueRectangle(ESpriteRect* out) {
    // A blended sprite lets what lies behind show through, so it claims no opaque area.
    if (static_cast<int32_t>(m_blendDegree) > 0) return false;
    return ESpriteServer::GetOpaqueRectangle(out);
}

bool ZvmSprite::IsDynamicMode() {
    return ESpriteServer::IsDynamicMode() && (m_blendDegree == 0 || !GetOwnBuffer());
}

void ZvmSprite::Draw(E3DRenderContext* context) {
    try {
        ESpriteServer::Draw(context);
    } catch (...) {
        // An address takes at most 16 hex digits in a 64-bit build, which leaves room for the
        // terminator.
        char address[24];
        std::snprintf(address, sizeof address, "%" PRIXPTR,
                      reinterpret_cast<uintptr_t>(static_cast<ZvmObject*>(this)));
        std::string text = PLAT_SJIS(u8"ZvmSprite::Draw 関数で例外エラーが発生しました。(");
        text += address;
        text += ")\n";
        plat::OutputDebugText(text.c_str());
        // The holder itself lets go (the sprite's Attach keeps an image
        // when given none), then the rectangles follow.
        UvoImage::Attach(nullptr);
        UpdateTransform();
    }
}

void ZvmSprite::RedrawRect(const ESpriteRect& rect) {
    // Fresh pixels must come first: the steps below change the buffer in place and would otherwise
    // build up with each redraw.
    ESpriteServer::RedrawRect(rect);
    UvoImageBuffer* own = GetOwnBuffer();
    if (!own) return;
    // Both edges are inclusive, so x from 10 to 19 is 10 wide. The 64-bit sum keeps extreme
    // coordinates from overflowing.
    int64_t width = int64_t(rect.x1) - rect.x0 + 1;
    int64_t height = int64_t(rect.y1) - rect.y0 + 1;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return;
    UvoViewRect area{rect.x0, rect.y0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    UvoImageBuffer view{};
    if (uvoGetClippedImageView(&view, own, &area) != 0) return;
    // The filter goes before the mask, so it sees colours not yet premultiplied by the mask's
    // alpha.
    if (m_toneFilter) m_toneFilter->ApplyToneFilter(&view);
    if (m_mask.record && m_maskSlope > 0 && m_maskSlope < kMaskOff) {
        UvoImageBuffer mask{};
        if (uvoGetClippedImageView(&mask, m_mask.record, &area) != 0) return;
        // A mask smaller than the buffer can be clipped differently; the area then stays unmasked.
        if (mask.width != view.width || mask.height != view.height) return;
        // In 64 bits, and a degree past 256 hides as much as 256 does.
        int64_t a = m_maskSlope;
        int64_t b = m_blendDegree > kMaskOff ? kMaskOff : m_blendDegree;
        // With a = 16 the scale is 256, and the offset falls from 256 at degree 0 to 256 - 2176 =
        // -1920 at 128 and -4096 at 256. Even a = 255 at degree 256 gives only -65280, so the
        // casts to 32 bits lose nothing.
        int64_t offset = 256 - (b * (16 * a + 16) * 16) / 256;
        uvoPackAlphaChannel(&view, &view, &mask, kUvoPackPremultiply | kUvoPackOffset | kUvoPackScale,
                            static_cast<int32_t>(offset), static_cast<int32_t>(16 * a));
    }
}

int32_t ZvmSprite::ProcessTime(uint32_t elapsed) {
    // Its own answer is dropped; the caller gets the animation's.
    m_activation.ProcessTime(static_cast<int32_t>(elapsed), zvmGetAnimationFlags());
    return EAnimationSprite::ProcessTime(elapsed);
}

int32_t ZvmSprite::PlaySound(const WChar* id, uint32_t parameter) {
    // A page plays its skin's wave sounds on the runtime's shared mixer; any
    // other request goes up the tree.
    auto* manager = CheckedCast<ZvmResourceManager>(ZvmObject::Dereference(&m_pageManagerReference));
    EWaveMixingServer* mixer = zvmGetSharedMixer();
    if (manager && mixer) {
        EFormResourceManager& form = *manager;
        // An id that is missing or is no wave sound falls through to the tree as well.
        if (auto* sound = CheckedCast<EWaveSound>(form.GetResource(id))) {
            sound->SetOutputDevice(mixer);
            // Each start resets the volume, so an earlier setting on the same sound does not carry
            // over.
            sound->SetVolume(1.0f, 1.0f);
            sound->Play(parameter != 0, nullptr);
            return 0;
        }
    }
    return ESpriteInterface::PlaySound(id, parameter);
}
