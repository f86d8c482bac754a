/*
 * Checks the MD5 code of ZvmSetup against known digests, at lengths around the block padding, with
 * text that ends at a zero byte, and with input fed in pieces. Most tests go through one helper
 * that digests a whole string in a single call, and the piecewise test compares its own result
 * with that helper.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "script/system/ZvmSetup.h"

namespace {

std::string Upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Digest(const std::string& data) {
    // 32 hexadecimal digits and the closing zero.
    char out[33];
    ZvmSetup::MakeMD5Text(out, data.data(), static_cast<int32_t>(data.size()));
    return out;
}

TEST(ZvmSetupMD5, ReferenceSuite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The tables hold lower-case digits while the code writes upper-case ones, hence Upper.
    for (const auto& c : cases) EXPECT_EQ(Digest(c.input), Upper(c.digest)) << c.input;
}

// Lengths around the padding boundary and a long input; digests made once
// with an independent tool over runs of the letter a.
TEST(ZvmSetupMD5, BlockBoundaries) {
    // MD5 appends one byte and an 8-byte length: 55 + 1 + 8 fills one 64-byte block exactly, so 56
    // is the first length that needs a second block.
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},   {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},   {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},   {1000000, "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases) EXPECT_EQ(Digest(std::string(c.length, 'a')), Upper(c.digest)) << c.length;
}

TEST(ZvmSetupMD5, NegativeLengthStopsAtZeroByte) {
    const char data[] = "abc\0def";
    char out[33];
    // The length -1 means up to the zero byte, so def is left out and the digest is that of abc.
    ZvmSetup::MakeMD5Text(out, data, -1);
    EXPECT_STREQ(out, "900150983CD24FB0D6963F7D28E17F72");
}

TEST(ZvmSetupMD5, PiecesGiveTheWholeDigest) {
    const std::string data(1000, 'a');
    ZvmSetup::MD5Context context;
    ZvmSetup::MD5Init(&context);
    // The pieces are 1, 3, 7 and so on up to 255, which makes 502 bytes, and then the remaining
    // 498. They start at varying offsets within a 64-byte block.
    for (size_t done = 0, step = 1; done < data.size(); step = step * 2 + 1) {
        const size_t n = std::min(step, data.size() - done);
        ZvmSetup::MD5Update(&context, data.data() + done, n);
        done += n;
    }
    uint8_t digest[16];
    ZvmSetup::MD5Final(&context, digest);
    char out[33];
    ZvmSetup::MD5DigestText(out, digest);
    EXPECT_EQ(std::string(out), Digest(data));
}

}  // namespace
