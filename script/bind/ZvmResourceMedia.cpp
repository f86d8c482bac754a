// The Resource's sound and song loads, the sound attach, the image savers,
// and its behaviour as a script object (assignment, operators, the saved
// record and the dump).
#include "script/bind/ZvmResourceMedia.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/AxoHeap.h"
#include "base/file/EMemoryFile.h"
#include "base/file/ERawFile.h"
#include "base/file/EStreamBuffer.h"
#include "graphics/loader/EWin32IconFile.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "media/container/OZAFile.h"
#include "media/midi/EMidiMusic.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmEnvironment.h"
#include "script/runtime/ZvmFilePath.h"
#include "script/runtime/ZvmSaveData.h"

namespace {

// Sample count used when the caller passes a negative threshold.
constexpr int32_t kDefaultThreshold = 100000;
// Streaming needs a file at least this long as well as a long sound.
constexpr uint32_t kStreamingFileBytes = 0x40000;
// Create, write.
constexpr uint32_t kOpenCreateWrite = 5;

// These numbers are passed to the sound's Open as they are, so their values must not change.
enum : uint32_t { kModeStream = 0, kModeCoded = 1, kModeDecoded = 2 };

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A null text counts as empty. The match is exact, case included, so "image/BMP" is not
// "image/bmp".
bool Same(const WChar* a, const char16_t* b) {
    return std::u16string(a ? a : u"") == b;
}

// The icon of the image: its packed DIB with the height doubled and an
// all-zero mask after the pixels.
AxoError SaveIcon(UvoMediaLoader* loader, AxoFileObject* file) {
    auto* dib = static_cast<uint8_t*>(loader->GetDIB(nullptr));
    if (!dib) return kAxoErrorGeneral;
    const uint32_t width = Le32(dib + 4), height = Le32(dib + 8);
    const uint32_t bits = uint32_t(dib[14]) | uint32_t(dib[15]) << 8;
    uint32_t imageBytes = Le32(dib + 20);
    // The size field may be 0, and is then worked out with rows padded to 4 bytes: 10 pixels at 24
    // bits are 240 bits, (240 + 31) / 32 = 8 words, so 32 bytes a row.
    if (imageBytes == 0) imageBytes = (width * bits + 31) / 32 * 4 * height;
    const uint32_t used = Le32(dib + 32);
    // A colour count of 0 means the full table for the depth: 4 << 8 = 1024 bytes at 8 bits, 64 at
    // 4 bits, and none above 8 bits.
    const uint32_t table = used ? used * 4 : bits <= 8 ? 4u << bits : 0;
    // Room for header, colour table, pixels and as many bytes again for the mask. The vector
    // starts zeroed and only the first part is copied over, which leaves the mask all zero.
    std::vector<uint8_t> icon(size_t(40) + table + 2 * size_t(imageBytes), 0);
    std::memcpy(icon.data(), dib, 40 + table + imageBytes);
    // GetDIB hands over a heap block that is freed here, so everything needed from it must have
    // been read or copied by now.
    axoHeapFree(axoGetGlobalHeap(), dib, 0);
    const uint32_t doubled = height * 2;
    for (int i = 0; i < 4; i++) icon[8 + i] = static_cast<uint8_t>(doubled >> (8 * i));
    EWin32IconFile writer;
    if (AxoError e = writer.AddImage(icon.data(), static_cast<uint32_t>(icon.size()), nullptr)) {
        return e;
    }
    return writer.WriteFile(file, 1);
}

bool WriteI32(AxoFileObject* file, int32_t v) {
    return zvmWriteU32(file, static_cast<uint32_t>(v));
}
// Stores the bit pattern and not a rounded number, so the value comes back exactly: 1.0f is
// written as 0x3F800000.
bool WriteF32(AxoFileObject* file, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return zvmWriteU32(file, u);
}
// Leaves *v untouched when the read fails, so the caller's default stays.
bool ReadI32(AxoFileObject* file, int32_t* v) {
    uint32_t u = 0;
    if (!zvmReadU32(file, &u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
}
bool ReadF32(AxoFileObject* file, float* v) {
    uint32_t u = 0;
    if (!zvmReadU32(file, &u)) return false;
    std::memcpy(v, &u, 4);
    return true;
}

}  // namespace

// The sound is closed before its file is deleted, since a streaming sound reads from that file for
// as long as it is open.
ZvmResource::ESoundResource::~ESoundResource() {
    Close();
    delete m_file;
    m_file = nullptr;
}

// ---------------------------------------------------------------------------
// Loads

AxoError ZvmResource::LoadSound(const WChar* path, int32_t threshold, ZvmContext* context) {
    return LoadByName(path, context,
                      [&](AxoFileObject* file) { return LoadSound(file, threshold); });
}

// Chooses how to hold the sound from its sample count and file size, then falls back to reading a
// plain wave file. With a threshold of 100000, 50000 samples are decoded at once and 200000 stay
// coded. 500000 are streamed if the file has at least 262144 bytes, and stay coded otherwise. A
// threshold of 0 skips the header check and means coded. The old content is released first, so a
// failed load leaves the Resource without it.
AxoError ZvmResource::LoadSound(AxoFileObject* file, int32_t threshold) {
    if (!file) return kAxoErrorGeneral;
    // Loading over content lets the old content go rather than leak it.
    if (m_content) Release();
    const int32_t limit = threshold < 0 ? kDefaultThreshold : threshold;
    uint32_t mode = kModeCoded;
    // The sound need not start at the beginning of the file. Reading the header and a failed Open
    // both move the position, so each later attempt goes back to this one.
    const uint32_t position = file->GetPosition();
    if (limit != 0) {
        OZAFile reader;
        if (reader.Open(file, OZAFile::kOpenHeader) == kAxoSuccess &&
            (reader.contents & OZAFile::kFoundSoundInfo)) {
            const uint32_t total = reader.soundInfo.totalSamples;
            // Four times the threshold is compared in 64 bits: it may not fit
            // in 32.
            if (total < static_cast<uint32_t>(limit)) {
                mode = kModeDecoded;
            } else if (uint64_t(total) >= 4 * uint64_t(static_cast<uint32_t>(limit)) &&
                       file->GetLength() >= kStreamingFileBytes) {
                mode = kModeStream;
            }
        }
        reader.Close();
        file->Seek(static_cast<int32_t>(position), kAxoSeekBegin);
    }
    auto* sound = new ESoundResource;
    if (!sound) return kAxoErrorGeneral;
    AxoError r = kAxoErrorGeneral;
    if (mode == kModeStream) {
        // Streaming goes on after this call returns, when the caller may have deleted its file, so
        // the sound gets a duplicate of its own. It is handed over before Open, so that deleting
        // the sound also deletes the duplicate if opening fails. Without a duplicate, r stays an
        // error and the wave reader is tried.
        AxoFileObject* copy = file->Duplicate();
        sound->SetOwnedFile(copy);
        if (copy) r = sound->Open(copy, kModeStream);
    } else {
        r = sound->Open(file, mode);
    }
    if (r != kAxoSuccess) {
        file->Seek(static_cast<int32_t>(position), kAxoSeekBegin);
        if (sound->ReadWaveFile(file) != kAxoSuccess) {
            delete sound;
            return kAxoErrorGeneral;
        }
    }
    // Set only once the sound is readable. The threshold is stored as resolved, so -1 is kept, and
    // later saved, as 100000.
    m_kind = kSound;
    m_content = sound;
    m_threshold = limit;
    return kAxoSuccess;
}

AxoError ZvmResource::LoadMidi(const WChar* path, ZvmContext* context) {
    return LoadByName(path, context, [&](AxoFileObject* file) { return LoadMidi(file); });
}

// The song is stored only after it has been read, and is deleted if that fails. The earlier
// content has been released by then either way.
AxoError ZvmResource::LoadMidi(AxoFileObject* file) {
    if (!file) return kAxoErrorGeneral;
    if (m_content) Release();
    auto* song = new EMidiMusic;
    if (!song) return kAxoErrorGeneral;
    if (song->ReadMidiFile(file) != kAxoSuccess) {
        delete song;
        return kAxoErrorGeneral;
    }
    m_kind = kMidi;
    m_content = song;
    return kAxoSuccess;
}

AxoError ZvmResource::AttachSound(ZvmResource* source) {
    // Attaching its own sound would release what is to be shared.
    if (!source || source == this) return kAxoErrorGeneral;
    // Only a source whose content is a wave sound can be shared; an image, a song or an empty
    // source is refused before anything here changes.
    auto* wave = CheckedCast<EWaveSound>(source->GetContent());
    if (!wave) return kAxoErrorGeneral;
    auto* stream = new TUKSoundStream;
    if (!stream) return kAxoErrorGeneral;
    if (AxoError r = stream->Attach(wave)) {
        delete stream;
        return r;
    }
    // Until this succeeds the stream belongs to this method, which deletes it on failure;
    // afterwards it belongs to the Resource.
    if (AxoError r = AttachResource(stream, kSound, nullptr)) {
        delete stream;
        return r;
    }
    // Recorded last, so the link exists only for an attach that worked. RestoreReferences uses it
    // to make the stream again after a saved context is read.
    m_source.SetReference(source, nullptr);
    return kAxoSuccess;
}

// ---------------------------------------------------------------------------
// Saving the image

AxoError ZvmResource::SaveImage(const WChar* path, const WChar* mimeType, ZvmContext* context) {
    auto* loader = CheckedCast<UvoMediaLoader>(m_content);
    if (!loader) return kAxoErrorGeneral;
    // SaveAVI takes a path and not a file object, so this type bypasses the context's OpenFile and
    // resolves the path against the base folder here.
    if (Same(mimeType, u"video/avi")) {
        EString narrow(path ? path : u"");
        if (context && context->GetEnvironment()) {
            narrow = ResolveFilePath(context->GetEnvironment()->GetBaseFolder(), narrow.GetText());
        }
        return loader->SaveAVI(narrow.GetText());
    }
    // The image is encoded into memory before the target is opened, so an unknown type or a failed
    // encoding does not create or overwrite the file.
    EMemoryFile encoded;
    if (encoded.Create(0) != kAxoSuccess) return kAxoErrorGeneral;
    if (AxoError r = SaveImageToFile(&encoded, mimeType)) return r;
    AxoFileObject* file = nullptr;
    if (context) {
        file = context->OpenFile(path, kOpenCreateWrite);
    } else {
        EString narrow(path ? path : u"");
        auto* raw = new ERawFile;
        if (raw && raw->Open(narrow.GetText(), kOpenCreateWrite) == kAxoSuccess) {
            file = raw;
        } else {
            delete raw;
        }
    }
    if (!file) return kAxoErrorGeneral;
    const std::vector<uint8_t> bytes = [&] {
        std::vector<uint8_t> out(encoded.GetLength());
        encoded.Seek(0, kAxoSeekBegin);
        if (!out.empty()) encoded.Read(out.data(), static_cast<uint32_t>(out.size()));
        return out;
    }();
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    // An empty encoding counts as success without a write. A short write is an error, but the file
    // has been created by then.
    const AxoError r = n == 0 || file->Write(bytes.data(), n) == n ? kAxoSuccess : kAxoErrorGeneral;
    delete file;
    return r;
}

AxoError ZvmResource::SaveImageToFile(AxoFileObject* file, const WChar* mimeType) {
    auto* loader = CheckedCast<UvoMediaLoader>(m_content);
    if (!loader || !file) return kAxoErrorGeneral;
    if (Same(mimeType, u"image/x-oza")) return loader->SaveAsOZA(file, 0, 32, nullptr);
    if (Same(mimeType, u"image/x-ozali")) return loader->SaveAsOZA(file, 1, 32, nullptr);
    if (Same(mimeType, u"image/x-ozave")) return loader->SaveAsOZA(file, 2, 32, nullptr);
    if (Same(mimeType, u"image/bmp")) return loader->SaveBMP(file);
    if (Same(mimeType, u"image/x-photoshop")) return loader->SavePSD(file);
    if (Same(mimeType, u"image/x-icon")) return SaveIcon(loader, file);
    // A type not matched above goes to GDI+ under its own name, so its answer also decides the
    // result for unknown types. A null type is passed as empty text.
    return loader->SaveByGdiplus(file, mimeType ? mimeType : u"");
}

// ---------------------------------------------------------------------------
// Script-object behaviour

AxoError ZvmResource::Move(ZvmContext* context, ZvmObject* source) {
    // Assignment shares content and does not copy it. Only borrowed content, marked by kind kNone,
    // is taken along with its lender; a source that loaded its own content passes on null, and the
    // target's old content is released all the same.
    ZvmObject* target = ZvmObject::Dereference(source);
    auto* other = target ? CheckedCast<ZvmResource>(target) : nullptr;
    if (!other) {
        return AXO_ERROR_TEXT(
            u8"Resource オブジェクトに Resource 以外のオブジェクトを代入しようとしました。");
    }
    // Assigning a Resource to itself must skip this block, because Release would drop the very
    // content to be kept. Content and lender are read before Release for the same reason of order.
    if (other != this) {
        AxoObject* borrowed = other->m_kind == kNone ? other->m_content : nullptr;
        ZvmObject* lender = borrowed ? other->GetLender() : nullptr;
        Release();
        // The lender's link comes along, so that a skin Resource assigned
        // into a plain one is emptied when its manager goes, not left on
        // freed content.
        Borrow(borrowed, lender);
    }
    // Compares the source as it was passed in, not its target, so a temporary Reference that
    // points to this Resource is still released.
    if (source != static_cast<ZvmObject*>(this)) zvmReleaseTemporary(context, source);
    return kAxoSuccess;
}

AxoError ZvmResource::UnaryOperate(ZvmContext*, int32_t) {
    return AXO_ERROR_TEXT(u8"Resource 型には単項演算子は定義されていません。");
}

AxoError ZvmResource::Operate(ZvmContext*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"Resource 型には二項演算子は定義されていません。");
}

AxoError ZvmResource::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"Resource 型には比較演算子は定義されていません。");
}

AxoError ZvmResource::GetElementIndex(int32_t*, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"Resource オブジェクトに対する不正なメンバ変数への参照です。");
}

void ZvmResource::LinkElements() {
    m_source.LinkElements();
}

void ZvmResource::ReleaseReferences(ZvmContext* context) {
    m_source.ReleaseReferences(context);
    ZvmObject::ReleaseReferences(context);
}

// Second half of loading a saved Resource, run once links can be resolved. The record holds only
// the link to an attached sound, so the stream is made again from its source. That must come
// before PlayFrom, which needs content to play.
AxoError ZvmResource::RestoreReferences(ZvmContext* context) {
    AxoError r = m_source.RestoreReferences(context);
    if (auto* source = CheckedCast<ZvmResource>(m_source.GetTarget())) r = AttachSound(source);
    if (m_volumeGroup != -1) {
        r = PlayFrom(m_startPosition, m_endPosition, m_loop != 0, m_rewind, m_volumeGroup);
    }
    return r;
}

AxoError ZvmResource::Serialize(AxoFileObject* file, ZvmContext* context) {
    ApplyEnvelopeEnd();
    // A volume group other than -1 marks the Resource as playing. The mark can outlive the sound,
    // so it is checked against IsPlaying here; otherwise a finished sound would start again after
    // loading.
    if (m_volumeGroup != -1) {
        if (!IsPlaying()) m_volumeGroup = -1;
        // A one-shot sound goes on from where it was when the context comes
        // back.
        if (auto* stream = CheckedCast<TUKSoundStream>(m_content)) {
            m_loop = stream->IsLooping() ? 1 : 0;
            // A one-shot sound started at 0 and saved at 48000 is recorded with start 48000. A
            // looping sound keeps its start, since that is where its loop was set to begin.
            if (!m_loop) m_startPosition = static_cast<int32_t>(stream->GetPlayPosition());
        }
    }
    const uint32_t nameLength = m_fileName.GetLength();
    // Ten 32-bit fields whose order must match Deserialize exactly. The chain stops at the first
    // failed write, and the name is then skipped as well.
    bool ok = zvmWriteU32(file, m_kind) && WriteI32(file, m_volumeGroup) &&
              WriteI32(file, m_threshold) && WriteI32(file, m_rewind) &&
              WriteI32(file, m_startPosition) && WriteI32(file, m_endPosition) &&
              zvmWriteU32(file, m_loop) && WriteF32(file, m_volumeLeft) &&
              WriteF32(file, m_volumeRight) && zvmWriteU32(file, nameLength);
    if (ok && nameLength) {
        std::vector<uint8_t> units(size_t(nameLength) * 2);
        const WChar* text = m_fileName.GetText();
        for (uint32_t i = 0; i < nameLength; i++) {
            units[2 * i] = static_cast<uint8_t>(text[i]);
            units[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
        ok = file->Write(units.data(), nameLength * 2) == nameLength * 2;
    }
    if (!ok) return kAxoErrorGeneral;
    return m_source.Serialize(file, context);
}

// Reads the fields in the order Serialize wrote them, loads the content again by name and kind,
// and then reads the source link. Nothing is played here: the playback fields are only stored, and
// RestoreReferences acts on them.
AxoError ZvmResource::Deserialize(AxoFileObject* file, ZvmContext* context) {
    uint32_t kind = 0, loop = 0, nameLength = 0;
    int32_t group = -1, threshold = -1, rewind = -1, start = 0, end = -1;
    if (!file || !zvmReadU32(file, &kind) || !ReadI32(file, &group) || !ReadI32(file, &threshold) ||
        !ReadI32(file, &rewind) || !ReadI32(file, &start) || !ReadI32(file, &end) ||
        !zvmReadU32(file, &loop) || !ReadF32(file, &m_volumeLeft) ||
        !ReadF32(file, &m_volumeRight) || !zvmReadU32(file, &nameLength)) {
        return kAxoErrorGeneral;
    }
    m_threshold = threshold;
    if (nameLength) {
        // A name longer than what is left of the record is a broken record.
        if (uint64_t(nameLength) * 2 > zvmRemainingBytes(file)) return kAxoErrorGeneral;
        std::vector<uint8_t> units(size_t(nameLength) * 2);
        if (file->Read(units.data(), nameLength * 2) != nameLength * 2) return kAxoErrorGeneral;
        std::u16string name(nameLength, u'\0');
        for (uint32_t i = 0; i < nameLength; i++) {
            name[i] = static_cast<WChar>(units[2 * i] | units[2 * i + 1] << 8);
        }
        AxoError r = kAxoSuccess;
        switch (kind) {
            case kImage:
                r = LoadImage(name.c_str(), context);
                break;
            case kSound:
                r = LoadSound(name.c_str(), threshold, context);
                break;
            case kMidi:
                r = LoadMidi(name.c_str(), context);
                break;
            default:
                break;
        }
        if (r != kAxoSuccess) return r;
        // With no kind there is nothing to load, so only the name is put back.
        if (kind == kNone) m_fileName = name.c_str();
    } else {
        m_fileName = EWideString();
    }
    if (AxoError r = m_source.Deserialize(file, context)) return r;
    // Stored only after the load and the source link have succeeded, so that loading content
    // cannot disturb them.
    m_volumeGroup = group;
    m_rewind = rewind;
    m_endPosition = end;
    m_startPosition = start;
    m_loop = loop;
    return kAxoSuccess;
}

AxoError ZvmResource::Dump(EStreamBuffer* stream, int32_t, ZvmContext*) {
    if (!stream) return kAxoSuccess;
    // A song has no heading of its own and is dumped as "[no-resource]", like an empty or
    // borrowing Resource.
    const char* head = m_kind == kImage ? "Image : " : m_kind == kSound ? "Sound : " : nullptr;
    if (!head) {
        stream->Write("[no-resource]", 13);
        return kAxoSuccess;
    }
    stream->Write(head, static_cast<uint32_t>(std::strlen(head)));
    const EString narrow(m_fileName.GetText() ? m_fileName.GetText() : u"");
    if (narrow.GetLength()) stream->Write(narrow.GetText(), narrow.GetLength());
    return kAxoSuccess;
}
