/*
 * Keeps an animation as a list of owned images plus a frame table of image indexes, and moves both
 * to and from OZA files. The inherited record normally borrows a listed image, so the list is what
 * deletes it; a view that Duplicate makes while images are listed belongs to the record instead.
 * Loading copies the decoded frames, turns their rows, reads the tags, builds the frame table,
 * adds the reference image and shows frame 0. Saving puts the tags and the run-length coded table
 * in the header, then writes the images in list order.
 */
#include "graphics/image/UvoAnimation.h"

#include <memory>
#include <vector>

#include "base/file/AxoFileObject.h"
#include "graphics/image/UvoAnimationReader.h"
#include "media/container/ETagInfo.h"
#include "media/container/OZAFile.h"
#include "media/image/FrameKernels.h"
#include "media/image/OZAAnimationWriter.h"

namespace {
// The frame table is a pointer array, so an index is stored as a pointer value that is never
// dereferenced; GetImageIndex casts it back.
void* IndexWord(uint32_t index) { return reinterpret_cast<void*>(static_cast<uintptr_t>(index)); }
// Sub-file open mode: read, others may read.
constexpr uint32_t kReferenceOpenMode = kAxoFileRead | kAxoFileShareRead;
}  // namespace

// The base destructor drops only the held record, so the list is freed here first and the base
// then finds a null record.
UvoAnimation::~UvoAnimation() { UvoAnimation::Release(); }

void UvoAnimation::Release() {
    // The held record may be a view of a listed image: it goes first.
    ReleaseRecord();
    // ReleaseRecord leaves a borrowed record alone, so each listed image is deleted just once,
    // here.
    for (uint32_t i = 0; i < images.GetLength(); i++)
        if (UvoImageBuffer* image = images.GetAt(i)) uvoDeleteImage(image);
    images.RemoveAll();
    frameTable.RemoveAll();
    totalTime = 0;
    currentFrame = 0;
    hotSpotX = hotSpotY = 0;
    resolution = 0;
    referenceFile = static_cast<const WChar*>(nullptr);
}

bool UvoAnimation::AddImage(UvoImageBuffer* image) {
    const uint32_t before = images.GetLength();
    images.InsertAt(before, image);
    // Growth is judged by the length. On false the caller still owns the image.
    return images.GetLength() == before + 1;
}

bool UvoAnimation::AppendFrame(uint32_t index) {
    const uint32_t before = frameTable.GetLength();
    frameTable.InsertAt(before, IndexWord(index));
    return frameTable.GetLength() == before + 1;
}

// The one image of a new animation: held, listed, shown by frame 0.
bool UvoAnimation::StartWith(UvoImageBuffer* image) {
    if (!image) return false;
    if (!AddImage(image)) {
        // StartWith takes the image over even when it fails: here it is deleted directly, below by
        // Release through the list.
        uvoDeleteImage(image);
        return false;
    }
    record = image;
    // Borrowed, because the list already owns the image; any other mode would delete it twice.
    mode = kBorrowed;
    if (!AppendFrame(0)) {
        Release();
        return false;
    }
    return true;
}

void UvoAnimation::Duplicate(const UvoImageBuffer* source, const UvoRect* rect) {
    // With images present only the held record is replaced by a view, and the list and frame table
    // stay. An empty animation instead gets the view as its one listed image.
    if (images.GetLength()) {
        UvoImage::Duplicate(source, rect);
        return;
    }
    Release();
    if (source) StartWith(uvoCreateSubImage(source, rect, kUvoSubImageShare));
}

UvoImageBuffer* UvoAnimation::Create(uint32_t format, int32_t width, int32_t height,
                                     uint32_t bitsPerPixel, uint32_t flags) {
    Release();
    return StartWith(uvoCreateImageBuffer(format, width, height, bitsPerPixel, flags)) ? record
                                                                                       : nullptr;
}

UvoImageBuffer* UvoAnimation::Copy(const UvoImageBuffer* source, uint32_t flags) {
    Release();
    return StartWith(uvoDuplicateImage(source, flags)) ? record : nullptr;
}

int32_t UvoAnimation::SetCurrentFrame(uint32_t frame) {
    // Stored before the lookup, so it changes even when 1 is returned and the old record stays
    // held.
    currentFrame = frame;
    const uint32_t index = GetImageIndex(frame);
    UvoImageBuffer* image = GetImage(index);
    if (!image) return 1;
    Attach(image);
    return 0;
}

uint32_t UvoAnimation::GetImageIndex(uint32_t frame) const {
    const uint32_t count = frameTable.GetLength();
    if (!count) return 0;
    // With 5 frames, frame 7 reads entry 2.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frameTable.GetAt(frame % count)));
}

UvoImageBuffer* UvoAnimation::GetImage(uint32_t index) const { return images.GetAt(index); }

uint32_t UvoAnimation::TimeToFrame(uint32_t milliseconds) const {
    if (!totalTime) return 0;
    // The product is taken in 64 bits so it cannot wrap. Both conversions round down: with 3
    // frames in 1000 ms, frame 1 starts at 333, and 333 gives frame 0.
    return static_cast<uint32_t>(uint64_t{frameTable.GetLength()} * milliseconds / totalTime);
}

uint32_t UvoAnimation::FrameToTime(uint32_t frame) const {
    const uint32_t count = frameTable.GetLength();
    if (!count) return 0;
    return static_cast<uint32_t>(uint64_t{totalTime} * frame / count);
}

bool UvoIsPlainRelativeName(const WChar* name) {
    if (!name || !*name || *name == u'\\' || *name == u'/') return false;
    const WChar* part = name;
    for (const WChar* p = name;; p++) {
        if (*p == u':') return false;  // a drive, or a stream of one
        if (*p == u'\\' || *p == u'/' || *p == 0) {
            // Only a part that is exactly ".." is refused: "a/../b" fails at its second separator,
            // while "..a" passes.
            if (p - part == 2 && part[0] == u'.' && part[1] == u'.') return false;
            if (*p == 0) return true;
            part = p + 1;
        }
    }
}

// The reference image is added onto every frame. Only a name that stays
// beside the file is opened (a name from the file's own text could reach
// any file otherwise); any failure leaves the frames as decoded.
void UvoAnimation::AddReferenceImage(AxoFileObject* file, const WChar* name) {
    if (!UvoIsPlainRelativeName(name)) return;
    AxoFileObject* sub = file->OpenFile(name, kReferenceOpenMode);
    if (!sub) return;
    {
        // A plain UvoImage reads no tags, so a reference named by the reference file is not
        // followed. The inner block ends this holder before its file is deleted.
        UvoImage reference;
        if (reference.Load(sub, nullptr, nullptr) == 0 && reference.record) {
            for (uint32_t i = 0; i < images.GetLength(); i++)
                if (UvoImageBuffer* image = images.GetAt(i)) uvoAddImage(image, reference.record);
        }
    }
    delete sub;
}

AxoError UvoAnimation::Load(AxoFileObject* file, UvoLoadProgress callback, void* data) {
    Release();
    if (!file) return UvoImageErrorOpen();
    auto reader = std::make_unique<UvoAnimationReader>(this, callback, data);
    if (reader->Open(file, 0, 0) != 0) return UvoImageErrorOpen();
    // Every frame record is decoded once, at the latest when its frame is
    // shown, so frame i is real only once more than i decodes have run; past
    // the stream's end the reader shows its last frame again without
    // decoding, and a header counting more frames than the stream holds
    // stops there. A failed or aborted decode ends the read as well: the
    // frames before it stay.
    const uint32_t frames = reader->GetAllFrameCount();
    for (uint32_t i = 0; i < frames; i++) {
        // If the header counts 10 frames and 6 decodes have run, frame 5 is still taken and i = 6
        // stops.
        if (reader->HasFailedDecode() || reader->GetDecodeCount() <= i) break;
        if (const UvoImageBuffer* frame = reader->GetCurrentFrameImage()) {
            // The list deletes what it holds, so it gets a copy and not the reader's own frame.
            UvoImageBuffer* copy = uvoDuplicateImage(frame, 0);
            if (!copy) break;
            if (!AddImage(copy)) {
                uvoDeleteImage(copy);
                break;
            }
        }
        reader->MoveToNextFrame(0);
    }
    // Decoded frames have the bottom row first. They are turned before the reference image is
    // added, since that one is loaded with its top row first.
    for (uint32_t i = 0; i < images.GetLength(); i++) uvoReverseImageRows(images.GetAt(i));

    const OZAFile& oza = reader->GetFile();
    // The name stays local: referenceFile is empty after a load, so saving again writes no
    // reference tag.
    EWideString reference;
    if (oza.contents & OZAFile::kFoundDescription) {
        ETagInfo tags;
        tags.Parse(oza.description.GetText());
        const plat::Point hot = tags.GetHotSpot();
        hotSpotX = hot.x;
        hotSpotY = hot.y;
        resolution = tags.GetResolution();
        if (const WChar* name = tags.GetKnownValue(ETagInfo::kReferenceFile)) reference = name;
    }
    totalTime = oza.fileHeader.totalTime;

    const uint32_t imageCount = images.GetLength();
    uint32_t entries = 0;
    const OZASequenceEntry* sequence = oza.GetSequenceTable(&entries);
    if (sequence && entries) {
        // Repeat counts come from the file: a table past the cap is refused
        // rather than grown to billions of frames.
        uint64_t total = 0;
        // Summed in 64 bits, so large repeats cannot wrap round to a total below the cap.
        for (uint32_t i = 0; i < entries; i++) total += sequence[i].repeat;
        if (total > kMaxFrames) return UvoImageErrorUnsupported();
        frameTable.SetSize(static_cast<uint32_t>(total));
        if (frameTable.GetLength() != total) return UvoImageErrorAllocate();
        uint32_t at = 0;
        for (uint32_t i = 0; i < entries; i++) {
            // An entry naming an image that was not decoded falls back to image 0: with 4 images,
            // entries (2, three times) and (6, once) give 2, 2, 2, 0.
            const uint32_t index = sequence[i].frame < imageCount ? sequence[i].frame : 0;
            for (uint32_t k = 0; k < sequence[i].repeat; k++) frameTable.SetAt(at++, IndexWord(index));
        }
    } else {
        frameTable.SetSize(imageCount);
        if (frameTable.GetLength() != imageCount) return UvoImageErrorAllocate();
        for (uint32_t i = 0; i < imageCount; i++) frameTable.SetAt(i, IndexWord(i));
    }
    if (reference.GetLength()) AddReferenceImage(file, reference.GetText());
    // Gives 1 when no image was decoded.
    return SetCurrentFrame(0);
}

AxoError UvoAnimation::SaveAsOZA(AxoFileObject* file, uint32_t codeChoice, uint32_t flags,
                                 const OZAVEEncodeParameters* parameters) {
    if (!images.GetLength()) return 1;
    const UvoImageBuffer* current = record ? record : images.GetAt(0);
    if (!current) return 1;
    OZAImageInfo info;
    UvoMakeSaveInfo(info, *current, codeChoice, flags);
    if (parameters) {
        // Parameters override the code chosen by codeChoice, which then affects only the record
        // version.
        info.transformation = kOZALossyTransformCoding;
        info.architecture = kOZAGammaCode;
        info.sampling = 0x00040101;
    }

    ETagInfo tags;
    EWideString hot = EWideString(hotSpotX, 0) + u"," + EWideString(hotSpotY, 0);
    tags.AddKnownItem(ETagInfo::kHotSpot, hot.GetText());
    tags.AddKnownItem(ETagInfo::kResolution, EWideString(resolution, 0).GetText());
    if (referenceFile.GetLength()) tags.AddKnownItem(ETagInfo::kReferenceFile, referenceFile.GetText());
    EWideString text;
    tags.Format(text);

    // The frame table, run-length coded.
    std::vector<OZASequenceEntry> sequence;
    // Frames 0, 0, 0, 1, 0 become (0, 3), (1, 1), (0, 1).
    for (uint32_t i = 0; i < frameTable.GetLength(); i++) {
        const uint32_t index = GetImageIndex(i);
        if (!sequence.empty() && sequence.back().frame == index)
            sequence.back().repeat++;
        else
            sequence.push_back({index, 1});
    }

    auto writer = std::make_unique<OZAAnimationWriter>();
    if (AxoError e = UvoBeginOZAFile(*writer, file, info, 0)) return e;
    // The description and sequence must go between these two helpers, because UvoBeginOZAStream
    // ends the file header. The text length is doubled to count bytes.
    if (AxoError e = writer->WriteDescription(text.GetText(), text.GetLength() * 2)) return e;
    if (!sequence.empty()) {
        if (AxoError e = writer->WriteSequence(sequence.data(), static_cast<uint32_t>(sequence.size())))
            return e;
    }
    if (AxoError e = UvoBeginOZAStream(*writer, parameters)) return e;
    // List order keeps the sequence's indexes valid in the file.
    for (uint32_t i = 0; i < images.GetLength(); i++) {
        UvoImageBuffer* image = images.GetAt(i);
        if (!image) return 1;
        if (AxoError e = UvoWriteImage(*writer, *image, flags)) return e;
    }
    return UvoEndOZAFile(*writer, totalTime);
}
