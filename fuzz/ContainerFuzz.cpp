// Fuzz target: the record container reader. Inputs without the container's
// signature get a valid file header in front, so that plain text seeds
// reach the records.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "media/container/WOXFile.h"

namespace {

// Walks every record depth first, reading each body and its length.
void Walk(WOXFile& wox, int depth, int* budget) {
    uint8_t buf[64];
    while (--*budget > 0 && wox.DescendRecord(nullptr) == 0) {
        const uint64_t length = wox.GetLargeLength();
        uint64_t read = 0;
        uint32_t n;
        while ((n = wox.Read(buf, sizeof buf)) > 0) read += n;
        if (read > length) abort();
        wox.SeekLarge(0, kAxoSeekBegin);
        if (depth < 16) Walk(wox, depth + 1, budget);
        wox.SeekLarge(-1, kAxoSeekEnd);
        wox.AscendRecord();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> bytes;
    if (size < 5 || memcmp(data, "Vemra", 5) != 0) {
        WOXFileHeader h;
        WOXFile::InitHeader(&h, kWOXArchiveFile, nullptr);
        bytes.resize(WOXFileHeader::kSize);
        h.Store(bytes.data());
    }
    if (size) bytes.insert(bytes.end(), data, data + size);
    EMemoryFile file;
    if (file.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size())) !=
        0)
        return 0;
    WOXFile wox;
    if (wox.Open(&file, nullptr) != 0) return 0;
    int budget = 4096;
    Walk(wox, 0, &budget);
    // Searching by tag from the start.
    wox.SeekLarge(0, kAxoSeekBegin);
    static const char* tags[] = {"DirEntry", "filedata", "Header  ", "Stream  "};
    for (const char* tag : tags) {
        if (wox.DescendRecord(tag) == 0) {
            AxoFileObject* copy = wox.Duplicate();
            if (copy) {
                uint8_t buf[16];
                copy->Read(buf, sizeof buf);
                delete copy;
            }
            wox.AscendRecord();
        }
    }
    wox.Close();
    return 0;
}
