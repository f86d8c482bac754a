#include "media/image/OZAAnimationWriter.h"

#include <cstring>

#include "base/AxoHeap.h"
#include "base/file/EStreamBuffer.h"
#include "media/audio/TUKEncoder.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/image/FrameKernels.h"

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

uint32_t Truncate(double v) {
    return v <= 0 ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

}  // namespace

OZAAnimationWriter::OZAAnimationWriter() = default;

OZAAnimationWriter::~OZAAnimationWriter() {
    Close();
    delete contexts_[0];
    delete contexts_[1];
}

OZAVEEncoder* OZAAnimationWriter::CreateImageEncoder() {
    return new OZAVEEncoder;
}

TUKEncoder* OZAAnimationWriter::CreateSoundEncoder() {
    return new TUKEncoder;
}

AxoError OZAAnimationWriter::Open(AxoFileObject* file, uint32_t kind) {
    Close();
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
    referenceDistance_ = referenceDistance ? referenceDistance : 1;
    reserved_ = reserved;
    if (wox_.DescendRecord(kOZATagHeader) || wox_.DescendRecord(kOZATagFileHeader)) return 1;
    fileHeader_ = {kOZARecordVersion, 0, keyFrameInterval, 0, 0};
    uint8_t bytes[OZAFileHeader::kSize];
    fileHeader_.Store(bytes);
    const bool ok = wox_.Write(bytes, sizeof bytes) == sizeof bytes;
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
    fileHeader_.contents |= OZAFileHeader::kImageInfo;
    return ok ? 0 : 1;
}

AxoError OZAAnimationWriter::WriteDescription(const void* text, uint32_t bytes) {
    if (state_ != kInHeader) return 1;
    if (wox_.DescendRecord(kOZATagDescription)) return 1;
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
    fileHeader_.frameCount = entries;
    sequenceWritten_ = true;
    return ok ? 0 : 1;
}

AxoError OZAAnimationWriter::EndFileHeader() {
    if (state_ != kInHeader) return 1;
    endOfHeader_ = wox_.GetLargePosition();
    wox_.AscendRecord();
    state_ = kOpened;
    return 0;
}

UvoImageBuffer* OZAAnimationWriter::NewFrameBuffer() const {
    const uint64_t width = imageInfo_.width;
    const uint64_t height =
        imageInfo_.height < 0 ? -static_cast<int64_t>(imageInfo_.height) : imageInfo_.height;
    const uint64_t stride = ((width * imageInfo_.bitsPerPixel / 8) + 3) & ~uint64_t{3};
    const uint64_t header = (sizeof(UvoImageBuffer) + 15) & ~uint64_t{15};
    if (width > 0x7FFFFFFF || stride * height > 0x7FFFFFFF) return nullptr;
    uint8_t* block =
        static_cast<uint8_t*>(axoHeapAllocate(0, header + stride * height, kAxoHeapZeroFill));
    if (!block) return nullptr;
    UvoImageBuffer* view = reinterpret_cast<UvoImageBuffer*>(block);
    *view = {};
    view->headerSize = kUvoImageViewHeader;
    view->format = imageInfo_.format;
    view->pixels = block + header;
    view->width = static_cast<int32_t>(width);
    view->height = static_cast<int32_t>(height);
    view->bitsPerPixel = imageInfo_.bitsPerPixel;
    view->stride = static_cast<int32_t>(stride);
    view->imageSize = static_cast<int32_t>(stride * height);
    view->keyColor = imageInfo_.keyColor;
    return view;
}

void OZAAnimationWriter::FreeFrameBuffers() {
    for (UvoImageBuffer** b : {&reference_, &reconstruction_, &work_}) {
        if (*b) axoHeapFree(0, *b, 0);
        *b = nullptr;
    }
}

AxoError OZAAnimationWriter::BeginStream() {
    if (state_ != kOpened) return 1;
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
        reference_ = NewFrameBuffer();
        reconstruction_ = NewFrameBuffer();
        work_ = NewFrameBuffer();
        if (!contexts_[0] || !contexts_[1] || !reference_ || !reconstruction_ || !work_) return 1;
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
    s1.lumaKept = 64 - (64 - p.lumaKept) / 3;
    s1.chromaKept = 64 - (64 - p.chromaKept) / 3;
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
    if (keyEncoder_) keyEncoder_->SetParameters(s0);
    if (differenceEncoder_) differenceEncoder_->SetParameters(s1);
    return 0;
}

AxoError OZAAnimationWriter::WritePalette(const uint32_t* entries, uint32_t count) {
    if (state_ != kInStream || (count && !entries)) return 1;
    if (wox_.DescendRecord(kOZATagPalette)) return 1;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; i++) {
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
    wox_.AscendRecord();
    return e;
}

AxoError OZAAnimationWriter::WriteImage(const UvoImageBuffer& image, uint32_t flags) {
    if (state_ != kInStream || !keyEncoder_ || !differenceEncoder_ || !reference_) return 1;
    // Only the lossless coding exists in this build, so no frame is deferred.
    const uint32_t n = framesWritten_;
    const uint32_t k = keyFrameInterval_;
    bool key = n == 0 || (k != 0 && n % k == 0);
    // Differences exist only between 24- and 32-bit frames; others are key frames.
    const bool differenced = !key && (image.bitsPerPixel == 24 || image.bitsPerPixel == 32);
    key = key || !differenced;

    BufferingContext& keyContext = *contexts_[0];
    BufferingContext& differenceContext = *contexts_[1];
    if (differenced) {
        if (uvoCopyImage(work_, &image) || uvoSubtractImage(work_, reference_)) return 1;
        differenceContext.output.Delete();
        differenceEncoder_->SetParameters(parameters_[1]);
        if (differenceEncoder_->EncodeImage(*work_, differenceContext, flags)) return 1;
    }
    keyContext.output.Delete();
    keyEncoder_->SetParameters(parameters_[0]);
    if (const uint32_t r = keyEncoder_->EncodeImage(image, keyContext, flags)) return r;

    if (differenced) {
        sinceKeyFrame_++;
        key = keyContext.output.GetLength() < differenceContext.output.GetLength();
    }
    if (key) sinceKeyFrame_ = 0;
    framesWritten_++;
    uvoCopyImage(reference_, &image);

    const AxoError e = key ? WriteRecord(kOZATagImageFrame, keyContext)
                           : WriteRecord(kOZATagDifferenceFrame, differenceContext);
    keyContext.output.Delete();
    differenceContext.output.Delete();
    return e;
}

AxoError OZAAnimationWriter::EndStream(uint32_t totalTime) {
    if (state_ != kInStream) return 1;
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
    if (!sequenceWritten_) fileHeader_.frameCount = framesWritten_;
    fileHeader_.totalTime = totalTime;
    uint8_t bytes[OZAFileHeader::kSize];
    fileHeader_.Store(bytes);
    const bool ok = wox_.Write(bytes, sizeof bytes) == sizeof bytes;
    wox_.AscendRecord();
    wox_.SeekLarge(static_cast<int64_t>(endOfHeader_), kAxoSeekBegin);
    wox_.AscendRecord();
    return ok ? 0 : 1;
}

AxoError OZAAnimationWriter::Close() {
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
    if (state_ != kClosed) wox_.Close();
    state_ = kClosed;
    return 0;
}
