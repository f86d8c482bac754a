// The widget base: a sprite server that takes part in input.
//
// It has a name (its id in the skin), an enabled state, a flag word and
// three child slots: the focused child, the child under the mouse and the
// child that captured the mouse. Mouse, wheel, timer and key messages go
// down the tree, each child receiving points in its own image space;
// control notifications go up. Only children that are interfaces themselves
// are hit, focused or given input; plain sprites are only drawn.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Types.h"
#include "platform/WindowTypes.h"
#include "sprite/ESpriteServer.h"

class EDescription;
class EFormResourceManager;
class EWindowSpriteInterface;

class ESpriteInterface : public ESpriteServer {
    AXO_DECLARE_CLASS(ESpriteInterface, ESpriteServer)

public:
    enum Flags : uint32_t {
        kTabStop = 0x1,
        kGroup = 0x2,
        kTimerTicks = 0x4,
        kHitTransparency = 0x8,
        kModalFirst = 0x10,
        kModalEnd = 0x20,
        kModal = kModalFirst | kModalEnd,
    };
    static constexpr uint32_t kFirstKeyMessage = 0x100;
    static constexpr uint32_t kLastKeyMessage = 0x108;

    ESpriteInterface();
    ~ESpriteInterface() override;

    virtual void Enable(bool on);
    virtual bool IsEnabled() { return m_enabled; }
    virtual std::u16string GetSpriteText() { return {}; }
    virtual void SetSpriteText(const WChar*) {}
    virtual void SetSpriteFontFace(const WChar*) {}
    virtual bool HitTest(int32_t x, int32_t y);
    virtual bool OnMouseMove(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnMouseLeave(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnSetCursor(int32_t x, int32_t y);
    virtual bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y);
    virtual bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnLButtonDblClk(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnRButtonDown(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnRButtonUp(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnRButtonDblClk(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnTimer(uint32_t id);
    virtual bool OnWindowMessage(plat::WindowHandle window, uint32_t message, plat::WParam wParam,
                                 plat::LParam lParam);
    virtual void OnCommand(ESpriteInterface* sender, uint32_t notification, uint32_t parameter);
    virtual int32_t SendCommand(const EDescription* element, uint32_t parameter);
    virtual void SetCapture(ESpriteInterface* sprite);
    virtual void ReleaseCapture(ESpriteInterface* sprite);
    virtual void CancelCapture();
    virtual void OnSetFocus();
    virtual void OnKillFocus();
    virtual int32_t SetCursor(const WChar* name);
    virtual int32_t PlaySound(const WChar* id, uint32_t parameter);
    virtual int32_t GetVertScrollPos() { return 0; }
    virtual void SetVertScrollPos(int32_t) {}
    virtual int32_t GetVertScrollRange() { return 0; }
    virtual void SetVertScrollRange(int32_t) {}
    virtual int32_t GetHorzScrollPos() { return 0; }
    virtual void SetHorzScrollPos(int32_t) {}
    virtual int32_t GetHorzScrollRange() { return 0; }
    virtual void SetHorzScrollRange(int32_t) {}
    virtual ESpriteInterface* GetSpriteAtPoint(int32_t x, int32_t y, ESpriteInterface* after,
                                               bool enabledOnly);
    virtual int32_t LocalToWindow(UvoPoint* point);
    virtual void SetFlags(uint32_t flags) { m_flags = flags; }

    // The child list keeps the name index and the child slots in step.
    void AddSprite(int32_t priority, ESprite* sprite) override;
    int32_t DetachSprite(ESprite* sprite) override;
    void DetachAllSprite() override;
    int32_t DeleteSprite(ESprite* sprite) override;
    void DeleteAllSprite() override;
    void ChangePriority(ESprite* child, int32_t priority) override;
    // The children's time steps, front to back; children whose step is the
    // empty one of ESprite are passed over.
    int32_t ProcessTime(uint32_t elapsed) override;

    void SetName(const WChar* name) { m_name = name ? name : u""; }
    const std::u16string& GetName() const { return m_name; }
    uint32_t GetFlags() const { return m_flags; }
    void SetKeyInput(bool on) { m_keyInput = on; }
    void SetWheelInput(bool on) { m_wheelInput = on; }
    bool IsKeyInput() const { return m_keyInput; }
    bool IsWheelInput() const { return m_wheelInput; }

    void SetFocus(ESpriteInterface* target);
    void KillFocus(ESpriteInterface* sprite);
    bool MoveFocus(bool forward);
    ESpriteInterface* GetGroupNeighbour(ESpriteInterface* child, bool forward);
    ESpriteInterface* GetFocus() const { return m_focus; }
    ESpriteInterface* GetHover() const { return m_hover; }
    ESpriteInterface* GetCaptureChild() const { return m_capture; }

    int32_t FindChildIndex(const ESpriteInterface* child) const;
    EWindowSpriteInterface* GetWindowInterface();
    void SetNextPriority(int32_t priority) { m_nextPriority = priority; }
    void AddNamedSprite(const WChar* name, ESpriteInterface* sprite);
    ESpriteInterface* FindSpriteByName(const WChar* name, bool recursive);
    // Checks or unchecks the button of that name anywhere below; 0, or 1
    // when there is no such button.
    int32_t CheckButtonByName(const WChar* name, bool checked);
    size_t GetNameIndexCount() const { return m_names.size(); }
    // The skin manager that built this page, or null.
    void SetFormManager(EFormResourceManager* manager) { m_formManager = manager; }
    EFormResourceManager* GetFormManager() const { return m_formManager; }

protected:
    ESpriteInterface* ParentInterface() const;
    static ESpriteInterface* AsInterface(ESprite* sprite);
    UvoPoint ToImage(int32_t x, int32_t y) const;
    // The capture child, else the child hit at p.
    ESpriteInterface* Target(const UvoPoint& p, bool enabledOnly);
    bool RouteButton(int which, uint32_t keys, int32_t x, int32_t y);
    void ForgetChild(ESpriteInterface* child);
    void ForgetAllChildren();
    // What the tick and the time step need of each child slot, made again
    // after any change of the child list.
    struct ChildSlot {
        ESpriteInterface* asInterface;  // null for plain sprites
        bool timed;                     // its time step is not the empty one
    };
    const std::vector<ChildSlot>& ChildSlots();
    void ChildListChanged() {
        m_childSlotsValid = false;
        ++m_childListVersion;
    }

    std::u16string m_name;
    uint32_t m_flags = kGroup | kTimerTicks;
    bool m_enabled = true;
    bool m_keyInput = true;
    bool m_wheelInput = true;
    ESpriteInterface* m_focus = nullptr;
    ESpriteInterface* m_hover = nullptr;
    ESpriteInterface* m_capture = nullptr;
    std::vector<std::pair<std::u16string, ESpriteInterface*>> m_names;  // sorted by name
    int32_t m_nextPriority = 0;
    EFormResourceManager* m_formManager = nullptr;

private:
    std::vector<ChildSlot> m_childSlots;
    std::vector<uint32_t> m_timedSlots;      // the slots whose time step runs
    std::vector<uint32_t> m_interfaceSlots;  // the slots that hold interfaces
    bool m_childSlotsValid = false;
    uint32_t m_childListVersion = 0;
};
