/*
 * Supplies the animation reader with a progress decoder that writes its decode count and failure
 * flag back into the reader, where the animation's load loop checks them before taking each frame.
 */
#include "graphics/image/UvoAnimationReader.h"

#include "graphics/image/UvoProgressDecoder.h"

// Counts the reader's decodes and notes a failed or aborted one.
class UvoReaderDecoder : public UvoProgressDecoder {
public:
    explicit UvoReaderDecoder(UvoAnimationReader* reader)
        : UvoProgressDecoder(reader->holder, reader->callback, reader->data), reader_(reader) {}

    uint32_t DecodeImage(UvoImageBuffer& destination, OZAVEDecodeContext& context,
                         uint32_t flags) override {
        // Counted before decoding, so a failed or aborted decode counts too.
        reader_->decodes_++;
        const uint32_t result = UvoProgressDecoder::DecodeImage(destination, context, flags);
        if (result != 0) reader_->failed_ = true;
        return result;
    }

private:
    UvoAnimationReader* reader_;
};

OZAVEDecoder* UvoAnimationReader::CreateImageDecoder() { return new UvoReaderDecoder(this); }
