// Fuzz target: every text decoder, the encoders on what they give, the
// encoding guess and the escape coders, over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/text/TextEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // The bytes in a buffer of exactly their size: a read past the end is
    // seen by the sanitizer.
    std::unique_ptr<char[]> exact(new char[size ? size : 1]);
    for (size_t i = 0; i < size; i++) exact[i] = char(data[i]);
    EString bytes;
    bytes.Borrow(exact.get(), int32_t(size));

    GuessEncoding(bytes);
    for (int encoding = 0; encoding < kEncodingCount; encoding++) {
        EWideString text;
        if (DecodeEncodedText(text, bytes, encoding) != kAxoSuccess) abort();
        for (int back = 0; back < kEncodingCount; back++) {
            EString encoded;
            if (EncodeWideText(encoded, text, back) != kAxoSuccess) abort();
        }
    }

    // Decoded UTF-8 holds no lone surrogate, so it encodes and decodes back
    // to itself.
    EWideString utf8;
    DecodeEncodedText(utf8, bytes, kEncodingUtf8);
    EString again;
    EncodeWideText(again, utf8, kEncodingUtf8);
    EWideString utf8Back;
    DecodeEncodedText(utf8Back, again, kEncodingUtf8);
    if (!(utf8Back == utf8)) abort();

    // The bytes as UTF-16 units through the escape coders: encoding and
    // decoding again must give the same text.
    EWideString units;
    DecodeEncodedText(units, bytes, kEncodingUtf16);
    EWideString escaped(units);
    EncodeEscapeSequences(escaped);
    EWideString back(escaped);
    DecodeEscapeSequences(back);
    if (!(back == units)) abort();
    DecodeEscapeSequences(units);
    return 0;
}
