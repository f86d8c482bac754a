/*
 * Decodes OZA image records into a caller's picture, one square block at a time. Initialize checks
 * the image description and sizes the buffers for it, and DecodeImage then settles the row
 * direction and takes the lossless or the lossy path. On the lossless path each block's symbols
 * are read, put back into plane order, freed of their predictions and passed to a restore routine
 * picked once per frame. The left and top edges carry state from block to block, so blocks must be
 * decoded in row order. A reference frame has to be set after Initialize, which drops earlier
 * ones, and before the difference frame that needs it.
 */
#include "media/image/OZAVEDecoder.h"

#include <cstring>
#include <new>

#include "base/AxoHeap.h"
#include "media/coder/HuffmanTree.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/ProbabilityModel.h"
#include "media/image/FrameKernels.h"
#include "media/image/OZAVELossless.h"

namespace {

using Target = OZAVEDecoder::BlockTarget;

// The plane always has b samples per row, even when the target is clipped at the image edge, so
// the source steps by b while only t.width samples are copied.
void Restore8(const Target& t, const uint8_t* w, uint32_t b) {
    for (uint32_t y = 0; y < t.height; y++) {
        uint8_t* d = t.pixel + static_cast<ptrdiff_t>(y) * t.stride;
        for (uint32_t x = 0; x < t.width; x++) d[x] = w[y * b + x];
    }
}

// Packs the low five bits of three planes into one 16-bit pixel, stored low byte first whatever
// the processor's byte order.
void Restore16(const Target& t, const uint8_t* w, uint32_t b) {
    const uint32_t area = b * b;
    for (uint32_t y = 0; y < t.height; y++) {
        uint8_t* d = t.pixel + static_cast<ptrdiff_t>(y) * t.stride;
        for (uint32_t x = 0; x < t.width; x++, d += 2) {
            const uint32_t q = y * b + x;
            // The third plane lands in the top bits and the first in the bottom. Samples 1, 2 and
            // 3 from planes one to three give 3 << 10 | 2 << 5 | 1 = 0x0C41, stored as 0x41, 0x0C.
            const uint32_t v =
                (w[2 * area + q] & 31u) << 10 | (w[area + q] & 31u) << 5 | (w[q] & 31u);
            d[0] = static_cast<uint8_t>(v);
            d[1] = static_cast<uint8_t>(v >> 8);
        }
    }
}

// Three or four planes into as many bytes of each pixel of kStep bytes,
// stored or added.
template <bool kAdd>
inline void Put(uint8_t* d, uint8_t v) {
    *d = kAdd ? static_cast<uint8_t>(*d + v) : v;
}

// A kStep of 0 means the pixel size is only known at run time and comes in step; any other value
// replaces step, so the compiler sees a constant. With three planes and four-byte pixels the
// fourth byte of the destination is left as it was.
template <uint32_t kPlanes, uint32_t kStep, bool kAdd>
void RestorePixels(const Target& t, const uint8_t* w, uint32_t b, uint32_t step) {
    static_assert(kPlanes == 3 || kPlanes == 4);
    const uint32_t area = b * b, width = t.width, height = t.height;
    const ptrdiff_t stride = t.stride;
    if (kStep) step = kStep;
    uint8_t* row = t.pixel;
    // Plain three-byte pixels have no gaps and need no addition, so whole rows can go to the
    // interleaving kernel.
    if (kPlanes == 3 && kStep == 3 && !kAdd) {
        for (uint32_t y = 0; y < height; y++, row += stride) {
            const uint8_t* q0 = w + y * b;
            oza_lossless::InterleavePixels3(row, q0, q0 + area, q0 + 2 * area, width);
        }
        return;
    }
    for (uint32_t y = 0; y < height; y++, row += stride) {
        const uint8_t* q0 = w + y * b;
        const uint8_t* q1 = q0 + area;
        const uint8_t* q2 = q1 + area;
        const uint8_t* q3 = q2 + area;
        uint8_t* d = row;
        for (uint32_t x = 0; x < width; x++, d += step) {
            Put<kAdd>(d, q0[x]);
            Put<kAdd>(d + 1, q1[x]);
            Put<kAdd>(d + 2, q2[x]);
            if constexpr (kPlanes == 4) Put<kAdd>(d + 3, q3[x]);
        }
    }
}

// Pixels of the size the format gives take the loop made for it.
template <uint32_t kPlanes, bool kAdd>
void RestoreBytes(const Target& t, const uint8_t* w, uint32_t b) {
    if (t.bytesPerPixel == 3)
        RestorePixels<kPlanes, 3, kAdd>(t, w, b, 3);
    else if (t.bytesPerPixel == 4)
        RestorePixels<kPlanes, 4, kAdd>(t, w, b, 4);
    else
        RestorePixels<kPlanes, 0, kAdd>(t, w, b, t.bytesPerPixel);
}

// Three planes into three-byte pixels with the block's rows shuffled into
// place two at a time; chosen for the whole image when the processor has
// the shuffles (oza_lossless::InterleaveShuffles), so that no block asks.
void RestoreShuffled(const Target& t, const uint8_t* w, uint32_t b) {
    // The shuffled kernel takes full rows of eight pixels, so a block clipped on the right falls
    // through to the pixel loop. A block clipped only at the bottom can still use it, since the
    // height is passed along.
    if (b == 8 && t.width == 8 && t.bytesPerPixel == 3) {
        oza_lossless::InterleaveBlock8x3Shuffled(t.pixel, t.stride, w, t.height);
        return;
    }
    RestoreBytes<3, false>(t, w, b);
}

// Planes a restore routine reads.
uint32_t PlanesRead(OZAVEDecoder::RestoreFunction f) {
    // DecodeLossless compares this count with channels_ before decoding, so that no routine reads
    // past the planes in the block buffer. A new restore routine that doesn't read three planes
    // must be added here.
    if (f == Restore8) return 1;
    if (f == RestoreBytes<4, false> || f == RestoreBytes<4, true>) return 4;
    return 3;
}

using oza_lossless::ChannelsOf;
using oza_lossless::Free;
using oza_lossless::NewArray;

}  // namespace

OZAVEDecoder::OZAVEDecoder() = default;

OZAVEDecoder::~OZAVEDecoder() {
    Delete();
}

// Returns the decoder to its state before Initialize. It runs at the start of Initialize and on
// its failures as well as on destruction, so it has to cope with buffers that were never
// allocated. Reference frames are forgotten too.
void OZAVEDecoder::Delete() {
    oza_lossless::FreeAll(symbols_, planar_, left_, top_, opCodes_, opTree_, opModel_);
    oza_lossless::FreeAll(parameters_, rowSymbols_, rowNonzero_, columnCarry_, strip_, flatChroma_,
                          types_, vectors_, predictions_, ownCopy_);
    lossyWidth_ = lossyHeight_ = 0;
    postGiven_ = nullptr;
    for (uint32_t*& t : tables_) oza_lossless::FreeAll(t);
    ready_ = false;
    haveFirst_ = haveSecond_ = false;
}

// Returns 0 on success and 1 for a description it can't decode or a failed allocation. On the
// lossless path ready_ is set last, so after a failure DecodeImage refuses to run.
uint32_t OZAVEDecoder::Initialize(const OZAImageInfo& info) {
    Delete();
    info_ = info;
    if (info.transformation == kOZALossyTransformCoding ||
        info.transformation == kOZALossyLappedCoding)
        return InitializeLossy(info);
    if (info.transformation != kOZALosslessBlockCoding) return 1;
    if (info.architecture != kOZAGammaCode && info.architecture != kOZAHuffmanCode &&
        info.architecture != kOZAArithmeticCode)
        return 1;
    if (info.version != kOZARecordVersion && info.version != kOZARecordVersion2) return 1;
    channels_ = ChannelsOf(info.format, info.bitsPerPixel);
    if (!channels_) return 1;
    const uint32_t d = info.blockingDegree;
    if (d == 0 || d > kMaxBlockingDegree) return 1;
    // Image buffers count their size in signed 32-bit words.
    const uint64_t width = info.width;
    // Widened to 64 bits before the sign is changed, because the lowest 32-bit value has no
    // positive counterpart. It becomes 0x80000000 here and is refused by the next check.
    const uint64_t height = info.height < 0 ? -static_cast<int64_t>(info.height) : info.height;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return 1;

    degree_ = d;
    blockSize_ = 1u << d;
    blockArea_ = 1u << (2 * d);
    samples_ = channels_ * blockArea_;
    // Rounded up so that a partial block at the edge counts: a width of 100 with degree 3 gives
    // (100 + 7) >> 3 = 13 blocks, the last one four pixels wide.
    blocksAcross_ = static_cast<uint32_t>((width + blockSize_ - 1) >> d);
    blocksDown_ = static_cast<uint32_t>((height + blockSize_ - 1) >> d);

    symbols_ = NewArray<uint8_t>(samples_);
    planar_ = NewArray<uint8_t>(samples_);
    // One column of blockSize_ samples per channel: the edge handed from a block to its right
    // neighbour.
    left_ = NewArray<uint8_t>(uint64_t{channels_} * blockSize_);
    for (uint32_t*& t : tables_) t = NewArray<uint32_t>(samples_);
    if (!symbols_ || !planar_ || !left_ || !tables_[0] || !tables_[1] || !tables_[2] ||
        !tables_[3]) {
        Delete();
        return 1;
    }
    oza_lossless::BuildArrangementTables(tables_, channels_, blockSize_);
    // Both record versions get the model their architecture codes op codes
    // with, so no stream can reach a model that is not there.
    if (info.architecture == kOZAHuffmanCode) {
        void* p = axoHeapAllocate(0, sizeof(HuffmanTree), 0);
        if (!p) {
            Delete();
            return 1;
        }
        opTree_ = new (p) HuffmanTree;
    } else if (info.architecture == kOZAArithmeticCode) {
        void* p = axoHeapAllocate(0, sizeof(ProbabilityModel), 0);
        if (!p) {
            Delete();
            return 1;
        }
        opModel_ = new (p) ProbabilityModel;
    }
    ready_ = true;
    return 0;
}

// Default hook that lets decoding go on. In an override, any value other than 0 stops
// DecodeLossless after the current block and becomes its result.
uint32_t OZAVEDecoder::OnDecodedBlock(uint32_t, uint32_t, const OZAVEBlockRect*) {
    return 0;
}

OZAVEDecoder::RestoreFunction OZAVEDecoder::GetLosslessRestoreFunction(uint32_t format,
                                                                       uint32_t bitsPerPixel,
                                                                       uint32_t flags) {
    const bool add = (flags & kDifferenceFrame) != 0;
    switch (bitsPerPixel) {
        case 8:
            return Restore8;
        case 16:
            return Restore16;
        case 24:
            if (add) return RestoreBytes<3, true>;
            return oza_lossless::InterleaveShuffles() ? RestoreShuffled : RestoreBytes<3, false>;
        case 32:
            // Four planes are restored only if the destination is RGBA and the stream carries four
            // channels. Any other 32-bit destination gets three planes and keeps its fourth byte.
            if (format == kUvoFormatRGBA && channels_ == 4)
                return add ? RestoreBytes<4, true> : RestoreBytes<4, false>;
            return add ? RestoreBytes<3, true> : RestoreBytes<3, false>;
        default:
            return nullptr;
    }
}

// Passing null withdraws a reference; the stale descriptor stays but its flag keeps it from being
// used. The lossless path uses only the first one, and only for one frame.
void OZAVEDecoder::SetReferenceFrames(const UvoImageBuffer* first, const UvoImageBuffer* second) {
    haveFirst_ = first != nullptr;
    haveSecond_ = second != nullptr;
    if (first) first_ = *first;
    if (second) second_ = *second;
}

bool OZAVEDecoder::CanWrite(const UvoImageBuffer& d, uint32_t flags) const {
    if (!d.pixels || d.width < 0 || d.height < 0) return false;
    const uint64_t height = info_.height < 0 ? -static_cast<int64_t>(info_.height) : info_.height;
    uint64_t needW = info_.width, needH = height;
    // With one pixel per block the destination need only hold the block grid: a 100 by 50 image
    // with degree 3 needs 13 by 7 pixels.
    if (flags & kPixelPerBlock) {
        needW = blocksAcross_;
        needH = blocksDown_;
    }
    if (static_cast<uint64_t>(d.width) < needW || static_cast<uint64_t>(d.height) < needH)
        return false;
    const uint64_t rowBytes = static_cast<uint64_t>(d.width) * d.bitsPerPixel / 8;
    // Rows may run upwards with a negative stride, so its size is what counts. With at most one
    // row the stride is never stepped and isn't checked.
    const uint64_t stride = d.stride < 0 ? -static_cast<int64_t>(d.stride) : d.stride;
    return d.height <= 1 || stride >= rowBytes;
}

uint32_t OZAVEDecoder::DecodeImage(UvoImageBuffer& destination, OZAVEDecodeContext& context,
                                   uint32_t flags) {
    if (!ready_) return 1;
    // The rows are reversed on a copy of the descriptor, so the caller's own one keeps its
    // orientation.
    UvoImageBuffer view = destination;
    // A negative height and kTurnOver each ask for reversed rows, and together they cancel out.
    if (((flags & kTurnOver) != 0) != (info_.height < 0)) uvoReverseImageRows(&view);
    if (info_.transformation != kOZALosslessBlockCoding) return DecodeLossy(view, context, flags);
    // A lossless frame makes no display copy.
    postGiven_ = nullptr;
    return DecodeLossless(view, context, flags);
}

// Bits 4 and 5 of the op code select the arrangement: 0xD3 gives order 1, while 0xC5 gives order 0
// and skips the reordering. The result points into symbols_ or planar_, so it must be used before
// the next block is decoded.
uint8_t* OZAVEDecoder::RestoreBlock(uint8_t op, uint8_t* top) {
    const uint32_t order = (op >> 4) & 3;
    // Plane after plane, row by row: the symbols are the planes already.
    uint8_t* w = symbols_;
    if (order != 0) {
        w = planar_;
        if (shuffledOrders_) {
            oza_lossless::UnarrangeBlock8Shuffled(w, symbols_, channels_, order);
        } else {
            const uint32_t* t = tables_[order];
            // The table gives the destination of each symbol, not its source: symbol i goes to
            // position t[i].
            for (uint32_t i = 0; i < samples_; i++) w[t[i]] = symbols_[i];
        }
    }
    // Works in place on w, with the edges of the neighbouring blocks; top is this block column's
    // own slice of top_.
    oza_lossless::UndoPredictions(w, channels_, blockSize_, op, left_, top);
    return w;
}

uint32_t OZAVEDecoder::DecodeLossless(UvoImageBuffer& view, OZAVEDecodeContext& context,
                                      uint32_t flags) {
    const int32_t arch = info_.architecture;
    RestoreFunction restore = GetLosslessRestoreFunction(view.format, view.bitsPerPixel, flags);
    // Nothing is written unless the whole image fits the destination and the
    // routine finds every plane it reads.
    if (!restore || PlanesRead(restore) > channels_ || !CanWrite(view, flags)) return 1;
    if ((arch == kOZAHuffmanCode && !opTree_) || (arch == kOZAArithmeticCode && !opModel_))
        return 1;
    const uint64_t blocks = uint64_t{blocksAcross_} * blocksDown_;
    // Settled once per frame for RestoreBlock; the shuffled routine is used only for 8 by 8 blocks
    // of one or three channels.
    shuffledOrders_ = blockSize_ == 8 && (channels_ == 1 || channels_ == 3) &&
                      oza_lossless::InterleaveShuffles();
    if (!top_) {
        // The extra byte keeps the request above zero for an image of no width. The buffer is kept
        // for later frames until Delete.
        top_ = NewArray<uint8_t>(uint64_t{blocksAcross_} * channels_ * blockSize_ + 1);
        if (!top_) return 1;
    }

    context.FlushBuffer();
    // Four header bytes, read in stream order: coder, reserved, options and symbol size. Bit 0 of
    // the options says that the op codes of all blocks come ahead of the symbols.
    const uint32_t coder = context.GetNBits(8), reserved = context.GetNBits(8);
    const uint32_t options = context.GetNBits(8), symbolSize = context.GetNBits(8);
    const bool ahead = (options & 1) != 0;
    if (reserved != 0 || options > 1) return 1;
    // Coder and symbol size must match the architecture from Initialize: 1 and 0 for gamma, 8 and
    // 8 for Huffman, 16 and 8 for arithmetic coding, which also can't have its op codes ahead.
    switch (arch) {
        case kOZAGammaCode:
            if (coder != 1 || symbolSize != 0) return 1;
            break;
        case kOZAHuffmanCode:
            if (coder != 8 || symbolSize != 8) return 1;
            break;
        default:
            if (coder != 16 || symbolSize != 8 || ahead) return 1;
            break;
    }

    // The restore routines add to what the destination holds, so the reference is copied there
    // first, turned the same way as the view to make the rows line up. It is used up by this:
    // without a new reference, the next difference frame is added to whatever the destination
    // already contains.
    if ((flags & kDifferenceFrame) && haveFirst_) {
        UvoImageBuffer reference = first_;
        if (((flags & kTurnOver) != 0) != (info_.height < 0)) uvoReverseImageRows(&reference);
        uvoCopyImage(&view, &reference);
        haveFirst_ = false;
    }

    const uint32_t bpp = view.bitsPerPixel / 8;
    if (arch == kOZAHuffmanCode) opTree_->Initialize();
    if (arch == kOZAArithmeticCode) opModel_->InitializeModel();

    if (ahead && channels_ >= 3) {
        if (!opCodes_) {
            opCodes_ = NewArray<uint8_t>(blocks);
            if (!opCodes_ && blocks) return 1;
        }
        for (uint64_t i = 0; i < blocks; i++) {
            if (arch == kOZAGammaCode) {
                // Gamma streams store only the low four bits of an op code. A stored 5 becomes
                // 0xC5, whose arrangement bits are 0, so these blocks are never reordered.
                opCodes_[i] = static_cast<uint8_t>(context.GetNBits(4) | 0xC0);
            } else {
                const uint32_t op = context.GetHuffmanCode(opTree_);
                if (op > 0xFF) return 1;
                opCodes_[i] = static_cast<uint8_t>(op);
            }
        }
    }
    // A single zero bit must follow the header and any op codes; it has to be consumed before the
    // symbol decoder is prepared.
    if (context.GetABit() != 0) return 1;
    switch (arch) {
        case kOZAGammaCode:
            context.PrepareToDecodeGammaCode();
            // With the op codes out of the way the gamma context is started once for the frame.
            // Otherwise it is started again for each block, after that block's op code if it has
            // one.
            if (ahead) context.InitGammaContext();
            break;
        case kOZAHuffmanCode:
            if (context.PrepareToDecodeHuffmanCode(1)) return 1;
            break;
        default:
            if (context.PrepareToDecodeArithmeticCode()) return 1;
            break;
    }

    const uint64_t height = info_.height < 0 ? -static_cast<int64_t>(info_.height) : info_.height;
    // Used for images of fewer than three channels, which carry no op codes. Both values select
    // order 0.
    const uint8_t fixedOp = (info_.format & kUvoFormatModelMask) == kUvoFormatGrey ? 0xC0 : 0;
    const bool onePixel = (flags & kPixelPerBlock) != 0;
    // The first row of blocks has nothing above it and the first block of each row nothing to its
    // left, so their edges start as zeros. Without this, edges from the previous frame or row
    // would leak into the predictions.
    memset(top_, 0, uint64_t{blocksAcross_} * channels_ * blockSize_);
    uint64_t index = 0;
    for (uint32_t by = 0; by < blocksDown_; by++) {
        memset(left_, 0, uint64_t{channels_} * blockSize_);
        for (uint32_t bx = 0; bx < blocksAcross_; bx++, index++) {
            uint8_t op = fixedOp;
            if (channels_ >= 3) {
                if (ahead) {
                    op = opCodes_[index];
                } else if (arch == kOZAArithmeticCode) {
                    const int32_t v = context.DecodeSymbol(opModel_);
                    if (v < 0 || v > 0xFF) return 1;
                    op = static_cast<uint8_t>(v);
                } else if (arch == kOZAHuffmanCode) {
                    const uint32_t v = context.GetHuffmanCode(opTree_);
                    if (v > 0xFF) return 1;
                    op = static_cast<uint8_t>(v);
                } else {
                    op = static_cast<uint8_t>(context.GetNBits(4) | 0xC0);
                    context.InitGammaContext();
                }
            } else if (arch == kOZAGammaCode && !ahead) {
                context.InitGammaContext();
            }
            // A short count ends the frame with an error; blocks restored before it stay in the
            // destination.
            if (context.DecodeSymbolBytes(symbols_, samples_) != samples_) return 1;
            // Each block column owns channels_ * blockSize_ bytes of top_: with three channels and
            // blocks of 8, column 2 starts at byte 48.
            const uint8_t* planes = RestoreBlock(op, top_ + uint64_t{bx} * channels_ * blockSize_);

            const uint64_t left = uint64_t{bx} << degree_, topRow = uint64_t{by} << degree_;
            BlockTarget target;
            target.stride = view.stride;
            target.bytesPerPixel = bpp;
            if (onePixel) {
                // Only the first sample of each plane is stored, but the block is still decoded in
                // full because its neighbours need its edges.
                target.pixel = view.Row(static_cast<int32_t>(by)) + uint64_t{bx} * bpp;
                target.width = target.height = 1;
            } else {
                target.pixel = view.Row(static_cast<int32_t>(topRow)) + left * bpp;
                // Clips the last column: at width 100 with blocks of 8, block 12 starts at 96 and
                // is 4 pixels wide.
                target.width = static_cast<uint32_t>(
                    info_.width - left < blockSize_ ? info_.width - left : blockSize_);
                target.height = static_cast<uint32_t>(height - topRow < blockSize_ ? height - topRow
                                                                                   : blockSize_);
            }
            restore(target, planes, blockSize_);
            // The position is in pixels of the full image even with one pixel per block, where the
            // size is 1 by 1. Rows count in decoding order, before any turning over.
            const OZAVEBlockRect rect = {static_cast<int32_t>(left), static_cast<int32_t>(topRow),
                                         static_cast<int32_t>(target.width),
                                         static_cast<int32_t>(target.height)};
            if (const uint32_t r = OnDecodedBlock(by, bx, &rect)) return r;
        }
    }
    return 0;
}
