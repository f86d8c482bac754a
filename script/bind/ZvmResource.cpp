/*
 * Registers the script class "Resource" and manages the content such an object holds. Loads by
 * name and AttachResource first empty the object through Release, which ends in ReleaseContent,
 * and then store the new content with its kind. The kind decides ownership: content of kind kNone
 * is borrowed and just forgotten, other content is deleted. Borrowed content may come with a link
 * to its lender, which Duplicate passes on to the copy.
 */
#include "script/bind/ZvmResource.h"

#include "base/file/ERawFile.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "media/sound/EWaveMixingServer.h"
#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

ZvmObject* CreateResource() { return new ZvmResource; }

// The runtime's shared sound output: the direct device alone, or the wave
// device with the clock that discards the sound as the last resort.
EWaveMixingServer* OpenMixerDirect(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                                   uint32_t channels, uint32_t bits) {
    auto* mixer = new EWaveMixingServer;
    if (!mixer) return nullptr;
    if (mixer->OpenDirectSound(bufferMs, timerMs, rate, channels, bits) != kAxoSuccess) {
        delete mixer;
        return nullptr;
    }
    return mixer;
}

EWaveMixingServer* OpenMixer(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                             uint32_t channels, uint32_t bits) {
    auto* mixer = new EWaveMixingServer;
    if (!mixer) return nullptr;
    // The device-less open is tried just when the normal one fails, so null comes back when both
    // have failed.
    if (mixer->Open(bufferMs, timerMs, rate, channels, bits) != kAxoSuccess &&
        mixer->OpenWithoutDevice(bufferMs, timerMs, rate, channels, bits) != kAxoSuccess) {
        delete mixer;
        return nullptr;
    }
    return mixer;
}

void CloseMixer(EWaveMixingServer* mixer) {
    if (!mixer) return;
    mixer->Close();
    delete mixer;
}

// The class joins the registration table and the factory, and the shared
// mixer's openers join the runtime, before main.
const bool g_registered = [] {
    zvmRegisterClass(&ZvmResource::s_registry, ZvmResource::kMemberNames);
    zvmRegisterBoundClass(u"Resource", CreateResource);
    zvmSetSoundHooks({OpenMixerDirect, OpenMixer, CloseMixer});
    return true;
}();

}  // namespace

// Constant initialisation makes this null before the registration above runs, although it is
// defined further down. An initial value computed at run time would be set after the registration
// and overwrite its result.
ZvmStrTagArray* ZvmResource::s_registry = nullptr;

const WChar* const ZvmResource::kMemberNames[] = {
    u"LoadImage", u"LoadSound", u"LoadMidi", u"SaveImage", u"Release", u"AttachSound",
    u"Play", u"PlayFrom", u"SetRewindingPortion", u"Stop", u"Pause", u"Restart",
    u"GetVolume", u"SetVolume", u"GetTotalVolume", u"SetTotalVolume", u"IsPlaying",
    u"GetPlayingPosition", u"GetInfo", u"SetVolumeEnvelope", u"CancelVolumeEnvelope",
    u"IsPendingEnvelope", u"GetPixel", nullptr};

int32_t ZvmResource::MemberRange() { return zvmRegistrySize(s_registry); }

// Content given here has kind kNone, so the destructor does not delete it, and no lender is linked
// until Borrow names one.
ZvmResource::ZvmResource(AxoObject* content)
    : m_kind(kNone),
      m_volumeGroup(-1),
      m_content(content),
      m_volumeLeft(1.0f),
      m_volumeRight(1.0f),
      m_envelopePending(false),
      m_startEvent(nullptr),
      m_envelopePoints(nullptr),
      m_envelopeCount(0),
      m_threshold(-1),
      m_rewind(-1),
      m_startPosition(0),
      m_endPosition(-1),
      m_loop(2),
      m_lender(this),
      m_pluginBlock(nullptr) {
    (void)g_registered;
}

ZvmResource::~ZvmResource() {
    // This has to come before the points are deleted: it cancels the envelope and waits for the
    // thread that applies them.
    ZvmResource::Release();
    zvmHeapFree(m_pluginBlock);
    m_pluginBlock = nullptr;
    delete[] m_envelopePoints;
    m_envelopePoints = nullptr;
}

const WChar* ZvmResource::GetTypeName() const { return u"Resource"; }

ZvmObject* ZvmResource::Duplicate() {
    auto* copy = new ZvmResource;
    // Loaded content leaves the copy empty, because two owners would each delete the same object.
    if (copy && m_kind == kNone) copy->Borrow(m_content, GetLender());
    return copy;
}

// Nothing is deleted here, so content this object owns has to be released before the call.
void ZvmResource::Borrow(AxoObject* content, ZvmObject* lender) {
    m_kind = kNone;
    m_content = content;
    m_lender.SetReference(content ? lender : nullptr, nullptr);
}

void ZvmResource::ForgetBorrowed() {
    // Owned content stays; the link to the lender is dropped in either case.
    if (m_kind == kNone) m_content = nullptr;
    m_lender.SetReference(nullptr, nullptr);
}

AxoError ZvmResource::GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                             const WChar* name) {
    return zvmFindMember(
        s_registry, index, name,
        AXO_ERROR_TEXT(u8"Resource 型の定義されていないメンバ関数を呼び出そうとしています。"));
}

AxoFileObject* zvmOpenBindingFile(const WChar* path, ZvmContext* context, uint32_t mode) {
    if (context) return context->OpenFile(path, mode);
    EString narrow(path ? path : u"");
    auto* file = new ERawFile;
    if (!file) return nullptr;
    if (file->Open(narrow.GetText(), mode) != kAxoSuccess) {
        delete file;
        return nullptr;
    }
    return file;
}

AxoFileObject* ZvmResource::OpenFile(const WChar* path, ZvmContext* context) {
    return zvmOpenBindingFile(path, context, kZvmOpenReadShared);
}

AxoError ZvmResource::LoadImage(const WChar* path, ZvmContext* context) {
    Release();
    AxoFileObject* file = OpenFile(path, context);
    if (!file) return kAxoErrorGeneral;
    AxoError r = LoadImage(file);
    // Set after the load, since a Release inside the file form would clear the name again.
    m_fileName = path ? path : u"";
    delete file;
    return r;
}

AxoError ZvmResource::LoadImage(AxoFileObject* file) {
    // Loading over content lets the old content go rather than leak it.
    if (m_content) Release();
    auto* loader = new UvoMediaLoader;
    if (!loader) return kAxoErrorGeneral;
    if (loader->LoadFromFileObject(file, 0, 0) != kAxoSuccess) {
        delete loader;
        return kAxoErrorGeneral;
    }
    // The loader becomes owned content only after a successful load; on failure it is deleted and
    // the Resource stays empty.
    m_kind = kImage;
    m_content = loader;
    return kAxoSuccess;
}

AxoError ZvmResource::AttachResource(AxoObject* content, uint32_t kind, const WChar* name) {
    // Runs before the checks, so a refused kind also leaves the Resource empty. The object passed
    // must not be the one owned here, as it would be deleted before being stored.
    Release();
    if (!content) return kAxoSuccess;
    if (kind != kImage && kind != kSound && kind != kMidi) return kAxoErrorGeneral;
    m_fileName = name ? name : u"";
    m_kind = kind;
    m_content = content;
    return kAxoSuccess;
}

AxoError ZvmResource::Release() {
    ReleaseContent();
    return kAxoSuccess;
}

void ZvmResource::ReleaseContent() {
    // The order matters: the envelope thread ends and playback stops while the content still
    // exists, and the Resource leaves the playing list before the content is deleted.
    CancelVolumeEnvelope();
    if (IsPlaying()) Stop();
    Unregister();
    if (m_kind != kNone && m_content) delete m_content;
    // Kind and pointer are reset together after the delete, so a repeated call finds nothing to
    // delete.
    m_kind = kNone;
    m_content = nullptr;
    m_fileName = EWideString();
    m_source.SetReference(nullptr, nullptr);
    m_lender.SetReference(nullptr, nullptr);
}
