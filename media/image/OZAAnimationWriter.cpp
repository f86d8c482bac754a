/*
 * Writes an OZA file: a header, then a stream of image, difference and palette records, and at the
 * end the file header again with its final counts. state_ enforces the order Open,
 * BeginFileHeader, header records, EndFileHeader, BeginStream, frames, EndStream; those calls
 * return 1 when out of turn. WriteImage codes into memory contexts first, so it can compare a key
 * frame with a difference frame before writing either. In lossy streams it also decodes its own
 * output, which keeps reference_ equal to a reader's picture. Frames between two references wait
 * in deferred_ until the later one is coded.
 */
#include "media/image/OZAAnimationWriter.h"

#include <cstring>

#include "base/AxoHeap.h"
#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "media/audio/TUKEncoder.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/image/FrameKernels.h"
#include "media/image/OZAVEDecoder.h"

// An encode context whose output is kept, so a coded frame can be measured
// before it is written.
class OZAAnimationWriter::BufferingContext : public OZAVEEncodeContext {
public:
    BufferingContext() : OZAVEEncodeContext(0x10000) {}
    uint32_t WriteNextData(const void* buffer, uint32_t bytes) override {
        return bytes ? output.Write(buffer, bytes) : 0;
    }
    EStreamBuffer output;
};

namespace {

const char* const kDescriptions[3] = {
    "Overlay Zipped Artwork",
    "Tonal Unified Kernel lapped audio bit-stream",
    "Overlay Zip Motion",
};

// Converting a double outside the range of uint32_t is undefined, so both ends are clamped first.
// Within the range the fraction is dropped: 1234.9 gives 1234.
uint32_t Truncate(double v) {
    return v <= 0 ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

}  // namespace

OZAAnimationWriter::OZAAnimationWriter() = default;

OZAAnimationWriter::~OZAAnimationWriter() {
    // Must come before the deletes, because ending an open stream may still code held frames
    // through these contexts. They are kept across streams and freed only here.
    Close();
    delete contexts_[0];
    delete contexts_[1];
    delete flushContext_;
}

OZAVEEncoder* OZAAnimationWriter::CreateImageEncoder() {
    return new OZAVEEncoder;
}

TUKEncoder* OZAAnimationWriter::CreateSoundEncoder() {
    return new TUKEncoder;
}

AxoError OZAAnimationWriter::Open(AxoFileObject* file, uint32_t kind) {
    // A file still open is finished first, with its stream ended and its header completed.
    Close();
    // kind indexes kDescriptions below, so it is checked before that.
    if (kind > kAnimation) return 1;
    WOXFileHeader header;
    WOXFile::InitHeader(&header, kWOXArtworkFile, kDescriptions[kind]);
    if (!file || wox_.Open(file, &header) != 0)
        return AXO_ERROR_TEXT(u8"ファイルヘッダの書き出しに失敗しました。");
    state_ = kOpened;
    return 0;
}

AxoError OZAAnimationWriter::BeginFileHeader(uint32_t keyFrameInterval, uint32_t referenceDistance,
                                             uint32_t reserved) {
    if (state_ != kOpened) return 1;
    keyFrameInterval_ = keyFrameInterval;
    // WriteImage divides by this distance, so 0 must not get through. A distance of 1 holds back
    // no frames.
    referenceDistance_ = referenceDistance ? referenceDistance : 1;
    reserved_ = reserved;
    if (wox_.DescendRecord(kOZATagHeader) || wox_.DescendRecord(kOZATagFileHeader)) return 1;
    // A first copy, with zeros for what is not known yet. EndStream stores the final one over it,
    // which works because the size is the same.
    fileHeader_ = {kOZARecordVersion, 0, keyFrameInterval, 0, 0};
    uint8_t bytes[OZAFileHeader::kSize];
    fileHeader_.Store(bytes);
    const bool ok = wox_.Write(bytes, sizeof bytes) == sizeof bytes;
    // Closes the file header record but leaves the outer header record open; the image info,
    // description and sequence records are written inside it.
    wox_.AscendRecord();
    sequenceWritten_ = false;
    framesWritten_ = sinceKeyFrame_ = 0;
    state_ = kInHeader;
    return ok ? 0 : 1;
}

AxoError OZAAnimationWriter::WriteImageInfo(const OZAImageInfo& info) {
    if (state_ != kInHeader) return 1;
    if (wox_.DescendRecord(kOZATagImageInfo)) return 1;
    uint8_t bytes[OZAImageInfo::kSize];
    info.Store(bytes);
    const bool ok = wox_.Write(bytes, sizeof bytes) == sizeof bytes;
    wox_.AscendRecord();
    imageInfo_ = info;
    // BeginStream sets up encoders and frame buffers only when this bit is set, so a stream with
    // images needs this call before it.
    fileHeader_.contents |= OZAFileHeader::kImageInfo;
    return ok ? 0 : 1;
}

AxoError OZAAnimationWriter::WriteDescription(const void* text, uint32_t bytes) {
    if (state_ != kInHeader) return 1;
    if (wox_.DescendRecord(kOZATagDescription)) return 1;
    // An empty description is allowed, even with a null text.
    const bool ok = !bytes || (text && wox_.Write(text, bytes) == bytes);
    wox_.AscendRecord();
    return ok ? 0 : 1;
}

AxoError OZAAnimationWriter::WriteSequence(const OZASequenceEntry* table, uint32_t entries) {
    if (state_ != kInHeader || (entries && !table)) return 1;
    if (wox_.DescendRecord(kOZATagSequence)) return 1;
    bool ok = true;
    for (uint32_t i = 0; i < entries && ok; i++) {
        uint8_t bytes[OZASequenceEntry::kSize];
        table[i].Store(bytes);
        ok = wox_.Write(bytes, sizeof bytes) == sizeof bytes;
    }
    wox_.AscendRecord();
    // The table's length stands as the frame count; sequenceWritten_ keeps EndStream from
    // replacing it with the number of frames written.
    fileHeader_.frameCount = entries;
    sequenceWritten_ = true;
    return ok ? 0 : 1;
}

AxoError OZAAnimationWriter::EndFileHeader() {
    if (state_ != kInHeader) return 1;
    // Taken while the header record is still open, so it marks the end of its contents. EndStream
    // returns here after rewriting the file header.
    endOfHeader_ = wox_.GetLargePosition();
    wox_.AscendRecord();
    state_ = kOpened;
    return 0;
}

UvoImageBuffer* OZAAnimationWriter::NewFrameBuffer() const {
    const uint64_t width = imageInfo_.width;
    // A negative height is turned positive in 64 bits, since the negation of -2147483648 does not
    // fit in 32.
    const uint64_t height =
        imageInfo_.height < 0 ? -static_cast<int64_t>(imageInfo_.height) : imageInfo_.height;
    // Lossy pictures are held in 32 bits, as a reader holds them: the
    // restoring of difference frames may differ between depths.
    const uint32_t bpp = Lossy() ? 32 : imageInfo_.bitsPerPixel;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and get a stride
    // of 16.
    const uint64_t stride = ((width * bpp / 8) + 3) & ~uint64_t{3};
    const uint64_t header = (sizeof(UvoImageBuffer) + 15) & ~uint64_t{15};
    // Stride and image size are stored as signed 32-bit values below, so larger pictures are
    // refused before the narrowing casts.
    if (width > 0x7FFFFFFF || stride * height > 0x7FFFFFFF) return nullptr;
    uint8_t* block =
        static_cast<uint8_t*>(axoHeapAllocate(0, header + stride * height, kAxoHeapZeroFill));
    if (!block) return nullptr;
    // The description sits at the start of the block and the pixels follow it, so freeing the
    // view's address frees both. The pixels must not be freed on their own.
    UvoImageBuffer* view = reinterpret_cast<UvoImageBuffer*>(block);
    *view = {};
    view->headerSize = kUvoImageViewHeader;
    view->format = imageInfo_.format;
    view->pixels = block + header;
    view->width = static_cast<int32_t>(width);
    view->height = static_cast<int32_t>(height);
    view->bitsPerPixel = bpp;
    view->stride = static_cast<int32_t>(stride);
    view->imageSize = static_cast<int32_t>(stride * height);
    view->keyColor = imageInfo_.keyColor;
    return view;
}

void OZAAnimationWriter::FreeFrameBuffers() {
    for (UvoImageBuffer** b : {&reference_, &reconstruction_, &work_}) {
        // The pointers are cleared after freeing, because EndStream and Close both come through
        // here for the same stream.
        if (*b) axoHeapFree(0, *b, 0);
        *b = nullptr;
    }
}

void OZAAnimationWriter::FreeDeferredFrames() {
    for (UvoImageBuffer* b : deferred_) axoHeapFree(0, b, 0);
    deferred_.clear();
    deferredFlags_.clear();
}

AxoError OZAAnimationWriter::BeginStream() {
    if (state_ != kOpened) return 1;
    // A stream without image info gets no buffers, and WriteImage then returns 1 for want of
    // reference_.
    if (fileHeader_.contents & OZAFileHeader::kImageInfo) {
        if (!keyEncoder_) keyEncoder_ = CreateImageEncoder();
        if (!differenceEncoder_) differenceEncoder_ = CreateImageEncoder();
        if (!keyEncoder_ || !differenceEncoder_ || keyEncoder_->Initialize(imageInfo_) ||
            differenceEncoder_->Initialize(imageInfo_))
            return AXO_ERROR_TEXT(u8"画像エンコーダの初期化に失敗しました");
        keyEncoder_->SetParameters(parameters_[0]);
        differenceEncoder_->SetParameters(parameters_[1]);
        for (BufferingContext*& c : contexts_)
            if (!c) c = new BufferingContext;
        FreeFrameBuffers();
        FreeDeferredFrames();
        reference_ = NewFrameBuffer();
        reconstruction_ = NewFrameBuffer();
        work_ = NewFrameBuffer();
        if (!contexts_[0] || !contexts_[1] || !reference_ || !reconstruction_ || !work_) return 1;
        // Only lossy streams need a decoder for their own output and a context for held frames. In
        // a lossless stream the source itself serves as the next reference.
        if (Lossy()) {
            if (!flushContext_) flushContext_ = new BufferingContext;
            if (!reconstructionDecoder_) reconstructionDecoder_ = new OZAVEDecoder;
            if (reconstructionDecoder_->Initialize(imageInfo_))
                return AXO_ERROR_TEXT(u8"画像エンコーダの初期化に失敗しました");
        }
    }
    state_ = kInStream;
    if (wox_.DescendRecord(kOZATagStream)) {
        // No stream record could be opened: finish as if it had ended.
        state_ = kInStream;
        EndStream(0);
        return 1;
    }
    return 0;
}

AxoError OZAAnimationWriter::SetImageEncodeParameters(const OZAVEEncodeParameters& p) {
    OZAVEEncodeParameters& s0 = parameters_[0];
    OZAVEEncodeParameters& s1 = parameters_[1];
    OZAVEEncodeParameters& s2 = parameters_[2];
    s0 = p;
    s1 = p;
    s1.lumaLow = p.lumaLow * p.differenceQuality;
    s1.chromaLow = p.chromaLow * p.differenceQuality;
    s1.lumaMiddle = s1.lumaLow * 0.75f;
    s1.chromaMiddle = s1.chromaLow * 0.75f;
    s1.lumaHigh = s1.lumaLow * 0.5f;
    s1.chromaHigh = s1.chromaLow * 0.5f;
    // Moves the kept count two thirds of the way to 64, and set 2 later goes half of the rest: 40
    // becomes 56 here and 60 there.
    s1.lumaKept = 64 - (64 - p.lumaKept) / 3;
    s1.chromaKept = 64 - (64 - p.chromaKept) / 3;
    // The size limits shrink with quality and a fixed factor: a largestSize of 10000 at quality
    // 0.5 gives about 3250 here, and 2500 in set 2 at the same quality.
    s1.largestSize = Truncate(static_cast<double>(p.largestSize) * p.differenceQuality * 0.65);
    s1.smallestSize = Truncate(static_cast<double>(p.smallestSize) * p.differenceQuality * 0.4);
    s2 = p;
    s2.lumaLow = p.lumaLow * p.bidirectionalQuality;
    s2.chromaLow = p.chromaLow * p.bidirectionalQuality;
    s2.lumaMiddle = s2.lumaLow * 0.75f;
    s2.chromaMiddle = s2.chromaLow * 0.75f;
    s2.lumaHigh = s2.lumaLow * 0.5f;
    s2.chromaHigh = s2.chromaLow * 0.5f;
    s2.lumaKept = (s1.lumaKept + 64) / 2;
    s2.chromaKept = (s1.chromaKept + 64) / 2;
    s2.largestSize = Truncate(static_cast<double>(p.largestSize) * p.bidirectionalQuality * 0.5);
    s2.smallestSize =
        Truncate(static_cast<double>(p.smallestSize) * p.bidirectionalQuality * 0.333);
    // Before BeginStream there are no encoders, and the stored sets are applied there. Set 2 is
    // loaded by FlushDeferredFrames, which shares the difference encoder.
    if (keyEncoder_) keyEncoder_->SetParameters(s0);
    if (differenceEncoder_) differenceEncoder_->SetParameters(s1);
    return 0;
}

AxoError OZAAnimationWriter::WritePalette(const uint32_t* entries, uint32_t count) {
    if (state_ != kInStream || (count && !entries)) return 1;
    if (wox_.DescendRecord(kOZATagPalette)) return 1;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; i++) {
        // Split by shifts, low byte first, so the stored order does not depend on the machine's
        // byte order.
        const uint8_t bytes[4] = {
            static_cast<uint8_t>(entries[i]), static_cast<uint8_t>(entries[i] >> 8),
            static_cast<uint8_t>(entries[i] >> 16), static_cast<uint8_t>(entries[i] >> 24)};
        ok = wox_.Write(bytes, 4) == 4;
    }
    wox_.AscendRecord();
    fileHeader_.contents |= OZAFileHeader::kPalette;
    return ok ? 0 : 1;
}

AxoError OZAAnimationWriter::WriteRecord(const char* tag, BufferingContext& context) {
    if (wox_.DescendRecord(tag)) return 1;
    const AxoError e = context.output.WriteToFile(&wox_);
    // The record is closed even after a failed copy, so that the next record does not end up
    // nested inside it.
    wox_.AscendRecord();
    return e;
}

AxoError OZAAnimationWriter::Reconstruct(BufferingContext& context, bool difference) {
    // The reader's decode of the frame just coded, into T.
    uint32_t length = 0;
    const uint8_t* data = context.output.GetBuffer(0, &length);
    if (!data || !length) return 1;
    EMemoryFile file;
    if (file.Attach(static_cast<const void*>(data), length)) return 1;
    OZAVEDecodeContext decodeContext(0x10000);
    decodeContext.AttachInputFile(&file);
    // A difference frame is decoded against the same reference_ it was coded against; a key frame
    // gets none. The decoder exists only in lossy streams, so this must not be called for others.
    reconstructionDecoder_->SetReferenceFrames(difference ? reference_ : nullptr, nullptr);
    return reconstructionDecoder_->DecodeImage(*reconstruction_, decodeContext,
                                               difference ? OZAVEDecoder::kDifferenceFrame : 0);
}

void OZAAnimationWriter::FlushDeferredFrames() {
    // Bidirectional frames between the reference R and the new one in T.
    differenceEncoder_->SetParameters(parameters_[2]);
    for (size_t i = 0; i < deferred_.size(); i++) {
        UvoImageBuffer* frame = deferred_[i];
        const uint32_t flags = deferredFlags_[i] | OZAVEEncoder::kDifferenceFrame;
        int32_t step = 0;
        bool analysed;
        if (flags & OZAVEEncoder::kHalfDifference) {
            analysed = uvoMakeHalfDifferenceImage(frame, reference_) != 512;
        } else {
            // Both neighbours are passed here, while WriteImage passes null for the later one.
            analysed = differenceEncoder_->AnalyzeDifference(*frame, *reference_, &step,
                                                             reconstruction_) == 0;
        }
        // A frame that could not be turned into its residual is not written
        // as one.
        flushContext_->output.Delete();
        if (analysed && differenceEncoder_->EncodeImage(*frame, *flushContext_, flags) == 0)
            WriteRecord(kOZATagDifferenceFrame, *flushContext_);
        flushContext_->output.Delete();
        differenceEncoder_->ClearMotion();
        // The queue owned this copy, and it is freed whether or not its record was written. The
        // vectors are emptied after the loop, so no freed pointer stays in them.
        axoHeapFree(0, frame, 0);
    }
    deferred_.clear();
    deferredFlags_.clear();
}

AxoError OZAAnimationWriter::WriteImage(const UvoImageBuffer& image, uint32_t flags) {
    if (state_ != kInStream || !keyEncoder_ || !differenceEncoder_ || !reference_) return 1;
    const bool lossy = Lossy();
    const uint32_t n = framesWritten_;
    const uint32_t k = keyFrameInterval_;
    // With an interval of 30, frames 0, 30 and 60 are forced to be key frames. An interval of 0
    // forces only the first.
    bool key = n == 0 || (k != 0 && n % k == 0);
    // Differences exist only between 24- and 32-bit frames; others are key frames.
    bool differenced = !key && (image.bitsPerPixel == 24 || image.bitsPerPixel == 32);
    key = key || !differenced;

    // Lossy streams hold back the frames between references. Only candidate
    // difference frames are held (a key frame is written when it comes), and
    // not those of the cheap analysis, which carry no bidirectional mark.
    if (lossy && differenced && !(flags & OZAVEEncoder::kHalfDifference) &&
        (sinceKeyFrame_ + 1) % referenceDistance_ != 0) {
        // With a distance of 3, the two frames after a reference are held and the third becomes
        // the next reference. A copy is kept because the caller's image is borrowed only for this
        // call.
        UvoImageBuffer* copy = NewFrameBuffer();
        if (!copy) return 1;
        if (uvoCopyImage(copy, &image)) {
            axoHeapFree(0, copy, 0);
            return 1;
        }
        deferred_.push_back(copy);
        deferredFlags_.push_back(flags);
        // Held frames count at once, so the key-frame interval and the reference distance are
        // measured in source frames, not in records written.
        framesWritten_++;
        sinceKeyFrame_++;
        return 0;
    }

    BufferingContext& keyContext = *contexts_[0];
    BufferingContext& differenceContext = *contexts_[1];
    if (differenced) {
        uint32_t differenceFlags = flags;
        // The residual is made in a copy, as the unchanged image is still needed for the key-frame
        // coding below.
        if (uvoCopyImage(work_, &image)) return 1;
        if (!lossy) {
            if (uvoSubtractImage(work_, reference_)) return 1;
        } else {
            int32_t step = 0;
            if (flags & OZAVEEncoder::kHalfDifference)
                step = uvoMakeHalfDifferenceImage(work_, reference_);
            else if (differenceEncoder_->AnalyzeDifference(*work_, *reference_, &step, nullptr))
                step = 0x7FFFFFFF;
            differenceFlags |= OZAVEEncoder::kDifferenceFrame;
            // The comparison is unsigned, so a negative step counts as very large: -1 becomes
            // 4294967295. A failed analysis was given 0x7FFFFFFF above to end up here too.
            if (static_cast<uint32_t>(step) >= static_cast<uint32_t>(parameters_[0].largestStep)) {
                // Too far from the reference: a key frame.
                differenceEncoder_->ClearMotion();
                differenced = false;
                key = true;
            }
        }
        if (differenced) {
            differenceContext.output.Delete();
            // Set each time because FlushDeferredFrames leaves the bidirectional set in this
            // encoder.
            differenceEncoder_->SetParameters(parameters_[1]);
            if (differenceEncoder_->EncodeImage(*work_, differenceContext, differenceFlags)) {
                differenceEncoder_->ClearMotion();
                return 1;
            }
        }
    }
    // The key frame is coded even when a difference exists, since the choice between them rests on
    // their real lengths.
    keyContext.output.Delete();
    keyEncoder_->SetParameters(parameters_[0]);
    // Leaves before the counters move, so a frame that could not be coded is not counted.
    if (const uint32_t r = keyEncoder_->EncodeImage(image, keyContext, flags)) return r;

    if (differenced) {
        sinceKeyFrame_++;
        const uint64_t keyLength = keyContext.output.GetLength();
        uint64_t differenceLength = differenceContext.output.GetLength();
        // Lossy differences weigh more the further they are from a key frame.
        if (lossy)
            differenceLength = differenceLength * (sinceKeyFrame_ / referenceDistance_ + 7) / 8;
        // Equal lengths keep the difference frame. In a lossy stream with a distance of 1, the
        // ninth frame after a key frame weighs (9 + 7) / 8 = 2 times its length, so a 6000-byte
        // difference counts as 12000 and loses to a 10000-byte key frame.
        key = keyLength < differenceLength;
    }
    if (key) sinceKeyFrame_ = 0;
    framesWritten_++;

    AxoError reconstructed = 0;
    if (!lossy) {
        uvoCopyImage(reference_, &image);
    } else {
        // The reference becomes what a reader decodes (not an average with
        // the source, which a reader never sees).
        reconstructed = Reconstruct(key ? keyContext : differenceContext, !key);
        // Writes the held frames ahead of this frame's own record, which gives the stored order a
        // reader expects: bidirectional frames first, then the reference that follows them.
        if (reconstructed == 0) FlushDeferredFrames();
        // The buffers trade places instead of being copied; the old reference becomes the target
        // of the next Reconstruct.
        UvoImageBuffer* previous = reference_;
        reference_ = reconstruction_;
        reconstruction_ = previous;
    }

    const AxoError e = key ? WriteRecord(kOZATagImageFrame, keyContext)
                           : WriteRecord(kOZATagDifferenceFrame, differenceContext);
    keyContext.output.Delete();
    differenceContext.output.Delete();
    // A write error takes precedence over a failed reconstruction, but the frame has been counted
    // in both cases.
    return e ? e : reconstructed;
}

AxoError OZAAnimationWriter::EndStream(uint32_t totalTime) {
    if (state_ != kInStream) return 1;
    if (!deferred_.empty()) {
        // The last frame held back becomes a key frame, which releases the
        // others. It was counted when it was held back.
        UvoImageBuffer* last = deferred_.back();
        const uint32_t k = keyFrameInterval_;
        deferred_.pop_back();
        deferredFlags_.pop_back();
        framesWritten_--;
        // Any frame number modulo 1 is 0, so WriteImage takes this frame as a key frame and cannot
        // hold it back again. The real interval is restored right after.
        keyFrameInterval_ = 1;
        WriteImage(*last, 0);
        keyFrameInterval_ = k;
        axoHeapFree(0, last, 0);
    }
    // Frames still held (their reference could not be decoded) are lost.
    FreeDeferredFrames();
    for (BufferingContext* c : contexts_)
        if (c) c->output.Delete();
    if (keyEncoder_) keyEncoder_->Delete();
    if (differenceEncoder_) differenceEncoder_->Delete();
    FreeFrameBuffers();
    wox_.AscendRecord();  // "Stream  "
    state_ = kOpened;

    // Complete the file header in place; the header record keeps its length.
    wox_.SeekLarge(0, kAxoSeekBegin);
    if (wox_.DescendRecord(kOZATagHeader)) return 1;
    if (wox_.DescendRecord(kOZATagFileHeader)) {
        wox_.AscendRecord();
        return 1;
    }
    // Counts the frames passed to WriteImage, held ones included, unless a sequence table has
    // already set the number.
    if (!sequenceWritten_) fileHeader_.frameCount = framesWritten_;
    fileHeader_.totalTime = totalTime;
    uint8_t bytes[OZAFileHeader::kSize];
    fileHeader_.Store(bytes);
    const bool ok = wox_.Write(bytes, sizeof bytes) == sizeof bytes;
    wox_.AscendRecord();
    // Steps past the records that follow the file header before closing the outer one, so that it
    // is closed at its full extent and not just after the file header.
    wox_.SeekLarge(static_cast<int64_t>(endOfHeader_), kAxoSeekBegin);
    wox_.AscendRecord();
    return ok ? 0 : 1;
}

AxoError OZAAnimationWriter::Close() {
    // Records left open by an early close are still finished. A stream ended this way stores a
    // total time of 0.
    if (state_ == kInHeader) EndFileHeader();
    if (state_ == kInStream) EndStream(0);
    for (OZAVEEncoder** e : {&keyEncoder_, &differenceEncoder_}) {
        if (*e) {
            (*e)->Delete();
            delete *e;
        }
        *e = nullptr;
    }
    FreeFrameBuffers();
    FreeDeferredFrames();
    delete reconstructionDecoder_;
    reconstructionDecoder_ = nullptr;
    // A writer that was never opened, or is already closed, leaves wox_ alone, so Close may be
    // called repeatedly.
    if (state_ != kClosed) wox_.Close();
    state_ = kClosed;
    return 0;
}
