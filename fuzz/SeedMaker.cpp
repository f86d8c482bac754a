// Writes the larger fuzz seeds with the engine's own writers, so that they
// follow the formats as the writers change: an archive tree with entries of
// every encode type (an OZA image and an XML index among them), and OZA
// animations of every pixel shape and entropy coder, with key and
// difference frames. Usage: fuzz_seed_maker FOLDER (gets archive/ and oza/).
#include <stdio.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "media/container/OZAFile.h"
#include "media/container/OZAVEArchive.h"
#include "media/image/OZAAnimationWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole file from its beginning, whatever position the writer left behind. An empty
// file gives an empty vector, which the callers' callers take as failure.
Bytes Contents(EMemoryFile& file) {
    Bytes out(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    if (!out.empty()) file.Read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

bool Save(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        return false;
    }
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may only reach the disk there.
    return fclose(f) == 0 && ok;
}

// One row of the table in main. The last three fields have defaults, so the lossless rows simply
// leave them out; a new field without a default must go before them, and every row must then
// supply it.
struct Animation {
    const char* name;
    uint32_t format, bpp;
    int32_t architecture;
    uint32_t width;
    int32_t height;  // negative: top-down
    uint32_t blockingDegree;
    uint32_t keyFrameInterval;
    int frames;
    // Lossy animations: the transformation, sampling and reference distance.
    uint32_t transformation = kOZALosslessBlockCoding;
    uint32_t sampling = 0;
    uint32_t referenceDistance = 1;
};

// Frames of a moving gradient with a bright square, so that difference
// frames have both still and changed blocks.
Bytes WriteAnimation(const Animation& a) {
    OZAImageInfo info = {};
    info.version = kOZARecordVersion2;
    info.transformation = a.transformation;
    info.sampling = a.sampling;
    info.architecture = a.architecture;
    info.format = a.format;
    info.width = a.width;
    info.height = a.height;
    info.bitsPerPixel = a.bpp;
    info.blockingDegree = a.blockingDegree;
    // The sign of the height stays in the image info only; the buffer and the drawing loops need a
    // positive count, so -32 gives 32 rows.
    const int32_t rows = a.height < 0 ? -a.height : a.height;

    EMemoryFile file;
    if (file.Create(4096) != 0) return {};
    UvoImageBuffer* image =
        uvoCreateImageBuffer(a.format, static_cast<int32_t>(a.width), rows, a.bpp, 0);
    if (!image) return {};
    OZAAnimationWriter writer;
    // The calls are nested: the image info goes inside the file header, the frames inside the
    // stream, and the file is read back only after Close.
    writer.Open(&file, OZAAnimationWriter::kAnimation);
    writer.BeginFileHeader(a.keyFrameInterval, a.referenceDistance, 0);
    writer.WriteImageInfo(info);
    writer.EndFileHeader();
    writer.BeginStream();
    for (int frame = 0; frame < a.frames; frame++) {
        // The square moves 6 per frame and is 10 rows high, so rows 4 to 13 become 10 to 19 and
        // neighbouring frames overlap.
        const int32_t square = 4 + frame * 6;
        for (int32_t y = 0; y < rows; y++) {
            // x counts bytes across the full stride, not pixels, so any padding is filled as well.
            for (int32_t x = 0; x < image->stride; x++) {
                // The width is in bytes and grows with the pixel size: 10 * (8 / 8 + 1) = 20 at 8
                // bits, 40 at 24 bits.
                const bool inSquare = y >= square && y < square + 10 && x >= square &&
                                      x < square + 10 * static_cast<int32_t>(a.bpp / 8 + 1);
                // Neither formula depends on the frame number, so only bytes that the square
                // enters or leaves change. The gradient wraps at 256: x = 100, y = 0 gives 300,
                // stored as 44.
                image->Row(y)[x] = static_cast<uint8_t>(inSquare ? 250 - x % 5 : x * 3 + y * 2);
            }
        }
        writer.WriteImage(*image, 0);
    }
    writer.EndStream(static_cast<uint32_t>(a.frames) * 100);
    writer.Close();
    uvoDeleteImage(image);
    return Contents(file);
}

// One archive file. The same list is used to declare a folder and then to write it, which keeps
// names and types in step.
struct Entry {
    const char* name;
    uint32_t type;
    Bytes bytes;
};

// Repetitive text of exactly n bytes. Each round adds the 58 characters of the line, without its
// terminating null, and a changing digit; for n = 5000, 85 rounds make 5015 bytes and the resize
// cuts the rest.
Bytes Text(size_t n) {
    static const char kLine[] = "The hands of the clock turn; tick, tock, the alarm rings.\n";
    Bytes out;
    for (size_t i = 0; out.size() < n; i++) {
        out.insert(out.end(), kLine, kLine + sizeof kLine - 1);
        out.push_back(static_cast<uint8_t>('0' + i % 10));
    }
    out.resize(n);
    return out;
}

// Xorshift bytes from a fixed start, so each run writes the same seed. The start must not be zero,
// since the shifts and XORs would then yield zeros forever.
Bytes Noise(size_t n) {
    Bytes out(n);
    uint32_t x = 2463534242u;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

// Writes the entries into the folder that is currently open, one descend, write and ascend per
// file, and stops at the first failure or short write.
bool AddFolder(OZAVEArchive& archive, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        if (archive.DescendFile(e.name, nullptr) != 0 ||
            archive.Write(e.bytes.data(), static_cast<uint32_t>(e.bytes.size())) !=
                e.bytes.size() ||
            archive.AscendFile() != 0) {
            return false;
        }
    }
    return true;
}

// Packs a tree of three nested folders around the given animation; an empty result means failure.
Bytes WriteArchive(const Bytes& image) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<index>\n"
        "  <face file=\"images\\face.oza\" x=\"12\" y=\"-4\"/>\n"
        "  <alarm hour=\"7\" minute=\"30\">\xe7\x9b\xae\xe8\xa6\x9a\xe3\x81\xbe\xe3\x81\x97</alarm>\n"
        "</index>\n";
    const std::vector<Entry> root = {
        {"index.xml", OZAVEArchive::kEncodeCompressed, Bytes(xml.begin(), xml.end())},
        {"readme.txt", OZAVEArchive::kEncodeCompressed, Text(30000)},
        {"noise.bin", OZAVEArchive::kEncodeRaw, Noise(3000)},
        {"empty.bin", OZAVEArchive::kEncodeRaw, {}},
    };
    // The path images\face.oza in the XML index refers to the first entry here, so the two must be
    // renamed together.
    const std::vector<Entry> images = {
        {"face.oza", OZAVEArchive::kEncodeCompressed, image},
        {"hidden.txt", OZAVEArchive::kEncodeScrambled, Text(5000)},
    };
    const std::vector<Entry> deep = {
        {"both.txt", OZAVEArchive::kEncodeCompressedScrambled, Text(12000)},
        {"one.dat", OZAVEArchive::kEncodeScrambled, Bytes{0x42}},
    };
    // Fills a folder's listing before any data is written: its files with their encode types, then
    // the subfolder, if there is one, as a directory entry.
    auto declare = [](const std::vector<Entry>& entries, const char* folder,
                      OZAVEArchive::EDirectory* list) {
        for (const Entry& e : entries) list->AddEntry(e.name, 0, e.type);
        if (folder) list->AddEntry(folder, OZAVEArchive::kAttributeDirectory, 0);
    };
    EMemoryFile file;
    if (file.Create(0) != 0) return {};
    OZAVEArchive archive;
    OZAVEArchive::EDirectory rootList, imagesList, deepList;
    declare(root, "images", &rootList);
    declare(images, "deep", &imagesList);
    declare(deep, nullptr, &deepList);
    // Each folder is opened with its finished listing and gets its own files before its subfolder
    // is entered. The two ascends match the two descents, and the chain stops at the first
    // failure.
    if (archive.Open(&file, &rootList) != 0 || !AddFolder(archive, root) ||
        archive.DescendDirectory("images", &imagesList) != 0 || !AddFolder(archive, images) ||
        archive.DescendDirectory("deep", &deepList) != 0 || !AddFolder(archive, deep) ||
        archive.AscendDirectory() != 0 || archive.AscendDirectory() != 0) {
        return {};
    }
    archive.Close();
    return Contents(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seed_maker FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The empty suffix comes first because the parent must exist before its subfolders. Results
    // are ignored, so existing folders are fine, and a folder that could not be made shows up when
    // Save fails.
    for (const char* sub : {"", "/archive", "/oza"}) mkdir((folder + sub).c_str(), 0777);

    // Widths such as 33 by 17 and negative heights vary the shapes; the names become the file
    // names, so they must differ.
    const Animation animations[] = {
        {"grey-gamma", kUvoFormatGrey, 8, kOZAGammaCode, 64, 48, 2, 3, 4},
        {"palette-huffman", kUvoFormatRGB | kUvoFormatPalette, 8, kOZAHuffmanCode, 48, 40, 1, 0, 2},
        {"rgb16-arithmetic", kUvoFormatRGB, 16, kOZAArithmeticCode, 40, -32, 3, 2, 3},
        {"rgb24-huffman", kUvoFormatRGB, 24, kOZAHuffmanCode, 96, 64, 2, 4, 4},
        {"rgb32-gamma", kUvoFormatRGB, 32, kOZAGammaCode, 33, 17, 4, 2, 3},
        {"rgba-arithmetic", kUvoFormatRGBA, 32, kOZAArithmeticCode, 64, -40, 2, 3, 4},
        // Lossy: key, difference and bidirectional frames.
        {"lossy-plain-rgb24", kUvoFormatRGB, 24, kOZAGammaCode, 48, 32, 3, 0, 5, 1, 0x00040404, 3},
        {"lossy-lapped-rgba", kUvoFormatRGBA, 32, kOZAGammaCode, 40, -32, 3, 0, 5, 5, 0x00040101,
         3},
    };
    Bytes face;
    for (const Animation& a : animations) {
        const Bytes bytes = WriteAnimation(a);
        if (bytes.empty() || !Save(folder + "/oza/" + a.name + ".oza", bytes)) {
            fprintf(stderr, "fuzz_seed_maker: cannot write the %s animation\n", a.name);
            return 1;
        }
        // Keeps only the first animation, grey-gamma, as the image packed into the archive, which
        // is why the archive is written after this loop.
        if (face.empty()) face = bytes;
    }
    const Bytes archive = WriteArchive(face);
    if (archive.empty() || !Save(folder + "/archive/tree-large.bxd", archive)) {
        fprintf(stderr, "fuzz_seed_maker: cannot write the archive\n");
        return 1;
    }
    return 0;
}
