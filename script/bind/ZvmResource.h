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

#include <atomic>
#include <cstdint>

#include "base/AxoError.h"
#include "base/EString.h"
#include "base/EZykThread.h"
#include "base/file/AxoFileObject.h"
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

class EStreamBuffer;
class ZvmResource;

// A Reference to the object that lent a Resource its borrowed content (the
// script resource manager), which finds the Resources it lent to through
// these links and empties them when it goes.
class ZvmLenderLink : public ZvmReference {
    AXO_DECLARE_CLASS(ZvmLenderLink, ZvmReference)

public:
    explicit ZvmLenderLink(ZvmResource* owner) : owner_(owner) {}
    ZvmResource* GetOwner() const { return owner_; }

private:
    ZvmResource* owner_;
};

class ZvmResource : public ZvmObject, public EZykThread {
    AXO_DECLARE_CLASS2(ZvmResource, ZvmObject, EZykThread)

public:
    // Content kinds.
    enum : uint32_t { kNone = 0, kImage = 1, kSound = 2, kMidi = 3 };
    // The sound a sound load makes (script/bind/ZvmResourceMedia.h).
    class ESoundResource;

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
    // A Resource without content, borrowing this one's content (and its
    // lender) when it is kind 0; loaded content is not copied.
    ZvmObject* Duplicate() override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    // "ZVM_RESOURCE_INTERFACE" (any case): the plug-in table of
    // script/bind/ZvmResourcePlugin.h, made once; other names as any object.
    void* GetInterface(const WChar* name) override;
    // The 23 members (script/bind/ZvmResourceMembers.cpp).
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    // Assignment takes over the source's borrowed content and its lender
    // (loaded content is not copied); the source is consumed.
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    AxoError GetElementIndex(int32_t* index, ZvmObject* key) override;
    void LinkElements() override;
    void ReleaseReferences(ZvmContext* context) override;
    // After a context has been loaded: the attached sound's source comes
    // back and is attached again; a sound that played plays on.
    AxoError RestoreReferences(ZvmContext* context) override;
    // The record holds the play state and the file name; the content is
    // loaded again by name.
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

    // Content operations: 0, 1, or a callee's error unchanged.
    // By name: Release (virtual), OpenFile (virtual), the file form
    // (virtual); the path becomes the file name whatever the load answers.
    virtual AxoError LoadImage(const WChar* path, ZvmContext* context);
    // Any format the media loader reads, kept in its own pixel format.
    virtual AxoError LoadImage(AxoFileObject* file);
    // A sound in the engine's format, decoded whole, kept coded or streamed
    // from a duplicate of the file by its length against the threshold
    // (negative: 100000 samples; 0: never examined); else a RIFF WAVE file.
    virtual AxoError LoadSound(const WChar* path, int32_t threshold, ZvmContext* context);
    virtual AxoError LoadSound(AxoFileObject* file, int32_t threshold);
    virtual AxoError LoadMidi(const WChar* path, ZvmContext* context);
    virtual AxoError LoadMidi(AxoFileObject* file);
    // Shares the sound of another Resource (not itself) through a stream of
    // its own; the source is kept in the source reference.
    virtual AxoError AttachSound(ZvmResource* source);
    // Release first; a null object leaves the Resource empty (0); a kind
    // other than 1-3 answers 1 and the object is not taken; else the object
    // becomes owned content of that kind and the name the file name.
    virtual AxoError AttachResource(AxoObject* content, uint32_t kind, const WChar* name);
    // Always 0.
    virtual AxoError Release();
    // The image by MIME type. "video/avi" is written by path (joined to the
    // context's base folder); any other type is encoded first and the
    // target opened (create, write) only when that succeeded, so a failing
    // save leaves the file as it was.
    virtual AxoError SaveImage(const WChar* path, const WChar* mimeType, ZvmContext* context);
    // The engine's formats, BMP, PSD and icons by their exact MIME types;
    // any other type goes to the system encoders. 1 without an image.
    virtual AxoError SaveImageToFile(AxoFileObject* file, const WChar* mimeType);
    // Read, share read; through the context when one is given, else a disk
    // file by the path in the system code page. Null when it does not open;
    // the caller deletes the file.
    virtual AxoFileObject* OpenFile(const WChar* path, ZvmContext* context);

    // Playback (script/bind/ZvmResourcePlayback.cpp). A sound plays on the
    // runtime's shared mixer (1 without one), a song on the MIDI output.
    // Play loops from the rewind argument when it is 0 or more, from the
    // sound's "rewind-point" tag when it is -1, and not at all at -2 (a
    // song loops when the rewind argument is 0 or more). A successful play
    // registers the Resource in its volume group.
    virtual AxoError Play(int32_t rewind, int32_t group);
    virtual AxoError PlayFrom(int32_t start, int32_t end, bool loop, int32_t rewind,
                              int32_t group);
    virtual AxoError SetRewindingPortion(int32_t start, int32_t end);
    virtual AxoError Stop();
    virtual AxoError Pause();
    virtual AxoError Restart();
    virtual AxoError GetVolume(float* left, float* right);
    virtual AxoError SetVolume(float left, float right);
    virtual bool IsPlaying();
    // Ends a running envelope and waits for its thread.
    AxoError CancelVolumeEnvelope();
    bool IsPendingEnvelope() const { return m_envelopePending; }
    // Points are {left, right} pairs of a chain of cubic segments. Fewer
    // than four points, or content that is neither a sound nor a song,
    // answer 1; duration 0 applies the fourth point at once. Envelopes that
    // run over time are applied by a thread of the Resource every 66 ms;
    // one that cannot start answers 1.
    AxoError SetVolumeEnvelope(const float* points, uint32_t count, uint32_t duration);
    // Samples played: with a sound on the shared mixer its position, else 0.
    int64_t GetPlayingPosition();

    // The group that names the mixer's master volume.
    static constexpr int32_t kMasterGroup = INT32_MIN;
    // Group 0..3: its factor; the master group: the mixer's volume (1.0
    // without a mixer); any other group 1.0.
    static float GetTotalVolume(int32_t group);
    // Group 0..3: the factor, applied again to every registered Resource of
    // the group; the master group: the mixer's volume (1 without a mixer);
    // any other group 1.
    static AxoError SetTotalVolume(int32_t group, float volume);

    // A "rewind-point" value: digits in order, one sign before them, blanks
    // skipped anywhere, anything else ends it; no digits: INT32_MIN.
    static int32_t ReadRewindPoint(const WChar* text);

    // The envelope thread: its queue and timer, then the loop.
    uint32_t Run() override;
    void ProcessMessage(plat::Msg* message) override;

    uint32_t GetContentKind() const { return m_kind; }
    AxoObject* GetContent() const { return m_content; }
    const EWideString& GetFileName() const { return m_fileName; }
    int32_t GetVolumeGroup() const { return m_volumeGroup; }
    ZvmReference& GetSourceReference() { return m_source; }
    // The lender of borrowed content, or null.
    ZvmObject* GetLender() const { return m_lender.GetTarget(); }
    // The lender is going: borrowed content is no longer there.
    void ForgetBorrowed();

protected:
    // Borrows `content` (kind 0) from `lender`, which empties this Resource
    // when it goes; no lender: the content is only borrowed.
    void Borrow(AxoObject* content, ZvmObject* lender);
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
    std::atomic<bool> m_envelopePending;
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
    ZvmLenderLink m_lender;
    void* m_pluginBlock;

    // A running envelope is cancelled and its end value applied.
    void ApplyEnvelopeEnd();
    // Out of the playing-resource list, volume group -1.
    void Unregister();
    // After a successful play: the play state, and into the list.
    void Register(int32_t rewind, int32_t start, int32_t end, bool loop, int32_t group);
    // A load by name: release, open, the file form, the file name.
    template <class FileLoad>
    AxoError LoadByName(const WChar* path, ZvmContext* context, FileLoad&& load) {
        Release();
        AxoFileObject* file = OpenFile(path, context);
        if (!file) return kAxoErrorGeneral;
        AxoError r = load(file);
        m_fileName = path ? path : u"";
        delete file;
        return r;
    }

private:
    // The release steps every Release ends with; the destructor runs them
    // alone.
    void ReleaseContent();
};
