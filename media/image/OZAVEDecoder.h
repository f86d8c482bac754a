// The OZA image decoder: turns the coded data of one key or difference frame
// into the pixels of an image buffer.
//
// The lossless block coding cuts the image into blocks of 2^degree pixels
// square. Each block's samples are held as planes (palette index or grey; or
// blue, green, red and alpha) and were coded after a per-block operation:
// vertical and horizontal prediction from the neighbouring blocks, one plane
// added to others, and one of four symbol orders. The decoder reads the
// symbols through a decode context that its caller has attached to the
// frame's record, undoes the operation and writes the block.
//
// The lossy codings (plain and lapped cosine transforms of 8x8 blocks in
// 16x16 macroblocks) restore key frames and motion-compensated difference
// frames from one or two references, and can leave a smoothed display copy.
//
// The decoder only writes pixels into the buffer it is given, and refuses a
// buffer too small for the image or of a depth the image cannot fill.
#pragma once

#include <cstdint>

#include "base/AxoObject.h"
#include "graphics/UvoImageBuffer.h"
#include "media/container/OZAFile.h"
#include "media/image/OZAVELossy.h"

class HuffmanTree;
class OZAVEDecodeContext;
class ProbabilityModel;
namespace oza_lossy {
struct ScatterTable;
}

// Where a block went: its top-left pixel and the size written for it.
struct OZAVEBlockRect {
    int32_t left, top, width, height;
};

class OZAVEDecoder : public AxoObject {
    AXO_DECLARE_CLASS(OZAVEDecoder, AxoObject)

public:
    // Decode flags.
    static constexpr uint32_t kTurnOver = 0x1;
    static constexpr uint32_t kDifferenceFrame = 0x2;
    static constexpr uint32_t kNotForDisplay = 0x100;
    static constexpr uint32_t kForDisplay = 0x200;
    static constexpr uint32_t kNoPostFilter = 0x400;
    static constexpr uint32_t kDisplayCopy = 0x800;
    static constexpr uint32_t kPixelPerBlock = 0x1000;

    // The largest blocking degree taken: blocks of 256 pixels square.
    static constexpr uint32_t kMaxBlockingDegree = 8;

    // Writes one restored block: `planes` holds the block's channels, plane c
    // at c * blockSize^2, row by row; `width` x `height` pixels are written
    // from `pixel` on, `stride` bytes a row.
    struct BlockTarget {
        uint8_t* pixel;
        int32_t stride;
        uint32_t bytesPerPixel;
        uint32_t width, height;
    };
    typedef void (*RestoreFunction)(const BlockTarget& target, const uint8_t* planes,
                                    uint32_t blockSize);
    // Writes one macroblock row of a lossy frame.
    typedef void (*LossyRestoreFunction)(const oza_lossy::RowTarget& target);

    OZAVEDecoder();
    ~OZAVEDecoder() override;

    // Slot 4: checks the image information and sets up for its coding.
    // 0 ready, 1 refused or out of memory.
    virtual uint32_t Initialize(const OZAImageInfo& info);
    // Slot 5: frees every buffer and owned object; a second call does nothing.
    virtual void Delete();
    // Slot 6: decodes one frame. 0, 1 for bad data or a destination it cannot
    // write, or the nonzero result of OnDecodedBlock that stopped it.
    virtual uint32_t DecodeImage(UvoImageBuffer& destination, OZAVEDecodeContext& context,
                                 uint32_t flags);
    // Slot 7: after every block; nonzero stops the decode with that value.
    virtual uint32_t OnDecodedBlock(uint32_t blockRow, uint32_t blockColumn,
                                    const OZAVEBlockRect* rect);
    // Slot 8: the writer of lossless blocks for a destination, or null.
    virtual RestoreFunction GetLosslessRestoreFunction(uint32_t format, uint32_t bitsPerPixel,
                                                       uint32_t flags);
    // Slot 9: the writer of lossy macroblock rows for a destination, or null
    // (destinations of 8 and 16 bits have none).
    virtual LossyRestoreFunction GetLossyRestoreFunction(uint32_t format, uint32_t bitsPerPixel,
                                                         uint32_t flags);

    // The frames a difference frame is restored onto (either may be null). A
    // lossless difference frame copies the first into its destination and
    // forgets it, so every such frame needs this call again.
    void SetReferenceFrames(const UvoImageBuffer* first, const UvoImageBuffer* second);
    // The image that the next lossy frame may leave its smoothed display copy
    // in (null: none). After DecodeImage the decoder still holds it exactly
    // when it made the copy; any other frame releases it.
    void SetPostFilterImage(UvoImageBuffer* image);
    UvoImageBuffer* GetPostFilterImage() const { return postGiven_; }

    // Geometry of the initialised image.
    uint32_t GetBlockSize() const { return blockSize_; }
    uint32_t GetBlocksAcross() const { return blocksAcross_; }
    uint32_t GetBlocksDown() const { return blocksDown_; }
    uint32_t GetChannels() const { return channels_; }

private:
    uint32_t InitializeLossy(const OZAImageInfo& info);
    uint32_t DecodeLossy(UvoImageBuffer& view, OZAVEDecodeContext& context, uint32_t flags);
    bool MakeLossyArrays(uint64_t width, uint64_t height);
    void BuildPredictions(const UvoImageBuffer& view);
    void DecodeMacroblock(uint32_t x, uint32_t y, uint32_t across, bool lapped, uint32_t flags);
    // The same for a lapped macroblock whose pairs go side by side; kBlocks,
    // when not 0, is the layout's number of blocks, known to the compiler.
    template <uint32_t kBlocks>
    void DecodeSideMacroblock(uint32_t x, uint32_t y, uint32_t across, uint32_t flags);
    // `alphaRead`: whether the rows' restore reads the alpha plane.
    void StoreMacroblock(uint32_t position, bool difference, bool interpolate, bool alphaRead);
    // The same for a macroblock whose pairs went side by side, which wrote
    // their samples themselves: the alpha plane of images without alpha.
    void StoreSideAlpha(uint32_t position, bool difference, bool alphaRead);
    // Where the transformed values of block b of the macroblock are.
    const int16_t* ResultOf(uint32_t b) const {
        return apartBlocks_ & (1u << b) ? results_[b] : blocks_[b];
    }
    // The 64 weights of a table (0 luma, 1 colour difference) at parameter
    // p, plain or shifted as the frame takes them.
    const uint16_t* WeightsFor(uint32_t table, int8_t p, bool shifted);
    uint32_t DecodeLossless(UvoImageBuffer& view, OZAVEDecodeContext& context, uint32_t flags);
    bool CanWrite(const UvoImageBuffer& destination, uint32_t flags) const;
    // Undoes the block's arrangement and predictions; answers where its
    // planes now stand.
    uint8_t* RestoreBlock(uint8_t op, uint8_t* top);
    // Whether RestoreBlock undoes the orders by shuffles
    // (oza_lossless::UnarrangeBlock8Shuffled); chosen for each frame.
    bool shuffledOrders_ = false;

    OZAImageInfo info_ = {};
    bool ready_ = false;

    uint32_t blockSize_ = 0;
    uint32_t degree_ = 0;
    uint32_t blockArea_ = 0;
    uint32_t channels_ = 0;
    uint32_t samples_ = 0;  // channels * area
    uint32_t blocksAcross_ = 0;
    uint32_t blocksDown_ = 0;

    uint8_t* symbols_ = nullptr;
    uint8_t* planar_ = nullptr;
    uint8_t* left_ = nullptr;
    // Sized by the image: made by the first frame, once its destination has
    // shown that the image is real.
    uint8_t* top_ = nullptr;
    uint8_t* opCodes_ = nullptr;
    uint32_t* tables_[4] = {};

    bool haveFirst_ = false, haveSecond_ = false;
    UvoImageBuffer first_ = {}, second_ = {};

    HuffmanTree* opTree_ = nullptr;
    ProbabilityModel* opModel_ = nullptr;

    // Lossy coding.
    uint32_t blocksPerMacroblock_ = 0;
    uint8_t quant_[128] = {};
    // The weights of each table at the parameters last asked for, in sixteen
    // slots a table chosen by the parameter's low four bits: a parameter not
    // in its slot has its 64 weights made again. A slot's tag is 0x100 | the
    // parameter, or 0 when the slot holds nothing made of the frame's tables.
    uint16_t weights_[2][16][64] = {};
    uint16_t weightsTag_[2][16] = {};
    int16_t blocks_[16][64] = {};
    // Bit b when block b may hold something other than zeros.
    uint32_t dirtyBlocks_ = 0;
    // Bit b when every value of block b is the same (after its transform):
    // the block is then left as it was, and the value is held eight times
    // in flatRows_[b], as one row that stands for all of the block's.
    uint32_t flatBlocks_ = 0;
    int16_t flatRows_[16][8] = {};
    // Bit b when block b's result was made apart from the block, in
    // results_[b], and the block left clear: by the low transform or by the
    // paired lapped stage and transform.
    uint32_t apartBlocks_ = 0;
    int16_t results_[16][64] = {};
    // The nonzero symbols of the macroblock being decoded, a bit each, 64
    // symbols a word (a member, so that no call clears it: each fills the
    // words it reads).
    uint64_t symbolMasks_[16] = {};
    int16_t rowCarry_[8][64] = {};
    // The paired lapped stage and transform of this frame, when there is
    // one; the row carries are then held transposed.
    oza_lossy::LappedPairTransformFunction lappedPair_ = nullptr;
    // Where every step of the layout's order is a pair, the pairs go side
    // by side (oza_lossy::LappedSides), by steps made for the frame (none
    // otherwise), and write their samples into the strip. Each pair keeps
    // its two blocks in its own rows, and the carries it writes as a record
    // of its own: row carries in rowCarry_[k] for step k, column carries at
    // 64 * k in the macroblock column's slots. A block reads each carry from
    // the record of the step that last wrote it.
    oza_lossy::LappedSides pairedSteps_[8] = {};
    uint32_t pairedStepCount_ = 0;
    oza_lossy::LappedSidesFunction lappedSides_ = nullptr;
    int16_t sideBlocks_[8 * 128] = {};  // 128 values a pair
    // Where symbol i of a macroblock's run goes: its index in sideBlocks_.
    uint16_t sideOf_[16 * 64] = {};
    // `difference` and `interpolate`: how the frame's samples are held and
    // its 4:1:1 colour differences raised; `half`: those are left at their
    // size (oza_lossy::SideOutput::kHalf) for the colour rows to raise.
    void MakePairedSteps(bool full, bool difference, bool interpolate, bool half);
    // The rest of this frame's choices of form, made once for the frame: its
    // processor-type word, whether the symbol scan takes AVX2, and the
    // masked and low transforms and chroma raising for that word.
    uint32_t frameType_ = 0;
    // Where the symbols of the frame's macroblock layout go.
    const oza_lossy::ScatterTable* scatterTable_ = nullptr;
    bool wideScan_ = false;
    oza_lossy::MaskedTransformFunction maskedTransform_ = nullptr;
    oza_lossy::LowTransformFunction lowTransform_ = nullptr;
    oza_lossy::UpsampleChromaFunction raiseChroma_ = nullptr;
    // Sized by the picture: made by the first frame whose destination shows
    // that the picture is real.
    uint64_t lossyWidth_ = 0, lossyHeight_ = 0;
    uint8_t* parameters_ = nullptr;
    int8_t* rowSymbols_ = nullptr;
    // The indexes of the row's nonzero symbols in turn, rowListed_ of them
    // (or OZAVEDecodeContext::kNoList: not listed) and then ~0u, and the
    // first not yet taken by a macroblock. Of the row's rowLength_ bytes, those before
    // rowCleared_ were cleared by their macroblocks; rowSymbols_ holds zeros
    // everywhere else.
    uint32_t* rowNonzero_ = nullptr;
    uint32_t rowListed_ = 0, rowLength_ = 0, rowCleared_ = 0, rowCursor_ = 0;
    // Clears the symbols of macroblock x of the row, once read.
    void ClearSymbols(uint32_t x);
    int16_t* columnCarry_ = nullptr;
    uint8_t* strip_ = nullptr;
    // For each macroblock of the strip: whether its U and V are each one
    // value (see RowTarget::flatChroma).
    uint8_t* flatChroma_ = nullptr;
    uint8_t* types_ = nullptr;
    int8_t* vectors_ = nullptr;
    oza_lossy::Prediction* predictions_ = nullptr;
    uint8_t* ownCopy_ = nullptr;  // the destination, when it is its own reference
    oza_lossy::Reference references_[2] = {};

    UvoImageBuffer post_ = {};
    UvoImageBuffer* postGiven_ = nullptr;
};
