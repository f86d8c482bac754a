// The clock's pages as the script sprites built from the skin: the window
// page (the face), the timer page and the alarm page. The pages and the skin
// manager belong to the application; the face only works on them, and does
// nothing once they are let go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clock/ClockFace.h"

class ZvmResourceManager;
class EButtonSprite;
class ESpriteInterface;
class ESpriteServer;
class EWindowSpriteInterface;
class ZvmSprite;

// A skin id (ASCII) as wide text.
std::u16string ClockSkinId(const char* id);

class ClockSpriteFace : public ClockFace {
public:
    void Bind(EWindowSpriteInterface* root, ZvmResourceManager* skin, ZvmSprite* window,
              ZvmSprite* timer, ZvmSprite* alarm);
    void Unbind() { Bind(nullptr, nullptr, nullptr, nullptr, nullptr); }

    // Builds the skin page `pageId` into the sprite (its old children go
    // first); false when the skin has no such page or it cannot be built.
    static bool BuildPage(ZvmResourceManager* skin, ZvmSprite* sprite, const char* pageId);
    // The references a build of skin page `pageId` may resolve, in the order
    // the page names them: every attribute value of the page and of the
    // elements below it, and of the declared styles (with the elements below
    // them) that "style" attributes name. Most are not resource ids at all;
    // each appears once.
    static std::vector<std::u16string> PageReferences(ZvmResourceManager* skin,
                                                      const char* pageId);
    // Resolves each reference as a page build would, which decodes the
    // images that the skin keeps as stored, on `threads` threads (the
    // caller's among them). Nothing else may use the skin until this returns.
    static void DecodeAhead(ZvmResourceManager* skin, const std::vector<std::u16string>& references,
                            uint32_t threads);
    // A sprite below the window page by id, or null. The face sets the same
    // few sprites many times a second, so each one found is remembered with
    // its place in the tree; it is searched for again once that place holds
    // another sprite or the sprite has another name, and after the face
    // builds a page.
    ESpriteInterface* FindInWindowPage(const char* id);

    void Lock() override;
    void Unlock() override;
    bool RebuildPage(ClockPage page, const char* pageId) override;
    void GetPagePosition(ClockPage page, int32_t* x, int32_t* y) override;
    int32_t GetTransparency(ClockPage page) override;
    void FadePage(ClockPage page, int32_t target, uint32_t ms) override;
    void FlushAndMakeOpaque(ClockPage page) override;
    void CheckButton(ClockPage page, const char* buttonId, bool checked) override;
    void ShowButton(const char* buttonId, bool shown) override;
    void SetSpriteResource(const char* spriteId, const char* resourceId) override;
    bool AttachAnimation(const char* spriteId, UvoAnimation* animation) override;

private:
    ZvmSprite* Page(ClockPage page) const;
    // A remembered sprite: each sprite server from the window page down to
    // it with the index of the next one among its children.
    struct Step {
        ESpriteServer* server;
        uint32_t index;
    };
    struct Found {
        std::string id;
        std::u16string name;
        std::vector<Step> path;
        ESpriteInterface* sprite = nullptr;
        EButtonSprite* button = nullptr;  // the sprite as a button, or null
        bool castDone = false;
    };
    Found& Lookup(const char* id);
    bool StillThere(const Found& found) const;
    void Remember(Found& found, ESpriteInterface* sprite);
    void ForgetFound() { m_found.clear(); }

    EWindowSpriteInterface* m_root = nullptr;
    ZvmResourceManager* m_skin = nullptr;
    ZvmSprite* m_window = nullptr;
    ZvmSprite* m_timer = nullptr;
    ZvmSprite* m_alarm = nullptr;
    std::vector<Found> m_found;
};
