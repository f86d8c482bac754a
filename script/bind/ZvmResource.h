// The script class "Resource": one piece of media content (an image or
// animation, a sound, a MIDI song) held by a script object.
//
// Content of kinds 1-3 is owned and deleted by Release; kind 0 content is
// borrowed (the script resource manager hands in the skin resources it
// owns) and Release only forgets it. The thread part exists for the volume
// envelope of the playback operations.
//
// The Resource is the primary base of the script Sprite: a derived class
// that overrides the load of an image by name or Release calls the base's
// inside its own, and reads and sets the content pointer and kind.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/EString.h"
#include "base/EZykThread.h"
#include "script/runtime/ZvmObject.h"
#include "script/runtime/ZvmReference.h"

class AxoFileObject;
class ZvmContext;
class ZvmStrTagArray;

// Read, share read.
constexpr uint32_t kZvmOpenReadShared = 0x12;
// A file opened through the context when one is given (archives, URLs),
// else a disk file by the path in the system code page; null when it does
// not open. The caller deletes the file.
AxoFileObject* zvmOpenBindingFile(const WChar* path, ZvmContext* context, uint32_t mode);

class ZvmResource : public ZvmObject, public EZykThread {
    AXO_DECLARE_CLASS2(ZvmResource, ZvmObject, EZykThread)

public:
    // Content kinds.
    enum : uint32_t { kNone = 0, kImage = 1, kSound = 2, kMidi = 3 };

    static ZvmStrTagArray* s_registry;
    static const WChar* const kMemberNames[];  // 23 names, null-terminated
    // The member indices this class covers (0 while the runtime is closed).
    static int32_t MemberRange();

    // Borrows `content` (kind 0) when it is given.
    explicit ZvmResource(AxoObject* content = nullptr);
    // Runs this class's own Release (never a derived one).
    ~ZvmResource() override;

    // Script-object operations.
    const WChar* GetTypeName() const override;
    // A Resource without content, borrowing this one's content when it is
    // kind 0; loaded content is not copied.
    ZvmObject* Duplicate() override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;

    // Content operations: 0, 1, or a callee's error unchanged.
    // By name: Release (virtual), OpenFile (virtual), the file form
    // (virtual); the path becomes the file name whatever the load answers.
    virtual AxoError LoadImage(const WChar* path, ZvmContext* context);
    // Any format the media loader reads, kept in its own pixel format.
    virtual AxoError LoadImage(AxoFileObject* file);
    // Sound and song loads are not available yet: they release the
    // content and answer 1.
    virtual AxoError LoadSound(const WChar* path, int32_t threshold, ZvmContext* context);
    virtual AxoError LoadSound(AxoFileObject* file, int32_t threshold);
    virtual AxoError LoadMidi(const WChar* path, ZvmContext* context);
    virtual AxoError LoadMidi(AxoFileObject* file);
    virtual AxoError AttachSound(ZvmResource* source);
    // Release first; a null object leaves the Resource empty (0); a kind
    // other than 1-3 answers 1 and the object is not taken; else the object
    // becomes owned content of that kind and the name the file name.
    virtual AxoError AttachResource(AxoObject* content, uint32_t kind, const WChar* name);
    // Always 0.
    virtual AxoError Release();
    // Read, share read; through the context when one is given, else a disk
    // file by the path in the system code page. Null when it does not open;
    // the caller deletes the file.
    virtual AxoFileObject* OpenFile(const WChar* path, ZvmContext* context);

    // Playback. Until sounds can be loaded there is nothing to play: the
    // operations answer 1 and IsPlaying false.
    virtual AxoError Play(bool loop, int32_t rewind, int32_t group);
    virtual AxoError PlayFrom(int32_t start, int32_t end, bool loop, int32_t rewind,
                              int32_t group);
    virtual AxoError SetRewindingPortion(int32_t start, int32_t end);
    virtual AxoError Stop();
    virtual AxoError Pause();
    virtual AxoError Restart();
    virtual AxoError GetVolume(float* left, float* right);
    virtual AxoError SetVolume(float left, float right);
    virtual bool IsPlaying();
    // Nothing runs an envelope yet.
    AxoError CancelVolumeEnvelope();

    uint32_t GetContentKind() const { return m_kind; }
    AxoObject* GetContent() const { return m_content; }
    const EWideString& GetFileName() const { return m_fileName; }
    int32_t GetVolumeGroup() const { return m_volumeGroup; }
    ZvmReference& GetSourceReference() { return m_source; }

protected:
    // For derived classes, which may read and set the content themselves.
    void SetContent(AxoObject* content, uint32_t kind) {
        m_content = content;
        m_kind = kind;
    }

    uint32_t m_kind;
    int32_t m_volumeGroup;
    AxoObject* m_content;
    float m_volumeLeft;
    float m_volumeRight;
    bool m_envelopePending;
    plat::Handle m_startEvent;
    float* m_envelopePoints;  // pairs {left, right}
    uint32_t m_envelopeCount;
    EWideString m_fileName;
    int32_t m_threshold;
    int32_t m_rewind;
    int32_t m_startPosition;
    int32_t m_endPosition;
    uint32_t m_loop;
    ZvmReference m_source;
    void* m_pluginBlock;

private:
    // The release steps every Release ends with; the destructor runs them
    // alone.
    void ReleaseContent();
};
