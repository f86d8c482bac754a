// The script class "Sprite": at once a script Resource and a node of the
// sprite tree that shows an image or an animation, owns children, draws and
// receives time steps.
//
// The Resource is the primary base; the sprite part is an animation sprite.
// Class identity answers alike through every part. Children the sprite did
// not get from scripts (the widgets of a form page) are its own and are
// destroyed with it; script children are only detached.
//
// The tree is guarded by the sprite-tree lock of the first script Window on
// the process-wide window list; with no Window, everything runs unlocked.
#pragma once

#include <cstdint>

#include "graphics/image/UvoImage.h"
#include "script/bind/ZvmActivation.h"
#include "script/bind/ZvmResource.h"
#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmHash.h"
#include "sprite/EAnimationSprite.h"

class ZvmToneFilter;

// What the bindings need of a script Window: its sprite-tree lock, counted
// per thread, with a time-out (0, or 4 on time-out), and the re-entrant
// lock of the script members.
class ZvmWindowLock {
public:
    virtual int32_t LockSpriteTree(uint32_t timeoutMs) = 0;
    virtual void UnlockSpriteTree() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // Forgets the calling thread's lock counts (the thread ends); holds
    // they still counted are not released.
    virtual void RemoveThreadRecord() {}

protected:
    ~ZvmWindowLock() = default;
};

// The process-wide list of script Windows, in the order they were added.
void zvmAddScriptWindow(ZvmWindowLock* window);
void zvmRemoveScriptWindow(ZvmWindowLock* window);
ZvmWindowLock* zvmGetFirstScriptWindow();
// Every listed Window forgets the calling thread's lock counts: a script
// thread calls this when it ends. Runs under the object lock.
void zvmRemoveThreadRecordsOfAllWindows();

constexpr uint32_t kZvmInfinite = 0xFFFFFFFF;
// The first Window's sprite-tree lock: 0, or 4 on time-out or when there is
// no Window (callers then go on unlocked).
int32_t zvmLockSpriteTree(uint32_t timeoutMs);
// Releases one hold; nothing without a Window.
int32_t zvmUnlockSpriteTree();
// The script members' re-entrant pair on the first Window; false (and
// nothing to unlock) without one.
bool zvmLockScriptWindow();
void zvmUnlockScriptWindow();

// The process-wide animation flags word is the sprite feature word: bit 0
// frame animations, bit 1 activations, bit 2 particle and effect motion.
uint32_t zvmGetAnimationFlags();

// The two parts of the sprite have a release each; these bridges give them
// names of their own, so that the sprite can override both.
class ZvmSpriteResourcePart : public ZvmResource {
public:
    AxoError Release() override { return ReleaseSprite(); }

protected:
    virtual AxoError ReleaseSprite() = 0;
};

class ZvmSpriteTreePart : public EAnimationSprite {
public:
    void Release() override { ReleaseImage(); }

protected:
    // The animation sprite's release: the shown animation and image.
    virtual void ReleaseImage() { EAnimationSprite::Release(); }
};

class ZvmSprite : public ZvmSpriteResourcePart, public ZvmSpriteTreePart {
    AXO_DECLARE_CLASS2(ZvmSprite, ZvmResource, EAnimationSprite)

public:
    using ZvmObject::operator new;
    using ZvmObject::operator delete;
    using ZvmResource::LoadImage;
    // A call of Release on the sprite is the Resource's (virtual) release.
    using ZvmSpriteResourcePart::Release;
    // Create is the image holder's (the own buffer); the thread part's
    // start is reached through the Resource.
    using ZvmSpriteTreePart::Create;

    static constexpr uint32_t kMaskOff = 256;
    static constexpr uint32_t kOwnBufferFormat = 0x4000001;

    static ZvmStrTagArray* s_registry;
    static const WChar* const kMemberNames[];  // 80 names, null-terminated
    // The Resource's member indices, then these.
    static int32_t MemberRange();

    ZvmSprite();
    ~ZvmSprite() override;

    // Script-object operations.
    const WChar* GetTypeName() const override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;

    // Script-object operations (saved record, dump, plug-in table).
    // (script/bind/ZvmSpriteObject.cpp, script/bind/ZvmSpritePlugin.cpp)
    // "Sprite" and "Resource", ASCII case ignored.
    ZvmObject* CastToType(const WChar* name) override;
    // A new Sprite with a pixel copy of the own image and the draw
    // parameters; nothing else is copied.
    ZvmObject* Duplicate() override;
    using ZvmSpriteTreePart::Duplicate;
    // From another Sprite: its pixels and draw parameters; the source is
    // consumed.
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    AxoError GetElementIndex(int32_t* index, ZvmObject* key) override;
    ZvmObject* GetElementAt(int32_t index) override;
    ZvmObject* SetElementAt(int32_t index, ZvmObject* object) override;
    // The Resource's members, then the 80 of the Sprite.
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    void LinkElements() override;
    // Out of the parent, the references released, native children
    // destroyed and script children detached.
    void ReleaseReferences(ZvmContext* context) override;
    // After a load: the image or frame, the page with its control states,
    // the tone filter, the mask and the place in the parent come back.
    AxoError RestoreReferences(ZvmContext* context) override;
    // A little-endian record, field by field. Reading answers 1 for a short
    // record, for a count the rest of the record cannot hold, for an own
    // buffer larger than 64 MiB or 16384 pixels a side, or for a non-zero
    // reserved word or trailer; fields after the failure keep their values.
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    // Image size, file, position, transparency and priority, in the system
    // code page.
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;
    // "ZVM_SPRITE_INTERFACE" (any case): the table of
    // script/bind/ZvmSpritePlugin.h, made once; other names as any object
    // (the Resource's table is not handed out).
    void* GetInterface(const WChar* name) override;

    // Null or empty: the sprite itself. Without recursion the id is one name
    // among the children, backslashes included; with it, each component
    // before the last is searched in the whole subtree below the one found
    // before, and the last one likewise.
    ESpriteInterface* FindSpriteByID(const WChar* id, bool recursive);
    // Borrows the mask record (null: none). A mask with a slope up to 256
    // gives the sprite an RGBA own buffer of the mask's size; the mask takes
    // effect for slopes 1..255. 0.
    int32_t SetAlphaImage(UvoImageBuffer* mask, uint32_t slope);
    // With an active mask the degree drives the mask effect; without one it
    // is the image's transparency (0 shown, 256 gone).
    virtual uint32_t GetBlendDegree();
    virtual int32_t SetBlendDegree(uint32_t degree);
    void AttachToneFilter(ZvmToneFilter* filter);
    // Drops the shown image first, then loads through the Resource and shows
    // a loaded animation.
    AxoError LoadImage(const WChar* path, ZvmContext* context) override;
    // Destroys the children made natively; script children stay.
    void DeleteNativeChildren();

    // Activations (the engine's operations on this sprite).
    int32_t SetBlendingEnvelope(uint32_t target) { return m_activation.SetBlendingEnvelope(target); }
    // Null values are refused (1).
    int32_t SetBlendingEnvelope(const EBezierCurve<double>* values,
                                const EBezierCurve<EPackedColor>* colours = nullptr) {
        return values ? m_activation.SetBlendingEnvelope(*values, colours) : 1;
    }
    int32_t SetBezierCurve(const EBezierCurve<EFloatPoint>* position,
                           const EBezierCurve<double>* angle,
                           const EBezierCurve<EFloatPoint>* scale) {
        return m_activation.SetBezierCurve(position, angle, scale);
    }
    int32_t BeginActivation(const int32_t* durations, int32_t count, plat::Handle event,
                            uint32_t mode) {
        return m_activation.BeginActivation(durations, count, event, mode);
    }
    int32_t FlushActivation() { return m_activation.FlushActivation(); }
    int32_t CancelActivation() { return m_activation.CancelActivation(); }
    bool IsActivation() const { return m_activation.IsActivation(); }
    void CutActivation(int32_t elapsed) { m_activation.CutActivation(elapsed); }
    const ZvmActivation& GetActivation() const { return m_activation; }

    // Script members (handlers).
    // One per member name, in the order of kMemberNames; the table that
    // binds them is ZvmSpriteHandlers() (script/bind/ZvmSpriteMembers.h).
    AxoError Handler_GetInfo(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_AttachImage(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_CreateSprite(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetBackColor(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_EnableDynamicMode(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_CreateZBuffer(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_DeleteZBuffer(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_CreateStereoBuffer(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetStereoViewInfo(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_DeleteStereoBuffer(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetScreenPosition(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetScreenPosition(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetDrawFunctionFlags(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetDrawFunctionFlags(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetRenderFunctionFlags(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetRenderFunctionFlags(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetParent(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_IsVisible(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetVisible(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetRectangle(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_MovePosition(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetPosition(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetTransparency(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetTransparency(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetZPosition(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetZPosition(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetParameter(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetParameter(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_UpdateRect(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_Refresh(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetPriority(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_ChangePriority(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_AddSprite(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_DetachSprite(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_DetachAllSprite(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_DrawImage(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_FillRect(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_DrawText(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetSpriteID(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetSpriteID(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_Enable(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_IsEnabled(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetSpriteText(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetSpriteText(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetSpriteFontFace(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetSpriteImage(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_IsHitSprite(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetSpriteAtPoint(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetFocus(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetFocus(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_KillFocus(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_MoveFocus(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetCapture(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_ReleaseCapture(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetVertScrollPos(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetVertScrollPos(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetVertScrollRange(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetVertScrollRange(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetHorzScrollPos(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetHorzScrollPos(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetHorzScrollRange(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetHorzScrollRange(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_IsButtonChecked(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_CheckButton(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetButtonViewStyle(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SendCommand(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_ModifyAnimationFlags(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_BeginAnimation(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_EndAnimation(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_IsDuringAnimation(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetAlphaImage(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_GetBlendDegree(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetBlendDegree(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetBlendingEnvelope(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_SetBezierCurve(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_BeginActivation(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_FlushActivation(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_CancelActivation(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_IsActivation(ZvmContext* context, ZvmArguments* arguments);
    AxoError Handler_AttachToneFilter(ZvmContext* context, ZvmArguments* arguments);

    // Sprite-tree overrides.
    void AddSprite(int32_t priority, ESprite* sprite) override;
    bool GetOpaqueRectangle(ESpriteRect* out) override;
    bool IsDynamicMode() override;
    // Drawing that raises an exception is reported on the debug output and
    // costs the sprite its image; the frame goes on.
    void Draw(E3DRenderContext* context) override;
    // Recomposes, then runs the tone filter and the mask over the area.
    void RedrawRect(const ESpriteRect& rect) override;
    // The activation's step, then the animation's.
    int32_t ProcessTime(uint32_t elapsed) override;
    int32_t PlaySound(const WChar* id, uint32_t parameter) override;

    // The sprite part and the fields.
    EAnimationSprite* GetSpritePart() { return this; }
    UvoImageBuffer* GetOwnBuffer() const { return ZvmSpriteTreePart::record; }
    const UvoImage& GetMask() const { return m_mask; }
    uint32_t GetMaskSlope() const { return m_maskSlope; }
    ZvmToneFilter* GetToneFilter() const { return m_toneFilter; }
    const EWideString& GetPageID() const { return m_pageID; }
    void SetPageID(const WChar* id) { m_pageID = id ? id : u""; }
    ZvmReference& GetImageReference() { return m_imageReference; }
    ZvmReference& GetMaskReference() { return m_maskReference; }
    ZvmReference& GetParentReference() { return m_parentReference; }
    ZvmReference& GetPageManagerReference() { return m_pageManagerReference; }
    ZvmReference& GetToneFilterReference() { return m_toneFilterReference; }
    ZvmHash& GetControlStates() { return m_controlStates; }
    int32_t GetFrameIndex() const { return m_frameIndex; }

protected:
    // Every step under the sprite-tree lock: native children, the shown
    // image, the Resource, the mask, the page and its references and the
    // control states. Parent, tone filter, frame and activation stay.
    AxoError ReleaseSprite() override;

    // The engine reaches the sprite through its blend degree and the draw
    // parameters of the sprite part.
    class ActivationHost : public ZvmActivationHost {
    public:
        explicit ActivationHost(ZvmSprite* sprite) : sprite_(sprite) {}
        uint32_t ReadBlendDegree() override { return sprite_->GetBlendDegree(); }
        void WriteBlendDegree(uint32_t degree) override { sprite_->SetBlendDegree(degree); }
        void ReadParameter(SpriteParam* out) override { sprite_->GetParameter(out); }
        void WriteParameter(const SpriteParam* in) override { sprite_->SetParameter(in); }

    private:
        ZvmSprite* sprite_;
    };

    bool HasActiveMask() const { return m_mask.record && m_maskSlope < kMaskOff; }
    void InvalidateAll() { UpdateRect(nullptr); }

    UvoImage m_mask;
    uint32_t m_maskSlope;
    uint32_t m_blendDegree;
    ActivationHost m_host;
    ZvmActivation m_activation;
    ZvmToneFilter* m_toneFilter;
    int32_t m_ownFormat;
    uint32_t m_ownWidth;
    uint32_t m_ownHeight;
    ZvmReference m_imageReference;
    int32_t m_frameIndex;
    int32_t m_sourceRect[4];
    ZvmReference m_maskReference;
    uint32_t m_recordVersion;
    ZvmReference m_parentReference;
    EWideString m_pageID;
    ZvmReference m_pageManagerReference;
    ZvmReference m_toneFilterReference;
    ZvmHash m_controlStates;
    void* m_pluginBlock;
};
