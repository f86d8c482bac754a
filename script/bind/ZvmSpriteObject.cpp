// The Sprite as a script object: identity, assignment, member dispatch,
// links, the saved record, restoring after a load, and the dump.
#include <bit>
#include <cmath>
#include <exception>
#include <type_traits>
#include <cstring>
#include <string>
#include <vector>

#include "base/file/EStreamBuffer.h"
#include "base/text/EDescription.h"
#include "base/text/EStreamWideString.h"
#include "graphics/image/UvoAnimation.h"
#include "platform/CodePage.h"
#include "script/bind/ZvmResourceManager.h"
#include "script/bind/ZvmSprite.h"
#include "script/bind/ZvmSpriteMembers.h"
#include "script/bind/ZvmToneFilter.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmString.h"

namespace {

// Deserialize gives this pixel format 8 bits per pixel and gives 32 to every other format number.
constexpr uint32_t kGreyFormat = 2;
// An own buffer larger than this in a saved record is a broken record.
constexpr uint32_t kMaxSide = 16384;
// 67108864 bytes. A 32-bit image of 16384 x 1024 comes to exactly this and is still accepted,
// since the test in Deserialize is "greater than".
constexpr uint64_t kMaxBufferBytes = uint64_t(1) << 26;

AxoError UndefinedMember() {
    return AXO_ERROR_TEXT(u8"Sprite の定義されていないメンバ関数を呼び出そうとしています。");
}

// Runs the change under the sprite-tree lock when there is a Window to lock.
template <class Change>
void UnderTreeLock(Change&& change) {
    // The change runs even when the lock was not obtained. Only a lock that was really taken is
    // released, so the lock and unlock calls stay paired.
    const bool locked = zvmLockSpriteTree(kZvmInfinite) == 0;
    change();
    if (locked) zvmUnlockSpriteTree();
}

// The record's fields, little-endian, one by one.
class RecordWriter {
public:
    // The file is borrowed. Serialize lets the references write to the same file between the
    // writer's own fields, so the writer must not hold anything back.
    explicit RecordWriter(AxoFileObject* file) : file_(file) {}
    // A failure sticks: once ok_ is false, the && skips every later write. That lets Serialize put
    // out a long run of fields without checking each one and ask ok() at the end.
    bool U32(uint32_t v) { return ok_ = ok_ && zvmWriteU32(file_, v); }
    // Signed values keep their bit pattern, so -1 goes out as 0xFFFFFFFF and RecordReader::I32
    // turns it back into -1.
    bool I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    bool F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }
    bool F64(double v) { return ok_ = ok_ && zvmWriteU64(file_, std::bit_cast<uint64_t>(v)); }
    bool Flag(bool v) { return U32(v ? 1 : 0); }
    // The length in 16-bit units comes first, then the units. For an empty text only the length is
    // written and the pointer is not used, so it may be null.
    bool Text(const WChar* units, uint32_t count) {
        return U32(count) && (ok_ = count == 0 || zvmWriteUnits(file_, units, count));
    }
    bool ok() const { return ok_; }

private:
    AxoFileObject* file_;
    bool ok_ = true;
};

// Reads back what RecordWriter put out. Unlike the writer it remembers no failure, so the result
// of each call has to be checked before the value is used.
class RecordReader {
public:
    explicit RecordReader(AxoFileObject* file) : file_(file) {}
    bool U32(uint32_t* v) { return zvmReadU32(file_, v); }
    bool I32(int32_t* v) {
        uint32_t u = 0;
        // On a failed read the caller's variable keeps its old value.
        if (!U32(&u)) return false;
        *v = static_cast<int32_t>(u);
        return true;
    }
    bool F32(float* v) {
        uint32_t u = 0;
        if (!U32(&u)) return false;
        *v = std::bit_cast<float>(u);
        return true;
    }
    bool F64(double* v) {
        uint64_t u = 0;
        if (!zvmReadU64(file_, &u)) return false;
        *v = std::bit_cast<double>(u);
        return true;
    }
    // A count whose elements of `size` bytes the rest of the record holds.
    bool Count(uint32_t* n, uint32_t size) {
        // Checked before anything is allocated, so a broken count cannot ask for a huge array. The
        // product is taken in 64 bits: a count of 0x80000000 with size 2 would wrap to 0 in 32
        // bits and pass.
        return U32(n) && uint64_t(*n) * size <= zvmRemainingBytes(file_);
    }
    bool Text(std::u16string* out) {
        uint32_t n = 0;
        if (!Count(&n, 2)) return false;
        out->assign(n, u'\0');
        return n == 0 || zvmReadUnits(file_, out->data(), n);
    }
    // `size` is the number of bytes one element takes in the record, not sizeof(T), and must match
    // what `read` consumes. The vector is resized to the new count, so it can be reused from one
    // list to the next; after a failure it may be only partly filled.
    template <class T, class Read>
    bool Values(std::vector<T>* out, uint32_t size, Read read) {
        uint32_t n = 0;
        if (!Count(&n, size)) return false;
        out->resize(n);
        for (T& v : *out) {
            if (!read(&v)) return false;
        }
        return true;
    }
    bool Doubles(std::vector<double>* out) {
        return Values(out, 8, [this](double* v) { return F64(v); });
    }
    bool Points(std::vector<EFloatPoint>* out) {
        // A point is two 32-bit floats, which makes the same 8 bytes per element as one double.
        return Values(out, 8, [this](EFloatPoint* p) { return F32(&p->x) && F32(&p->y); });
    }

private:
    AxoFileObject* file_;
};

// Writes the count, then the control values: one 64-bit number for a double curve, x and y as
// 32-bit floats for a point curve. Doubles and Points read these two layouts, so a change here
// needs the same change there.
template <class T>
bool WriteCurve(RecordWriter& w, const EBezierCurve<T>& curve) {
    if (!w.U32(curve.GetCount())) return false;
    for (uint32_t i = 0; i < curve.GetCount(); i++) {
        if constexpr (std::is_same_v<T, double>) {
            if (!w.F64(curve[i])) return false;
        } else {
            if (!w.F32(curve[i].x) || !w.F32(curve[i].y)) return false;
        }
    }
    return true;
}

// An empty list frees the curve, so a curve the sprite had before loading does not outlive a
// record that has none. Otherwise the result of Assign decides whether the load goes on.
template <class T>
bool StoreCurve(EBezierCurve<T>& curve, const std::vector<T>& values) {
    if (values.empty()) {
        curve.Free();
        return true;
    }
    return curve.Assign(values.data(), static_cast<uint32_t>(values.size()));
}

// Fifteen 32-bit values in a fixed order. ReadParam has to name the same fields in the same order,
// or every field after the difference is read from the wrong place.
bool WriteParam(RecordWriter& w, const SpriteParam& p) {
    return w.U32(p.nFlags) && w.I32(p.ptDstPos.x) && w.I32(p.ptDstPos.y) &&
           w.I32(p.ptRevCenter.x) && w.I32(p.ptRevCenter.y) && w.F32(p.rHorzUnit) &&
           w.F32(p.rVertUnit) && w.F32(p.rRevAngle) && w.F32(p.rCrossingAngle) &&
           w.U32(p.rgbDimColor) && w.U32(p.rgbLightColor) && w.U32(p.nTransparency) &&
           w.F32(p.rZOrder) && w.U32(p.rgbColorParam1) && w.F32(p.rZScale);
}

// A parameter block the sprite can lay out: finite numbers, and positions
// and scales whose products with any image size stay within 32 bits.
bool ParamFits(const SpriteParam& p) {
    constexpr int32_t kMaxPosition = 1 << 30;
    constexpr float kMaxUnit = 4096.0f;
    for (int32_t v : {p.ptDstPos.x, p.ptDstPos.y, p.ptRevCenter.x, p.ptRevCenter.y}) {
        // The limits themselves are allowed: 1073741824 passes and 1073741825 fails, with the same
        // on the negative side.
        if (v < -kMaxPosition || v > kMaxPosition) return false;
    }
    for (float v : {p.rHorzUnit, p.rVertUnit, p.rZScale}) {
        // The isfinite test is needed for NaN: a comparison with NaN is false, so the size test
        // alone would let it through. Zero and negative scales down to -4096 are accepted.
        if (!std::isfinite(v) || std::fabs(v) > kMaxUnit) return false;
    }
    for (float v : {p.rRevAngle, p.rCrossingAngle, p.rZOrder}) {
        if (!std::isfinite(v) || std::fabs(v) > 1e9f) return false;
    }
    return true;
}

// Stops at the first failed read, leaving the block partly filled. It checks no ranges; the caller
// runs ParamFits before giving the block to a sprite.
bool ReadParam(RecordReader& r, SpriteParam* p) {
    return r.U32(&p->nFlags) && r.I32(&p->ptDstPos.x) && r.I32(&p->ptDstPos.y) &&
           r.I32(&p->ptRevCenter.x) && r.I32(&p->ptRevCenter.y) && r.F32(&p->rHorzUnit) &&
           r.F32(&p->rVertUnit) && r.F32(&p->rRevAngle) && r.F32(&p->rCrossingAngle) &&
           r.U32(&p->rgbDimColor) && r.U32(&p->rgbLightColor) && r.U32(&p->nTransparency) &&
           r.F32(&p->rZOrder) && r.U32(&p->rgbColorParam1) && r.F32(&p->rZScale);
}

// A String element's text, when the element is a String.
bool StringElement(const ZvmHash& hash, const WChar* name, std::u16string* out) {
    ZvmObject* o = hash.GetNamedElement(name);
    // A missing element and one of another type are treated alike: the result is false and *out is
    // untouched. This is what makes each saved property optional in ReplayControl.
    if (!o || o->GetTypeCode() != kZvmTypeString) return false;
    const ZvmSourceStream& text = static_cast<ZvmString*>(o)->GetText();
    out->assign(text.GetText() ? text.GetText() : u"", text.GetLength());
    return true;
}

bool IntegerElement(const ZvmHash& hash, const WChar* name, int64_t* out) {
    ZvmObject* o = hash.GetNamedElement(name);
    if (!o || o->GetTypeCode() != kZvmTypeInteger) return false;
    *out = static_cast<ZvmInteger*>(o)->GetValue();
    return true;
}

// Puts the saved properties of one control back on it.
void ReplayControl(ESpriteInterface* c, const ZvmHash& state, ZvmResourceManager* manager) {
    // Properties absent from the state are left as the page set them up. The image is looked up
    // through the page's manager, so without a manager that step is skipped while the others still
    // run.
    AxoObject* object = static_cast<ESprite*>(c);
    std::u16string text;
    int64_t value = 0;
    if (StringElement(state, u"text", &text)) c->SetSpriteText(text.c_str());
    if (StringElement(state, u"font", &text)) c->SetSpriteFontFace(text.c_str());
    auto* animated = CheckedCast<EAnimationSprite>(object);
    if (animated && manager && StringElement(state, u"image", &text)) {
        EFormResourceManager& form = *manager;
        // An animation of that name is tried first, then a still image.
        if (auto* animation = CheckedCast<UvoAnimation>(form.GetResource(text.c_str()))) {
            animated->AttachAnimation(animation);
        } else {
            // This record lives only to the end of the branch, so nothing may keep a pointer to it
            // afterwards.
            UvoImageBuffer view{};
            if (UvoImageBuffer* image = form.GetImageResource(text.c_str(), &view)) {
                animated->EImageSprite::Duplicate(image, nullptr);
            } else {
                // A name that leads to neither an animation nor an image clears the control's
                // picture instead of leaving the one the page gave it.
                animated->EImageSprite::Attach(nullptr);
            }
        }
    }
    if (IntegerElement(state, u"transparency", &value)) {
        c->SetTransparency(static_cast<uint32_t>(value));
    }
    if (IntegerElement(state, u"enabled", &value)) c->Enable(value != 0);
    // The command goes out last, when the control already has its text, image, transparency and
    // enabled state.
    if (StringElement(state, u"command", &text)) {
        EDescription command;
        EStreamWideString stream(text.c_str());
        command.ParseXML(stream, 0);
        c->SendCommand(&command, 0);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Identity, assignment and the operators

ZvmObject* ZvmSprite::CastToType(const WChar* name) {
    if (name &&
        (WideCompareNoCase(name, u"Sprite") == 0 || WideCompareNoCase(name, u"Resource") == 0)) {
        // The object pointer is taken through the ZvmResource base, as in Duplicate and Move, so
        // that pointers to the same sprite compare equal.
        return static_cast<ZvmResource*>(this);
    }
    return nullptr;
}

// Carries over the sprite's own image buffer and its draw parameters. The code copies no name,
// children, references or playback state. Without an own buffer the new sprite receives the
// parameters alone.
ZvmObject* ZvmSprite::Duplicate() {
    auto* copy = new ZvmSprite;
    if (!copy) return nullptr;
    if (UvoImageBuffer* own = GetOwnBuffer()) copy->ZvmSpriteTreePart::Copy(own, 0);
    SpriteParam param;
    GetParameter(&param);
    copy->SetParameter(&param);
    return static_cast<ZvmResource*>(copy);
}

// The source may be a reference, so the type test uses what it points to, while the release at the
// end works on the object that was passed in.
AxoError ZvmSprite::Move(ZvmContext* context, ZvmObject* source) {
    auto* other = CheckedCast<ZvmSprite>(ZvmObject::Dereference(source));
    if (!other) {
        return AXO_ERROR_TEXT(u8"Sprite への代入元オブジェクトが Sprite ではありません。");
    }
    // Assigning a sprite to itself changes nothing. If the other sprite has no own buffer, this
    // one keeps its image and takes over only the parameters.
    if (other != this) {
        if (UvoImageBuffer* own = other->GetOwnBuffer()) ZvmSpriteTreePart::Copy(own, 0);
        SpriteParam param;
        other->GetParameter(&param);
        SetParameter(&param);
    }
    // The sprite must not release itself when it is both target and source.
    if (source != static_cast<ZvmObject*>(static_cast<ZvmResource*>(this))) {
        zvmReleaseTemporary(context, source);
    }
    return kAxoSuccess;
}

AxoError ZvmSprite::UnaryOperate(ZvmContext*, int32_t) {
    return AXO_ERROR_TEXT(u8"Sprite の定義されていない単項演算子です。");
}

AxoError ZvmSprite::Operate(ZvmContext*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"Sprite の定義されていない二項演算子です。");
}

AxoError ZvmSprite::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"Sprite の定義されていない比較演算子です。");
}

AxoError ZvmSprite::GetElementIndex(int32_t*, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"Sprite の定義されていないメンバ参照です。");
}

ZvmObject* ZvmSprite::GetElementAt(int32_t) {
    return nullptr;
}

ZvmObject* ZvmSprite::SetElementAt(int32_t, ZvmObject*) {
    return nullptr;
}

// Member numbers below the base belong to ZvmResource; the rest count into the sprite's own
// registry. With a base of 10, index 12 calls sprite handler 2, and an index past the registry's
// end gives the undefined-member error.
AxoError ZvmSprite::CallMemberFunction(ZvmContext* context, int32_t index,
                                       ZvmArguments* arguments) {
    const int32_t base = ZvmResource::MemberRange();
    if (index >= 0 && index < base) {
        return ZvmResource::CallMemberFunction(context, index, arguments);
    }
    // Taken in 64 bits because a negative index reaches this line too, and subtracting the base
    // from the lowest 32-bit number would overflow.
    const int64_t ordinal = int64_t(index) - base;
    if (index < 0 || ordinal >= zvmRegistrySize(s_registry)) return UndefinedMember();
    return zvmCallSpriteHandler(this, static_cast<int32_t>(ordinal), context, arguments);
}

// ---------------------------------------------------------------------------
// Links

void ZvmSprite::LinkElements() {
    // The same six members are handled here, in ReleaseReferences and in RestoreReferences, after
    // the base class. A new reference member has to be added to all three, and to Serialize and
    // Deserialize if it is to be saved.
    ZvmResource::LinkElements();
    m_imageReference.LinkElements();
    m_maskReference.LinkElements();
    m_parentReference.LinkElements();
    m_pageManagerReference.LinkElements();
    m_controlStates.LinkElements();
    m_toneFilterReference.LinkElements();
}

void ZvmSprite::ReleaseReferences(ZvmContext* context) {
    // Leaves the parent's child list before the references are let go. Hiding and detaching share
    // one lock, so another thread that takes the lock cannot find the sprite hidden but still
    // attached.
    if (auto* server = CheckedCast<ESpriteServer>(GetParent())) {
        UnderTreeLock([&] {
            SetVisible(false);
            server->DetachSprite(static_cast<ESprite*>(GetSpritePart()));
        });
    }
    ZvmResource::ReleaseReferences(context);
    m_imageReference.ReleaseReferences(context);
    m_maskReference.ReleaseReferences(context);
    m_parentReference.ReleaseReferences(context);
    m_pageManagerReference.ReleaseReferences(context);
    m_controlStates.ReleaseReferences(context);
    m_toneFilterReference.ReleaseReferences(context);
    DeleteNativeChildren();
    ZvmSpriteTreePart::DetachAllSprite();
}

// Second half of loading: Deserialize only stores numbers and references, and this turns them into
// a working sprite. The order matters: references first, then the image, then the page, and the
// control states only once the page's controls exist.
AxoError ZvmSprite::RestoreReferences(ZvmContext* context) {
    ZvmResource::RestoreReferences(context);
    m_imageReference.RestoreReferences(context);
    m_maskReference.RestoreReferences(context);
    m_parentReference.RestoreReferences(context);
    m_pageManagerReference.RestoreReferences(context);
    m_controlStates.RestoreReferences(context);
    m_toneFilterReference.RestoreReferences(context);

    // The image: a frame or the whole animation of the Resource shown, or
    // of the sprite's own content.
    UvoAnimation* animation = nullptr;
    if (ZvmObject* shown = ZvmObject::Dereference(&m_imageReference)) {
        if (auto* resource = CheckedCast<ZvmResource>(shown)) {
            animation = CheckedCast<UvoAnimation>(resource->GetContent());
            // What the sprite shows is the other Resource's; nothing of its
            // own is to be deleted for it (owned content stays owned).
            if (animation && !m_content) SetContent(nullptr, kNone);
        }
    } else {
        animation = CheckedCast<UvoAnimation>(m_content);
    }
    if (animation) {
        // The draw parameters came from the record. They are set aside here and put back after the
        // image is attached, so the saved position and scale win over whatever attaching sets.
        SpriteParam param;
        GetParameter(&param);
        // A negative frame index stands for the whole animation; zero or more picks that one
        // frame, cut to the saved source rectangle.
        if (m_frameIndex < 0) {
            // Attaching resets the playback fields the record brought.
            const int32_t repeat = m_repeat, start = static_cast<int32_t>(m_frame),
                          endTime = static_cast<int32_t>(m_endTime), loop = m_loopStart,
                          last = m_endFrame;
            AttachAnimation(animation);
            BeginAnimation(repeat, start, endTime, loop, last);
        } else {
            const UvoRect rect{m_sourceRect[0], m_sourceRect[1], m_sourceRect[2], m_sourceRect[3]};
            ZvmSpriteTreePart::Duplicate(animation->GetImage(static_cast<uint32_t>(m_frameIndex)),
                                         &rect);
        }
        SetParameter(&param);
    }

    // The page is built anew; its name, draw parameters and control states
    // survive the rebuild.
    ZvmResourceManager* manager = nullptr;
    // An empty page ID means the sprite was not built from a page, and the manager then stays null
    // for ReplayControl as well.
    if (m_pageID.GetLength() != 0) {
        manager = CheckedCast<ZvmResourceManager>(ZvmObject::Dereference(&m_pageManagerReference));
        ZvmHash kept;
        kept.CopyFrom(m_controlStates);
        const std::u16string name = GetName();
        // A copy, so the text passed to CreateFormPage stays valid whatever the rebuild does to
        // the sprite's own member.
        const EWideString id = m_pageID;
        SpriteParam param;
        GetParameter(&param);
        // If the reference leads to no manager, no page is built. The lines below then just write
        // the kept values back.
        if (manager) manager->CreateFormPage(this, id.GetText());
        SetParameter(&param);
        SetName(name.c_str());
        m_controlStates.CopyFrom(kept);
    }

    ENamedEntryArray& states = m_controlStates.GetEntries();
    for (uint32_t i = 0; i < states.GetLength(); i++) {
        ENamedEntry* entry = states.GetAt(i);
        if (!entry) continue;
        auto* state = CheckedCast<ZvmHash>(entry->GetObject());
        // The type code is checked as well as the class, so an object derived from ZvmHash that
        // reports another type is passed over.
        if (!state || state->GetTypeCode() != kZvmTypeHash) continue;
        // Entries are keyed by control ID. A state whose control is not found is skipped and stays
        // in m_controlStates.
        if (ESpriteInterface* c = FindSpriteByID(entry->GetName().GetText(), true)) {
            ReplayControl(c, *state, manager);
        }
    }

    if (auto* filter = CheckedCast<ZvmToneFilter>(ZvmObject::Dereference(&m_toneFilterReference))) {
        AttachToneFilter(filter);
    }
    if (auto* mask = CheckedCast<ZvmResource>(ZvmObject::Dereference(&m_maskReference))) {
        // The mask is applied only if the Resource holds a UvoImage, with the slope read from the
        // record.
        if (auto* image = CheckedCast<UvoImage>(mask->GetContent())) {
            SetAlphaImage(image->record, m_maskSlope);
        }
    }

    // Back into the parent, unless that would close a loop of the tree or
    // leave the sprite in two child lists.
    auto* parent = CheckedCast<ZvmSprite>(ZvmObject::Dereference(&m_parentReference));
    // Nothing is done when the sprite already sits under this parent, so it is not added a second
    // time.
    if (parent && GetParent() != static_cast<ESprite*>(parent->GetSpritePart())) {
        bool loop = false;
        // Walks from the new parent up to the root. If sprite A names B as its parent while B is
        // already below A, the walk passes B, reaches A and stops with loop set. Naming itself as
        // parent is caught on the first step.
        for (ESprite* p = parent->GetSpritePart(); p && !loop; p = p->GetParent()) {
            loop = p == static_cast<ESprite*>(GetSpritePart());
        }
        if (!loop) {
            UnderTreeLock([&] {
                ESprite* part = GetSpritePart();
                // The old parent gives the sprite up before the new one takes it, all under one
                // lock, so other lock holders find it in one list at most.
                if (auto* old = CheckedCast<ESpriteServer>(GetParent())) old->DetachSprite(part);
                static_cast<ESpriteServer*>(parent->GetSpritePart())->AddSprite(m_priority, part);
                InvalidateAll();
            });
        }
    }
    return kAxoSuccess;
}

// ---------------------------------------------------------------------------
// The saved record

AxoError ZvmSprite::Serialize(AxoFileObject* file, ZvmContext* context) {
    if (!file) return kAxoErrorGeneral;
    m_recordVersion = 1;
    // The reference is refreshed from the live tree just before it is written. A parent that is
    // not a ZvmSprite is saved as no parent.
    auto* parent = CheckedCast<ZvmSprite>(GetParent());
    m_parentReference.SetReference(parent ? static_cast<ZvmResource*>(parent) : nullptr, nullptr);

    RecordWriter w(file);
    if (!w.U32(m_recordVersion)) return kAxoErrorGeneral;
    if (AxoError r = m_parentReference.Serialize(file, context)) return r;
    const UvoImageBuffer* zBuffer = m_zBuffer.record;
    if (!w.I32(m_ownFormat) || !w.U32(m_ownWidth) || !w.U32(m_ownHeight) ||
        !w.U32(zBuffer ? zBuffer->format : 0) ||
        !w.Text(m_pageID.GetText(), m_pageID.GetLength())) {
        return kAxoErrorGeneral;
    }
    if (AxoError r = m_pageManagerReference.Serialize(file, context)) return r;
    if (AxoError r = ZvmResource::Serialize(file, context)) return r;
    if (AxoError r = m_controlStates.Serialize(file, context)) return r;
    if (AxoError r = m_toneFilterReference.Serialize(file, context)) return r;

    SpriteParam param;
    GetParameter(&param);
    const std::u16string& name = GetName();
    // The results of this run are ignored on purpose, since the writer remembers the first
    // failure. It must be asked through ok() before m_imageReference writes to the file itself.
    w.U32(GetFlags());
    w.Flag(IsBackColorEnabled());
    w.U32(GetBackColor(nullptr));
    w.Flag(m_dynamic);
    w.I32(m_priority);
    w.Flag(m_visible);
    WriteParam(w, param);
    w.U32(m_maskSlope);
    w.U32(m_blendDegree);
    for (float v : m_viewer) w.F32(v);
    w.U32(GetDrawFunctionFlags());
    w.U32(GetRenderFunctionFlags());
    w.Text(name.data(), static_cast<uint32_t>(name.size()));
    // Deserialize refuses the record unless it finds this zero directly after the name.
    w.U32(0);
    w.I32(m_frameIndex);
    for (int32_t v : m_sourceRect) w.I32(v);
    if (!w.ok()) return kAxoErrorGeneral;
    if (AxoError r = m_imageReference.Serialize(file, context)) return r;
    if (AxoError r = m_maskReference.Serialize(file, context)) return r;

    const ZvmActivation& a = m_activation;
    w.I32(m_repeat);
    w.U32(m_frame);
    w.I32(m_loopStart);
    w.I32(m_endFrame);
    w.U32(m_endTime);
    w.I32(a.m_elapsed);
    w.Flag(a.m_envelopeArmed);
    WriteCurve(w, a.m_envelope);
    w.Flag(a.m_pathArmed);
    WriteCurve(w, a.m_position);
    WriteCurve(w, a.m_angle);
    WriteCurve(w, a.m_scale);
    w.U32(a.m_mode);
    w.I32(a.m_total);
    w.U32(a.GetDurationCount());
    // Each duration takes 32 bits, matching the element size of 4 that Deserialize gives to
    // Values.
    for (uint32_t i = 0; i < a.GetDurationCount(); i++) w.I32(a.GetDuration(i));
    w.U32(0);
    return w.ok() ? kAxoSuccess : kAxoErrorGeneral;
}

// Reads in exactly the order Serialize writes and gives up at the first bad field. Fields already
// read stay changed after an error.
AxoError ZvmSprite::Deserialize(AxoFileObject* file, ZvmContext* context) {
    if (!file) return kAxoErrorGeneral;
    RecordReader r(file);
    if (!r.U32(&m_recordVersion)) return kAxoErrorGeneral;
    if (AxoError e = m_parentReference.Deserialize(file, context)) return e;

    int32_t format = -1;
    uint32_t width = 0, height = 0, zFormat = 0;
    if (!r.I32(&format) || !r.U32(&width) || !r.U32(&height)) return kAxoErrorGeneral;
    // Format -1 or a zero side means the sprite had no own buffer. The size limits are then not
    // applied and no buffer is created.
    const bool buffer = format != -1 && width != 0 && height != 0;
    const uint32_t bits = static_cast<uint32_t>(format) == kGreyFormat ? 8 : 32;
    // The sides and the area are tested separately: 16384 x 16384 in the grey format passes the
    // side limit, but its 268435456 bytes are over the buffer limit.
    if (buffer && (width > kMaxSide || height > kMaxSide ||
                   uint64_t(width) * height * (bits / 8) > kMaxBufferBytes)) {
        return kAxoErrorGeneral;
    }
    m_ownFormat = format;
    m_ownWidth = width;
    m_ownHeight = height;
    if (buffer) {
        ZvmSpriteTreePart::Create(static_cast<uint32_t>(format), static_cast<int32_t>(width),
                                  static_cast<int32_t>(height), bits, 0);
    }
    if (!r.U32(&zFormat)) return kAxoErrorGeneral;
    if (zFormat == kZBufferFormat) CreateZBuffer();
    std::u16string text;
    if (!r.Text(&text)) return kAxoErrorGeneral;
    m_pageID = text.c_str();
    if (AxoError e = m_pageManagerReference.Deserialize(file, context)) return e;
    if (AxoError e = ZvmResource::Deserialize(file, context)) return e;
    if (AxoError e = m_controlStates.Deserialize(file, context)) return e;
    if (AxoError e = m_toneFilterReference.Deserialize(file, context)) return e;

    uint32_t u = 0, v = 0;
    if (!r.U32(&m_flags)) return kAxoErrorGeneral;
    if (!r.U32(&u) || !r.U32(&v)) return kAxoErrorGeneral;
    // The record has the enabled flag first and the colour second, the reverse of the argument
    // order.
    SetBackColor(v, u != 0);
    if (!r.U32(&u)) return kAxoErrorGeneral;
    m_dynamic = u != 0;
    if (!r.I32(&m_priority)) return kAxoErrorGeneral;
    if (!r.U32(&u)) return kAxoErrorGeneral;
    SetVisible(u != 0);
    SpriteParam param;
    // Starting from the sprite's current parameters keeps the value of any member that ReadParam
    // does not fill.
    GetParameter(&param);
    // The range test comes before SetParameter, so a refused block never reaches the sprite.
    if (!ReadParam(r, &param) || !ParamFits(param)) return kAxoErrorGeneral;
    SetParameter(&param);
    if (!r.U32(&m_maskSlope) || !r.U32(&m_blendDegree)) return kAxoErrorGeneral;
    float viewer[3];
    if (!r.F32(&viewer[0]) || !r.F32(&viewer[1]) || !r.F32(&viewer[2])) return kAxoErrorGeneral;
    // Set only after all three numbers have been read, so a short record does not leave a mixed
    // position.
    SetScreenPosition(viewer);
    if (!r.U32(&u) || !r.U32(&v)) return kAxoErrorGeneral;
    SetDrawFunctionFlags(u);
    SetRenderFunctionFlags(v);
    if (!r.Text(&text)) return kAxoErrorGeneral;
    m_name = text;
    if (!r.U32(&u) || u != 0) return kAxoErrorGeneral;

    // The frame index, source rectangle and playback fields are only stored here.
    // RestoreReferences uses them once the reference to the animation can be followed.
    if (!r.I32(&m_frameIndex)) return kAxoErrorGeneral;
    for (int32_t& side : m_sourceRect) {
        if (!r.I32(&side)) return kAxoErrorGeneral;
    }
    if (AxoError e = m_imageReference.Deserialize(file, context)) return e;
    if (AxoError e = m_maskReference.Deserialize(file, context)) return e;
    if (!r.I32(&m_repeat) || !r.U32(&m_frame) || !r.I32(&m_loopStart) || !r.I32(&m_endFrame) ||
        !r.U32(&m_endTime)) {
        return kAxoErrorGeneral;
    }

    ZvmActivation& a = m_activation;
    if (!r.I32(&a.m_elapsed) || !r.U32(&u)) return kAxoErrorGeneral;
    a.m_envelopeArmed = u != 0;
    std::vector<double> values;
    std::vector<EFloatPoint> points;
    if (!r.Doubles(&values) || !StoreCurve(a.m_envelope, values)) return kAxoErrorGeneral;
    if (!r.U32(&u)) return kAxoErrorGeneral;
    a.m_pathArmed = u != 0;
    if (!r.Points(&points) || !StoreCurve(a.m_position, points)) return kAxoErrorGeneral;
    if (!r.Doubles(&values) || !StoreCurve(a.m_angle, values)) return kAxoErrorGeneral;
    if (!r.Points(&points) || !StoreCurve(a.m_scale, points)) return kAxoErrorGeneral;
    if (!r.U32(&a.m_mode) || !r.I32(&a.m_total)) return kAxoErrorGeneral;
    std::vector<int32_t> durations;
    if (!r.Values(&durations, 4, [&r](int32_t* d) { return r.I32(d); })) return kAxoErrorGeneral;
    a.m_durations.SetSize(static_cast<uint32_t>(durations.size()));
    // Comparing the length afterwards shows whether the array really grew to the requested size
    // before any element is stored.
    if (a.m_durations.GetLength() != durations.size()) return kAxoErrorGeneral;
    for (uint32_t i = 0; i < durations.size(); i++) {
        // The array holds pointers, so the number itself is stored in the pointer. Going through
        // intptr_t keeps the sign: -1 stays -1 at pointer width.
        a.m_durations.SetAt(i, reinterpret_cast<void*>(static_cast<intptr_t>(durations[i])));
    }
    if (!r.U32(&u)) return kAxoErrorGeneral;
    // The closing zero must be there too; another value means the fields did not line up with what
    // Serialize writes.
    return u == 0 ? kAxoSuccess : kAxoErrorGeneral;
}

// ---------------------------------------------------------------------------
// The dump

AxoError ZvmSprite::Dump(EStreamBuffer* stream, int32_t level, ZvmContext*) {
    if (!stream) return kAxoSuccess;
    // One tab more than the level, with negative levels counted as 0: level 0 gives one tab, level
    // 2 gives three. The first line of the dump is written without this indent.
    const std::string indent(static_cast<size_t>(level < 0 ? 0 : level) + 1, '\t');
    std::string text = PLAT_SJIS(u8"<画像未設定>\r\n");
    if (const UvoImageBuffer* own = GetOwnBuffer()) {
        try {
            // For a 640 x 480 buffer with 32 bits per pixel, the part after the label reads
            // "640x480 32bpp>".
            text = std::string(PLAT_SJIS(u8"<画像サイズ = ")) + std::to_string(own->width) + "x" +
                   std::to_string(own->height) + " " + std::to_string(own->bitsPerPixel) +
                   "bpp>\r\n";
        } catch (const std::exception&) {
            text = PLAT_SJIS(u8"<画像未設定>\r\n");
        }
    }
    if (m_fileName.GetLength() != 0) {
        text += indent + PLAT_SJIS(u8"ファイル = ") + "\"" +
                plat::Utf16ToSjis(std::u16string(m_fileName.GetText(), m_fileName.GetLength())) +
                "\"\r\n";
    }
    UvoPoint position{};
    GetPosition(&position);
    text += indent + PLAT_SJIS(u8"表示座標 = (") + std::to_string(position.x) + "," +
            std::to_string(position.y) + ")\r\n";
    text += indent + PLAT_SJIS(u8"透明度 = ") + std::to_string(GetTransparency()) + "\r\n";
    // The last line gets no line break, unlike those above it, so whatever is written to the
    // stream next continues on it.
    text += indent + PLAT_SJIS(u8"表示優先度 = ") + std::to_string(m_priority);
    stream->Write(text.data(), static_cast<uint32_t>(text.size()));
    return kAxoSuccess;
}
