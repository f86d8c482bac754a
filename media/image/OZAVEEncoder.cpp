/*
 * Cuts an image into square blocks and codes each one losslessly through an encode context, while
 * lossy transformations are handed on to other methods. A successful initialisation must come
 * first, since it sizes the work arrays and builds the symbol order tables. For each block, the
 * samples are fetched into planes in the work buffer, replaced there by differences and optionally
 * mixed between planes, then reordered into the scratch buffer and written. Two edge buffers carry
 * the last row and last column of finished blocks to their neighbours, so blocks must run left to
 * right, top to bottom.
 */
#include "media/image/OZAVEEncoder.h"

#include <cstring>
#include <new>

#include "base/AxoHeap.h"
#include "media/coder/HuffmanTree.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/coder/ProbabilityModel.h"
#include "media/image/OZAVELossless.h"

namespace {

// Bounds the stack row in PredictVertically to 256 bytes and the four-plane work buffer to 4 *
// 65536 bytes, so block arithmetic fits 32 bits.
constexpr uint32_t kMaxBlockingDegree = 8;

uint32_t Fetch8(uint8_t* w, uint32_t b, const uint8_t* p, int32_t stride, uint32_t width,
                uint32_t height) {
    // The stride is widened with its sign, so images whose rows run backwards in memory work too.
    // Only the given width and height are written; the caller has already zeroed the rest of the
    // block.
    for (uint32_t y = 0; y < height; y++)
        memcpy(w + y * b, p + static_cast<ptrdiff_t>(y) * stride, width);
    return 1;
}

// Splits a little-endian 16-bit pixel into three planes of 5-bit values, lowest bits first, and
// drops the top bit. The bytes 1F 7C give v = 0x7C1F and so the samples 31, 0, 31.
uint32_t Fetch16(uint8_t* w, uint32_t b, const uint8_t* p, int32_t stride, uint32_t width,
                 uint32_t height) {
    const uint32_t area = b * b;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* s = p + static_cast<ptrdiff_t>(y) * stride;
        for (uint32_t x = 0; x < width; x++, s += 2) {
            const uint32_t v = s[0] | uint32_t{s[1]} << 8;
            const uint32_t q = y * b + x;
            w[q] = static_cast<uint8_t>(v & 31);
            w[area + q] = static_cast<uint8_t>((v >> 5) & 31);
            w[2 * area + q] = static_cast<uint8_t>((v >> 10) & 31);
        }
    }
    return 3;
}

// Steps kPixelBytes per pixel but copies only the first kPlanes bytes, so the <4, 3> form skips
// the fourth byte of each pixel.
template <uint32_t kPixelBytes, uint32_t kPlanes>
uint32_t FetchBytes(uint8_t* w, uint32_t b, const uint8_t* p, int32_t stride, uint32_t width,
                    uint32_t height) {
    const uint32_t area = b * b;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* s = p + static_cast<ptrdiff_t>(y) * stride;
        for (uint32_t x = 0; x < width; x++, s += kPixelBytes)
            for (uint32_t c = 0; c < kPlanes; c++) w[c * area + y * b + x] = s[c];
    }
    return kPlanes;
}

using oza_lossless::ChannelsOf;
using oza_lossless::Free;
using oza_lossless::NewArray;

// Widening before the negation keeps the most negative int32_t defined: it yields 2147483648,
// which Initialize then refuses.
uint64_t Magnitude(int32_t v) {
    return v < 0 ? -static_cast<int64_t>(v) : v;
}

}  // namespace

OZAVEEncoder::OZAVEEncoder() = default;

OZAVEEncoder::~OZAVEEncoder() {
    Delete();
}

// Releases the lossless and lossy buffers and drops ready_, so EncodeImage refuses to run until
// Initialize succeeds again. Initialize itself starts here, which lets one encoder be set up
// repeatedly.
void OZAVEEncoder::Delete() {
    oza_lossless::FreeAll(left_, top_, work_, scratch_, trial_, opTree_, opModel_);
    for (uint32_t*& t : orders_) oza_lossless::FreeAll(t);
    oza_lossless::FreeAll(columnCarry_, store_, scales_, symbols_, motionTypes_, motionVectors_);
    for (UvoImageBuffer*& p : predictions_) {
        if (p) uvoDeleteImage(p);
        p = nullptr;
    }
    // The arrays these counts describe are gone, so the counts must fall to zero with them.
    gridCapacity_ = 0;
    motionCount_ = 0;
    ready_ = false;
}

// Checks the image information, derives the block geometry and allocates whatever depends on the
// block size alone. Each failing path leaves ready_ false, although info_ already holds the
// refused values.
uint32_t OZAVEEncoder::Initialize(const OZAImageInfo& info) {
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
    if (info.width > 0x7FFFFFFF || Magnitude(info.height) > 0x7FFFFFFF) return 1;

    degree_ = d;
    blockSize_ = 1u << d;
    blockArea_ = 1u << (2 * d);
    samples_ = channels_ * blockArea_;
    // Rounds up so that a partial block at the edge counts: width 17 with degree 3 gives (17 + 7)
    // >> 3 = 3 blocks. The sum is made in 64 bits so that it cannot wrap.
    blocksAcross_ = static_cast<uint32_t>((uint64_t{info.width} + blockSize_ - 1) >> d);
    blocksDown_ = static_cast<uint32_t>((Magnitude(info.height) + blockSize_ - 1) >> d);

    left_ = NewArray<uint8_t>(uint64_t{channels_} * blockSize_);
    // Room for four planes whatever the channels: a fetch may fill more.
    work_ = NewArray<uint8_t>(4 * blockArea_);
    scratch_ = NewArray<uint8_t>(samples_);
    trial_ = NewArray<uint8_t>(samples_);
    for (uint32_t*& t : orders_) t = NewArray<uint32_t>(samples_);
    if (!left_ || !work_ || !scratch_ || !trial_ || !orders_[0] || !orders_[1] || !orders_[2] ||
        !orders_[3]) {
        Delete();
        return 1;
    }
    // The decoder's arrangement tables give each symbol its planar position;
    // the encoder needs the inverse.
    uint32_t* arrangement[4];
    for (uint32_t*& t : arrangement) t = NewArray<uint32_t>(samples_);
    if (!arrangement[0] || !arrangement[1] || !arrangement[2] || !arrangement[3]) {
        for (uint32_t* t : arrangement) Free(t);
        Delete();
        return 1;
    }
    oza_lossless::BuildArrangementTables(arrangement, channels_, blockSize_);
    for (int k = 0; k < 4; k++) {
        // If symbol 5 belongs at planar position 2, arrangement[k][5] is 2 and orders_[k][2]
        // becomes 5, so Arrange moves block[2] to out[5].
        for (uint32_t i = 0; i < samples_; i++) orders_[k][arrangement[k][i]] = i;
        Free(arrangement[k]);
    }
    // Both record versions get the model for their op codes (as the decoder).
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

uint32_t OZAVEEncoder::OnEncodedBlock(uint32_t, uint32_t) {
    return 0;
}

// A null answer for other depths makes EncodeLossless return 1. At 32 bits the format decides
// whether the fourth byte becomes a plane or is skipped.
OZAVEEncoder::FetchFunction OZAVEEncoder::GetFetchFunction(uint32_t format, uint32_t bitsPerPixel,
                                                           uint32_t) {
    switch (bitsPerPixel) {
        case 8:
            return Fetch8;
        case 16:
            return Fetch16;
        case 24:
            return FetchBytes<3, 3>;
        case 32:
            return format == kUvoFormatRGBA ? FetchBytes<4, 4> : FetchBytes<4, 3>;
        default:
            return nullptr;
    }
}

// Goes through the virtual GetFetchFunction, so overriding that one changes the lossy fetch as
// well unless this is overridden too.
OZAVEEncoder::FetchFunction OZAVEEncoder::GetLossyFetchFunction(uint32_t format,
                                                                uint32_t bitsPerPixel,
                                                                uint32_t flags) {
    return GetFetchFunction(format, bitsPerPixel, flags);
}

uint32_t OZAVEEncoder::EncodeImage(const UvoImageBuffer& image, OZAVEEncodeContext& context,
                                   uint32_t flags) {
    if (!ready_) return 1;
    // The reversal for a negative height is applied to a copy of the descriptor, because the
    // caller's image is const.
    UvoImageBuffer view = image;
    if (info_.height < 0) uvoReverseImageRows(&view);
    if (info_.transformation != kOZALosslessBlockCoding) return EncodeLossy(view, context, flags);
    return EncodeLossless(view, context, flags);
}

// The samples are read as signed bytes, so a wrapped difference of 255 is costed as -1, a small
// step, not as a large value.
uint32_t OZAVEEncoder::Cost(const uint8_t* block) const {
    return OZAVEEncodeContext::EstimateGammaCodeBits(reinterpret_cast<const int8_t*>(block),
                                                     samples_);
}

// Scatters samples to their symbol positions. The two buffers must not overlap, or samples would
// be overwritten before they are read.
void OZAVEEncoder::Arrange(uint8_t* out, const uint8_t* block, uint32_t order) const {
    const uint32_t* t = orders_[order];
    for (uint32_t p = 0; p < samples_; p++) out[t[p]] = block[p];
}

// Replaces each row of the work buffer by its difference from the row above, modulo 256: 3 below 5
// becomes 254. The first row is taken against `top`, which must hold the undifferenced bottom row
// of the block above, or zeros in the first block row.
void OZAVEEncoder::PredictVertically(uint8_t* top) {
    const uint32_t b = blockSize_;
    for (uint32_t c = 0; c < channels_; c++) {
        uint8_t* plane = work_ + c * blockArea_;
        uint8_t* above = top + c * b;
        uint8_t last[1u << kMaxBlockingDegree];
        // The bottom row is saved before the loop overwrites it, because the block below predicts
        // from the original samples.
        memcpy(last, plane + (b - 1) * b, b);
        // From the bottom up, so every row still sees the original row above.
        for (uint32_t y = b - 1; y > 0; y--)
            for (uint32_t x = 0; x < b; x++)
                plane[y * b + x] = static_cast<uint8_t>(plane[y * b + x] - plane[(y - 1) * b + x]);
        for (uint32_t x = 0; x < b; x++) plane[x] = static_cast<uint8_t>(plane[x] - above[x]);
        memcpy(above, last, b);
    }
}

// Runs after PredictVertically, so it takes differences of vertical residuals, and left_ holds the
// previous block's last residual column rather than image samples. Planes lie back to back, so one
// row counter covers them all. Each row goes right to left to keep the left neighbour unmodified
// until it is used.
void OZAVEEncoder::PredictHorizontally() {
    const uint32_t b = blockSize_;
    const uint32_t rows = channels_ * b;
    for (uint32_t r = 0; r < rows; r++) {
        uint8_t* row = work_ + r * b;
        const uint8_t last = row[b - 1];
        for (uint32_t x = b - 1; x > 0; x--) row[x] = static_cast<uint8_t>(row[x] - row[x - 1]);
        row[0] = static_cast<uint8_t>(row[0] - left_[r]);
        left_[r] = last;
    }
}

// Leaves the work buffer predicted and colour-transformed, but not reordered, and answers
// prediction * 64 + order * 16 + colour. Both predictions, order 2 and colour 7 give 192 + 32 + 7
// = 231, from which the caller recovers the order as (231 >> 4) & 3 = 2.
uint8_t OZAVEEncoder::ChooseBlockOperation(uint8_t* top, uint32_t effort) {
    const bool gamma = info_.architecture == kOZAGammaCode;
    // Prediction: vertical always, horizontal when it pays (or by effort).
    uint32_t prediction = 3;
    PredictVertically(top);
    uint32_t best;
    // Gamma coding writes only the low four bits of the operation, so its prediction cannot vary
    // and is fixed at 3 here.
    if (effort >= 0x20 || gamma) {
        PredictHorizontally();
        best = Cost(work_);
    } else {
        const uint32_t vertical = Cost(work_);
        memcpy(trial_, work_, samples_);
        PredictHorizontally();
        best = Cost(work_);
        // A tie keeps vertical prediction alone. left_ needs no restoring: it was saved from the
        // vertical residual, which is exactly what the next block's horizontal prediction expects.
        if (best >= vertical) {
            memcpy(work_, trial_, samples_);
            best = vertical;
            prediction = 2;
        }
    }
    if (effort == 0x30) return static_cast<uint8_t>(prediction * 64);

    // Colour operation: the first strictly cheaper candidate of equal cost wins.
    static const uint8_t kAll[] = {5, 6, 7, 9, 10, 11, 13, 14, 15};
    static const uint8_t kFew[] = {7, 11, 15};
    const uint8_t* candidates = effort == 0 ? kAll : kFew;
    const uint32_t candidateCount = effort == 0 ? 9 : 3;
    uint32_t colour = 0;
    for (uint32_t k = 0; k < candidateCount; k++) {
        // Each candidate starts from a fresh copy, as the operation changes its buffer in place.
        memcpy(trial_, work_, samples_);
        oza_lossless::ApplyColorOperation(trial_, blockArea_, candidates[k], true);
        const uint32_t cost = Cost(trial_);
        if (cost < best) {
            best = cost;
            colour = candidates[k];
        }
    }
    // The trial buffer holds the last candidate tried, not necessarily the best, so the winner is
    // applied again to the work buffer. Colour 0 means no candidate beat the plain prediction.
    if (colour) oza_lossless::ApplyColorOperation(work_, blockArea_, colour, true);

    // Symbol order.
    uint32_t order = 0;
    // Lowers `best` on success, so a later order must beat the earlier winner and not just order
    // 0.
    auto tryOrder = [&](uint32_t candidate) {
        Arrange(trial_, work_, candidate);
        const uint32_t cost = Cost(trial_);
        if (cost < best) {
            best = cost;
            order = candidate;
            return true;
        }
        return false;
    };
    if (!gamma && effort != 0x20) {
        if (effort == 0x10) {
            // The inner call runs first: if order 2 wins, 3 is tried next, otherwise 1. That costs
            // two measurements instead of three.
            tryOrder(tryOrder(2) ? 3 : 1);
        } else {
            tryOrder(1);
            tryOrder(2);
            tryOrder(3);
        }
    }
    return static_cast<uint8_t>(prediction * 64 + order * 16 + colour);
}

uint32_t OZAVEEncoder::EncodeLossless(const UvoImageBuffer& view, OZAVEEncodeContext& context,
                                      uint32_t flags) {
    FetchFunction fetch = GetFetchFunction(view.format, view.bitsPerPixel, flags);
    if (!fetch || !view.pixels) return 1;
    const uint64_t height = Magnitude(info_.height);
    // The view may be larger than the stated image but not smaller; negative dimensions count as
    // 0.
    if (static_cast<uint64_t>(view.width < 0 ? 0 : view.width) < info_.width ||
        static_cast<uint64_t>(view.height < 0 ? 0 : view.height) < height)
        return 1;
    if (!top_) {
        // This buffer depends on the image width and is kept for later images. The extra byte
        // keeps the request above zero when the width is 0.
        top_ = NewArray<uint8_t>(uint64_t{blocksAcross_} * channels_ * blockSize_ + 1);
        if (!top_) return 1;
    }

    const int32_t arch = info_.architecture;
    const uint32_t header = arch == kOZAGammaCode     ? 0x01000000u
                            : arch == kOZAHuffmanCode ? 0x08000008u
                                                      : 0x10000008u;
    if (context.OutNBits(header, 32) || context.OutNBits(0, 1)) return 1;
    if (arch == kOZAArithmeticCode) {
        opModel_->InitializeModel();
        if (context.PrepareToEncodeArithmeticCode()) return 1;
    } else if (arch == kOZAHuffmanCode) {
        opTree_->Initialize();
        if (context.PrepareToEncodeHuffmanCode(1)) return 1;
    } else {
        context.PrepareToEncodeGammaCode();
    }

    const uint32_t b = blockSize_;
    const uint32_t bpp = view.bitsPerPixel / 8;
    const uint32_t effort = flags & kEffortMask;
    const uint32_t model = info_.format & kUvoFormatModelMask;
    // The first block row predicts from zeros, and edge rows left by a previous image must not
    // leak into this one.
    memset(top_, 0, uint64_t{blocksAcross_} * channels_ * b);
    for (uint32_t by = 0; by < blocksDown_; by++) {
        memset(left_, 0, uint64_t{channels_} * b);
        const uint64_t topRow = uint64_t{by} << degree_;
        // The last block row may be partial: height 20 with blocks of 8 gives topRow 16 and 4
        // rows. The subtraction cannot wrap, since blocksDown_ keeps topRow below the height.
        const uint32_t rows = static_cast<uint32_t>(height - topRow < b ? height - topRow : b);
        for (uint32_t bx = 0; bx < blocksAcross_; bx++) {
            const uint64_t leftColumn = uint64_t{bx} << degree_;
            const uint32_t columns =
                static_cast<uint32_t>(info_.width - leftColumn < b ? info_.width - leftColumn : b);
            // Samples outside the image, and planes the fetch leaves, are 0.
            memset(work_, 0, 4 * blockArea_);
            const uint8_t* pixel = view.Row(static_cast<int32_t>(topRow)) + leftColumn * bpp;
            // A view whose format fills more planes than the image information allows is refused,
            // because the surplus planes would not be coded.
            if (fetch(work_, b, pixel, view.stride, columns, rows) > channels_) return 1;
            uint8_t* top = top_ + uint64_t{bx} * channels_ * b;

            uint32_t order = 0;
            operation_ = 0;
            // Only blocks of three or more channels carry an operation code in the stream. For
            // gamma coding the low four bits suffice, as its prediction is fixed at 3 and its
            // order at 0.
            if (channels_ >= 3) {
                const uint8_t op = ChooseBlockOperation(top, effort);
                operation_ = op;
                order = (op >> 4) & 3;
                AxoError e;
                if (arch == kOZAArithmeticCode)
                    e = context.EncodeSymbol(opModel_, op);
                else if (arch == kOZAHuffmanCode)
                    e = context.OutHuffmanCode(opTree_, op);
                else
                    e = context.OutNBits(op & 15, 4);
                // Grey blocks use both predictions unconditionally, so nothing is written for them
                // and 0xC0, which is 3 * 64, is only recorded. Other images with fewer than three
                // channels keep their samples unpredicted.
                if (e) return 1;
            } else if (model == kUvoFormatGrey) {
                PredictVertically(top);
                PredictHorizontally();
                operation_ = 0xC0;
            }
            Arrange(scratch_, work_, order);
            // A short count means that not every symbol was taken, and ends the image with 1.
            if (context.EncodeSymbolBytes(scratch_, samples_) != samples_) return 1;
            // Called once the block's symbols are handed over, while operation_ still describes
            // it. A nonzero result leaves at once, without Finish.
            if (const uint32_t r = OnEncodedBlock(by, bx)) return r;
        }
    }
    return context.Finish() ? 1 : 0;
}
