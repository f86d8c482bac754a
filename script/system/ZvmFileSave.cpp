// Save files of script objects and contexts, their thumbnails, and dumps.
//
// A save file: an optional 32-bit BMP thumbnail, then a record container
// (file id 0xFFFFFFFF) holding "title   " (the title in the object form)
// and "object  " or "context " (u32 expanded length N, then the
// sliding-window code of the N bytes).
#include <atomic>
#include <cstring>
#include <vector>

#include "base/file/AxoFileObject.h"
#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "graphics/UvoDrawContext.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/container/WOXFile.h"
#include "script/bind/ZvmSprite.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmObjectFile.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/system/ZvmFile.h"

namespace {

constexpr uint32_t kSaveFileId = 0xFFFFFFFF;
constexpr const char* kSaveDescription = "quarni context file";
constexpr uint32_t kCoderBuffer = 0x10000;
constexpr uint32_t kObjectCapacity = 0x10000;

std::atomic<uint64_t> g_expansionLimit{256ull << 20};

#define SAVE_TEXT(s) AXO_ERROR_TEXT(s)

// Writes the object form into a new memory file and codes it into the open
// data record.
AxoError WriteCodedRecord(WOXFile* container, const char* tag, EMemoryFile* data) {
    const uint32_t n = data->GetLength();
    if (container->DescendRecord(tag) != kAxoSuccess) return kAxoErrorGeneral;
    if (!zvmWriteU32(container, n)) return kAxoErrorGeneral;
    OZAVEEncodeContext encoder(kCoderBuffer);
    encoder.AttachOutputFile(container);
    if (encoder.PrepareToEncodeSlidingWindowCode(1) != kAxoSuccess) return kAxoErrorGeneral;
    std::vector<uint8_t> bytes(n);
    data->Seek(0, kAxoSeekBegin);
    if (n && data->Read(bytes.data(), n) != n) return kAxoErrorGeneral;
    if (n && encoder.EncodeSlidingWindowCodeBytes(bytes.data(), n) != n) return kAxoErrorGeneral;
    if (encoder.FinishArithmeticCode() != kAxoSuccess) return kAxoErrorGeneral;
    container->AscendRecord();
    return kAxoSuccess;
}

// Expands the open data record into a memory file grown as bytes come, so
// a stored length is never allocated before the bytes exist.
AxoError ExpandRecord(WOXFile* container, EMemoryFile* out) {
    const AxoError failed = SAVE_TEXT(u8"ファイルの展開に失敗しました。");
    uint32_t n = 0;
    if (!zvmReadU32(container, &n)) return failed;
    if (n > ZvmFile::GetExpansionLimit()) return failed;
    if (out->Create(0) != kAxoSuccess) return failed;
    OZAVEDecodeContext decoder(kCoderBuffer);
    decoder.AttachInputFile(container);
    if (decoder.PrepareToDecodeSlidingWindowCode() != kAxoSuccess) return failed;
    uint8_t piece[4096];
    uint32_t done = 0;
    while (done < n) {
        const uint32_t want = n - done < sizeof piece ? n - done : sizeof piece;
        const uint32_t got = decoder.DecodeSlidingWindowCodeBytes(piece, want);
        if (got && out->Write(piece, got) != got) return failed;
        done += got;
        if (got < want) break;
    }
    if (done < n) return failed;
    out->Seek(0, kAxoSeekBegin);
    return kAxoSuccess;
}

bool InScriptThread() { return zvmGetThreadContext() != nullptr; }

}  // namespace

void ZvmFile::SetExpansionLimit(uint64_t bytes) { g_expansionLimit = bytes; }
uint64_t ZvmFile::GetExpansionLimit() { return g_expansionLimit; }

AxoError ZvmFile::OpenSaveContainer(WOXFile* container, AxoFileObject* file) {
    const uint64_t start = file->GetLargePosition();
    uint8_t head[14];
    if (file->Read(head, sizeof head) == sizeof head && head[0] == 'B' && head[1] == 'M') {
        const uint32_t size = uint32_t(head[2]) | uint32_t(head[3]) << 8 | uint32_t(head[4]) << 16 |
                              uint32_t(head[5]) << 24;
        // A size past the end is refused before seeking there: a seek past
        // the end of a memory file grows it to that size.
        const uint64_t length = file->GetLargeLength();
        if (start > length || size > length - start) {
            file->SeekLarge(static_cast<int64_t>(start), kAxoSeekBegin);
            return kAxoErrorGeneral;
        }
        file->SeekLarge(static_cast<int64_t>(start + size), kAxoSeekBegin);
    } else {
        file->SeekLarge(static_cast<int64_t>(start), kAxoSeekBegin);
    }
    if (container->Open(file, nullptr) != kAxoSuccess) {
        file->SeekLarge(static_cast<int64_t>(start), kAxoSeekBegin);
        return kAxoErrorGeneral;
    }
    return kAxoSuccess;
}

namespace {

// The shared writer of SaveObject and SaveContext.
template <class Payload>
AxoError WriteSave(ZvmFile* self, AxoFileObject* file, ZvmObject* title, ZvmContext* context,
                   const char* tag, bool clearName, Payload&& payload) {
    WOXFileHeader header;
    WOXFile::InitHeader(&header, kSaveFileId, kSaveDescription);
    WOXFile container;
    if (container.Open(file, &header) != kAxoSuccess) {
        return SAVE_TEXT(u8"セーブファイルを開けませんでした。");
    }
    // The File saving itself must not reopen the save file on restore.
    if (clearName) self->ClearName();
    if (container.DescendRecord("title   ") != kAxoSuccess ||
        zvmSaveObject(&container, title, context) != kAxoSuccess) {
        container.Close();
        return SAVE_TEXT(u8"見出しデータの書き出しに失敗しました。");
    }
    container.AscendRecord();
    EMemoryFile data;
    data.Create(kObjectCapacity);
    if (AxoError e = payload(&data)) {
        container.Close();
        return e;
    }
    const AxoError written = WriteCodedRecord(&container, tag, &data);
    container.Close();
    return written;
}

}  // namespace

AxoError ZvmFile::SaveObject(ZvmObject* object, ZvmObject* title, ZvmContext* context) {
    if (!Writable()) return kAxoErrorGeneral;
    return WriteSave(this, m_current, title, context, "object  ", false, [&](EMemoryFile* data) {
        return zvmSaveObject(data, object, context);
    });
}

AxoError ZvmFile::SaveContext(ZvmObject* title, ZvmContext* context) {
    if (!Writable() || !context || InScriptThread()) return kAxoErrorGeneral;
    return WriteSave(this, m_current, title, context, "context ", true, [&](EMemoryFile* data) {
        return context->SaveContext(data);
    });
}

namespace {

// The shared reader of LoadContextTitle and LoadObject: finds the record,
// loads the object (expanded first when `coded`) and puts the position
// back on success.
AxoError ReadSavedObject(ZvmFile* self, ZvmObject** out, ZvmContext* context, const char* tag,
                         bool coded, AxoError notFound, AxoError unreadable) {
    if (out) *out = nullptr;
    AxoFileObject* file = self->GetCurrentFile();
    if (!file || !(self->GetMode() & kAxoFileRead)) return kAxoErrorGeneral;
    const uint64_t start = file->GetLargePosition();
    WOXFile container;
    if (ZvmFile::OpenSaveContainer(&container, file) != kAxoSuccess) return kAxoErrorGeneral;
    if (container.DescendRecord(tag) != kAxoSuccess) {
        container.Close();
        return notFound;
    }
    EMemoryFile data;
    if (coded) {
        if (AxoError e = ExpandRecord(&container, &data)) {
            container.Close();
            return e;
        }
    }
    ZvmObject* loaded = nullptr;
    if (zvmLoadObject(coded ? static_cast<AxoFileObject*>(&data) : &container, &loaded, context) !=
        kAxoSuccess) {
        container.Close();
        return unreadable;
    }
    if (loaded) loaded->RestoreReferences(context);
    container.Close();
    file->SeekLarge(static_cast<int64_t>(start), kAxoSeekBegin);
    if (out) {
        *out = loaded;
    } else {
        delete loaded;
    }
    return kAxoSuccess;
}

// Writes a dump's text to the file with the context's threads suspended.
template <class Writer>
AxoError WriteDump(AxoFileObject* file, ZvmContext* context, Writer&& writer) {
    context->SuspendAttached();
    EStreamBuffer stream;
    writer(&stream);
    const uint32_t n = stream.GetLength();
    if (n) {
        if (uint8_t* bytes = stream.GetBuffer(n)) file->Write(bytes, n);
    }
    context->ResumeAttached();
    return kAxoSuccess;
}

}  // namespace

AxoError ZvmFile::LoadContextTitle(ZvmObject** out, ZvmContext* context) {
    return ReadSavedObject(this, out, context, "title   ", false,
                           SAVE_TEXT(u8"セーブファイルに見出しレコードが見つかりませんでした。"),
                           SAVE_TEXT(u8"見出しの読み込みに失敗しました。"));
}

AxoError ZvmFile::LoadObject(ZvmObject** out, ZvmContext* context) {
    return ReadSavedObject(this, out, context, "object  ", true,
                           SAVE_TEXT(u8"セーブファイルにデータレコードが見つかりませんでした。"),
                           SAVE_TEXT(u8"オブジェクトの読み込みに失敗しました。"));
}

AxoError ZvmFile::LoadContext(ZvmContext* context) {
    if (!Readable()) return kAxoErrorGeneral;
    AxoFileObject* reader = m_current->Duplicate();
    if (reader) reader->SeekLarge(static_cast<int64_t>(GetPosition()), kAxoSeekBegin);
    // The loaded context may hold File objects of its own; this one ends
    // closed in any case.
    Close();
    if (!reader) return kAxoErrorGeneral;
    if (!context || InScriptThread()) {
        delete reader;
        return kAxoErrorGeneral;
    }
    const uint64_t start = reader->GetLargePosition();
    AxoError result = kAxoSuccess;
    WOXFile container;
    if (OpenSaveContainer(&container, reader) != kAxoSuccess) {
        result = kAxoErrorGeneral;
    } else {
        EMemoryFile data;
        if (container.DescendRecord("context ") != kAxoSuccess) {
            result = SAVE_TEXT(u8"セーブファイルにコンテキストレコードが見つかりませんでした。");
        } else if (AxoError e = ExpandRecord(&container, &data)) {
            result = e;
        } else if (context->LoadContext(&data) != kAxoSuccess) {
            result = SAVE_TEXT(u8"コンテキストの読み込みに失敗しました。");
        }
        container.Close();
    }
    reader->SeekLarge(static_cast<int64_t>(start), kAxoSeekBegin);
    delete reader;
    return result;
}

AxoError ZvmFile::SaveThumbnailImage(ZvmSprite* sprite, int32_t width, int32_t height) {
    if (!sprite || !Writable()) return kAxoErrorGeneral;
    UvoImageBuffer* source = sprite->GetOwnBuffer();
    if (!source || source->width <= 0 || source->height <= 0) return kAxoErrorGeneral;
    float scaleX = 1.0f, scaleY = 1.0f;
    if (width == 0 || height == 0) {
        width = source->width;
        height = source->height;
    } else {
        scaleX = (static_cast<float>(width) + 0.5f) / static_cast<float>(source->width);
        scaleY = (static_cast<float>(height) + 0.5f) / static_cast<float>(source->height);
    }
    // A size the BMP's 32-bit total cannot describe is refused.
    if (width < 0 || height < 0 || 54 + 4 * uint64_t(width) * uint64_t(height) > 0xFFFFFFFFull) {
        return kAxoErrorGeneral;
    }
    UvoMediaLoader image;
    UvoImageBuffer* frame = image.Create(kUvoFormatRGB, width, height, 32, 0);
    if (!frame) return kAxoErrorGeneral;
    // The BMP writer stores a top-down image upside down: drawing into the
    // reversed rows and reversing back makes the file show it upright.
    uvoReverseImageRows(frame);
    if (UvoDrawContext* dc = uvoCreateDrawContext()) {
        dc->ops.SetDestination(dc, frame, nullptr, nullptr);
        const float matrix[4] = {scaleX, 0.0f, 0.0f, scaleY};
        UvoDrawImageParam param{};
        param.flags = kUvoDrawSmooth;
        param.source = source;
        param.matrix = matrix;
        if (dc->ops.PrepareDrawImage(dc, &param) == 0) dc->ops.Draw(dc);
        dc->ops.Release(dc);
    }
    uvoReverseImageRows(frame);
    return static_cast<AxoError>(image.SaveBMP(m_current));
}

AxoError ZvmFile::DumpObject(ZvmObject* object, ZvmContext* context) {
    if (!Writable() || !context || !context->GetImage()) return kAxoErrorGeneral;
    return WriteDump(m_current, context, [&](EStreamBuffer* stream) {
        if (!object) return;
        object->LinkElements();
        object->Dump(stream, 0, context);
    });
}

AxoError ZvmFile::DumpContext(ZvmContext* context) {
    if (!Writable() || !context || !context->GetImage()) return kAxoErrorGeneral;
    return WriteDump(m_current, context, [&](EStreamBuffer* stream) { context->DumpState(stream); });
}
