#include "graphics/image/UvoImage.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "base/file/AxoFileObject.h"
#include "graphics/image/UvoProgressDecoder.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/container/OZAFile.h"
#include "media/image/OZAAnimationWriter.h"

AxoError UvoImageErrorOpen() { return AXO_ERROR_TEXT(u8"画像ファイルを開けませんでした。"); }
AxoError UvoImageErrorAllocate() {
    return AXO_ERROR_TEXT(u8"展開する画像バッファを確保できませんでした。");
}
AxoError UvoImageErrorUnsupported() { return AXO_ERROR_TEXT(u8"未対応の画像フォーマットです。"); }
AxoError UvoImageErrorDecode() { return AXO_ERROR_TEXT(u8"画像の展開に失敗しました。"); }

UvoImage::~UvoImage() { UvoImage::ReleaseRecord(); }

void UvoImage::ReleaseRecord() {
    if (mode != kBorrowed && record) uvoDeleteImage(record);
    mode = kBorrowed;
    record = nullptr;
}

void UvoImage::Release() { ReleaseRecord(); }

void UvoImage::Attach(UvoImageBuffer* r) {
    ReleaseRecord();
    record = r;
}

void UvoImage::Duplicate(const UvoImageBuffer* source, const UvoRect* rect) {
    ReleaseRecord();
    if (!source) return;
    mode = kDuplicated;
    record = uvoCreateSubImage(source, rect, kUvoSubImageShare);
}

UvoImageBuffer* UvoImage::Create(uint32_t format, int32_t width, int32_t height,
                                 uint32_t bitsPerPixel, uint32_t flags) {
    Release();
    mode = kOwned;
    return record = uvoCreateImageBuffer(format, width, height, bitsPerPixel, flags);
}

UvoImageBuffer* UvoImage::Copy(const UvoImageBuffer* source, uint32_t flags) {
    Release();
    mode = kOwned;
    return record = uvoDuplicateImage(source, flags);
}

bool UvoRefusedImageSize(const OZAImageInfo& info) {
    // The width is a signed word of the buffer, and the height's absolute
    // value must exist: such files are refused as unsupported.
    return info.width < 1 || info.width > INT32_MAX || info.height == INT32_MIN;
}

void UvoCopyFilePalette(UvoImageBuffer& r, const uint32_t* palette, uint32_t count) {
    if (!(r.format & kUvoFormatPalette) || !r.palette) return;
    // Never more than the buffer's table holds.
    std::copy_n(palette, std::min(count, r.paletteCount), r.palette);
}

AxoError UvoImage::Load(AxoFileObject* file, UvoLoadProgress callback, void* data) {
    Release();
    OZAFile oza;
    if (!file || oza.Open(file, OZAFile::kOpenFirstFrame) != 0 ||
        !(oza.contents & OZAFile::kFoundImageInfo))
        return UvoImageErrorOpen();
    const OZAImageInfo& info = oza.imageInfo;
    if (UvoRefusedImageSize(info)) return UvoImageErrorUnsupported();
    const int32_t height = info.height < 0 ? -info.height : info.height;
    const uint32_t bpp = info.bitsPerPixel == 24 ? 32 : info.bitsPerPixel;
    mode = kOwned;
    record = uvoCreateImageBuffer(info.format, static_cast<int32_t>(info.width), height, bpp, 0);
    if (!record) return UvoImageErrorAllocate();
    if (oza.fileHeader.contents & OZAFileHeader::kPalette)
        UvoCopyFilePalette(*record, oza.palette, OZAFile::kPaletteEntries);

    UvoProgressDecoder decoder(this, callback, data);
    OZAVEDecodeContext context(65536);
    context.AttachInputFile(&oza);
    if (decoder.Initialize(info) != 0) return UvoImageErrorUnsupported();
    if (callback) callback(this, data, 0, 0);
    if (decoder.DecodeImage(*record, context, 0) != 0) return UvoImageErrorDecode();
    // The decoder leaves the picture's bottom row first for both row orders
    // of the file: turned round, row 0 is the top.
    uvoReverseImageRows(record);
    return 0;
}

void UvoMakeSaveInfo(OZAImageInfo& info, const UvoImageBuffer& r, uint32_t codeChoice,
                     uint32_t flags) {
    info = {};
    info.version = codeChoice == 0 ? kOZARecordVersion : kOZARecordVersion2;
    info.transformation = kOZALosslessBlockCoding;
    info.architecture = codeChoice == 0   ? kOZAGammaCode
                        : codeChoice == 1 ? kOZAHuffmanCode
                                          : kOZAArithmeticCode;
    info.format = r.format;
    info.width = static_cast<uint32_t>(r.width);
    info.height = (flags & 1) ? -r.height : r.height;
    info.bitsPerPixel = r.bitsPerPixel;
    info.keyColor = r.keyColor;
    info.blockingDegree = 3;
}

AxoError UvoWriteImage(OZAAnimationWriter& writer, UvoImageBuffer& r, uint32_t flags) {
    if (r.palette && (r.format & kUvoFormatPalette)) {
        if (AxoError e = writer.WritePalette(r.palette, r.paletteCount)) return e;
    }
    // The writer takes the rows in the order the decoder gives them back,
    // the picture's bottom row first, for either sign of the stored height
    // (it turns a top-down file round itself), so the record is always
    // turned round for the write; flags bit 0 only chooses the top-down file.
    uvoReverseImageRows(&r);
    const AxoError e = writer.WriteImage(r, flags);
    uvoReverseImageRows(&r);
    return e;
}

AxoError UvoImage::SaveAsOZA(AxoFileObject* file, uint32_t codeChoice, uint32_t flags,
                             const OZAVEEncodeParameters* parameters) {
    if (!record) return 1;
    OZAImageInfo info;
    UvoMakeSaveInfo(info, *record, codeChoice, flags);
    if (parameters) {
        // A lossy single image: the encoder is asked for the lapped coding
        // without sampling flags, which it refuses.
        info.transformation = kOZALossyLappedCoding;
        info.architecture = kOZAGammaCode;
    }
    auto writer = std::make_unique<OZAAnimationWriter>();
    if (AxoError e = UvoBeginOZAFile(*writer, file, info, 1)) return e;
    if (AxoError e = UvoBeginOZAStream(*writer, parameters)) return e;
    if (AxoError e = UvoWriteImage(*writer, *record, flags)) return e;
    return UvoEndOZAFile(*writer, 0);
}

AxoError UvoBeginOZAFile(OZAAnimationWriter& writer, AxoFileObject* file, const OZAImageInfo& info,
                         uint32_t keyFrameInterval) {
    if (AxoError e = writer.Open(file, OZAAnimationWriter::kImage)) return e;
    if (AxoError e = writer.BeginFileHeader(keyFrameInterval, 0, 3)) return e;
    return writer.WriteImageInfo(info);
}

AxoError UvoBeginOZAStream(OZAAnimationWriter& writer, const OZAVEEncodeParameters* parameters) {
    if (AxoError e = writer.EndFileHeader()) return e;
    if (AxoError e = writer.BeginStream()) return e;
    return parameters ? writer.SetImageEncodeParameters(*parameters) : 0;
}

AxoError UvoEndOZAFile(OZAAnimationWriter& writer, uint32_t totalTime) {
    if (AxoError e = writer.EndStream(totalTime)) return e;
    return writer.Close();
}
