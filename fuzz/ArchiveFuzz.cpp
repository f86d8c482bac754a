// Fuzz target: the archive reader. The input is opened as an archive (with a
// file header put in front when it has none) and every folder is walked and
// every file read whole, piecewise and through OpenFile. The input is also
// stored as an entry of every encode type in a fresh archive, which must read
// back exactly, when it does not open as an archive.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/EString.h"
#include "base/file/EMemoryFile.h"
#include "media/container/OZAVEArchive.h"

namespace {

// Decoding stops after this many bytes per input, so that a small input
// claiming a huge entry cannot take long.
constexpr uint32_t kDecodeBudget = 1u << 22;

class BudgetArchive : public OZAVEArchive {
public:
    AxoError OnProgress(uint32_t done, uint32_t total) override {
        if (done > total) abort();
        spent_ += 16384;
        return spent_ > kDecodeBudget ? 2 : 0;
    }
    bool Spent() const { return spent_ > kDecodeBudget; }
    void Spend(uint64_t n) { spent_ += n; }

private:
    uint64_t spent_ = 0;
};

void ReadEntry(BudgetArchive& ar, const char* name) {
    uint8_t buf[4096];
    if (ar.DescendFile(name) == 0) {
        const uint64_t length = ar.GetLargeLength();
        uint64_t read = 0;
        uint32_t n;
        while ((n = ar.Read(buf, sizeof buf)) > 0) read += n;
        if (read != length) abort();  // a decoded entry is whole
        ar.Seek(0, kAxoSeekBegin);
        AxoFileObject* copy = ar.Duplicate();
        delete copy;
        ar.AscendFile();
    }
    if (ar.Spent()) return;
    if (ar.DescendFile(name, nullptr, 1) == 0) {
        const uint64_t length = ar.GetLargeLength();
        uint64_t read = 0;
        uint32_t n;
        while (!ar.Spent() && (n = ar.Read(buf, sizeof buf)) > 0) {
            read += n;
            ar.Spend(n);
        }
        if (read > length) abort();
        ar.AscendFile();
    }
    if (ar.Spent()) return;
    AxoFileObject* file = ar.OpenFile(EWideString(name).GetText(), 0);
    if (file) {
        ar.Spend(file->GetLength());
        while (file->Read(buf, sizeof buf) > 0) {
        }
        delete file;
    }
}

void Walk(BudgetArchive& ar, int depth, int* budget) {
    // Names are copied: descending and ascending rebuild nothing here, but a
    // failed step may.
    std::vector<std::string> files;
    std::vector<std::string> folders;
    const OZAVEArchive::EDirectory* dir = ar.GetCurrentDirectory();
    if (!dir) return;
    for (uint32_t i = 0; i < dir->GetLength(); i++) {
        const OZAVEArchive::EFileEntry* e = dir->GetAt(i)->GetEntry();
        (e->IsDirectory() ? folders : files).push_back(e->GetName());
    }
    for (const std::string& name : files) {
        if (--*budget <= 0 || ar.Spent()) return;
        ReadEntry(ar, name.c_str());
    }
    for (const std::string& name : folders) {
        if (--*budget <= 0 || depth >= 16) return;
        if (ar.DescendDirectory(name.c_str()) != 0) continue;
        Walk(ar, depth + 1, budget);
        if (ar.AscendDirectory() != 0) abort();
    }
}

// Returns whether the input opened as an archive.
bool OpenAndWalk(const uint8_t* data, size_t size) {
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
        return false;
    BudgetArchive ar;
    if (ar.Open(&file, nullptr) != 0) return false;
    int budget = 256;
    Walk(ar, 0, &budget);
    ar.OpenFileByPath("index.xml");
    ar.OpenFileByPath("a\\b\\c");
    ar.Close();
    return true;
}

// The input as the content of one entry of each encode type.
void RoundTrip(const uint8_t* data, size_t size) {
    if (size > 4096) size = 4096;
    static const uint32_t kTypes[] = {OZAVEArchive::kEncodeRaw, OZAVEArchive::kEncodeCompressed,
                                      OZAVEArchive::kEncodeScrambled,
                                      OZAVEArchive::kEncodeCompressedScrambled};
    static const char* const kNames[] = {"raw", "compressed", "scrambled", "both"};
    EMemoryFile file;
    if (file.Create(0) != 0) return;
    OZAVEArchive::EDirectory root;
    for (int i = 0; i < 4; i++) root.AddEntry(kNames[i], 0, kTypes[i]);
    {
        OZAVEArchive ar;
        if (ar.Open(&file, &root) != 0) abort();
        for (const char* name : kNames) {
            if (ar.DescendFile(name, "fuzz") != 0) abort();
            if (size && ar.Write(data, static_cast<uint32_t>(size)) != size) abort();
            if (ar.AscendFile() != 0) abort();
        }
    }
    file.Seek(0, kAxoSeekBegin);
    OZAVEArchive ar;
    if (ar.Open(&file, nullptr) != 0) abort();
    std::vector<uint8_t> back(size + 1);
    for (const char* name : kNames) {
        for (uint32_t piecewise : {0u, 1u}) {
            if (ar.DescendFile(name, "fuzz", piecewise) != 0) abort();
            if (ar.Read(back.data(), static_cast<uint32_t>(back.size())) != size) abort();
            if (size && memcmp(back.data(), data, size) != 0) abort();
            if (ar.AscendFile() != 0) abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // Setting up the encoders costs far more than reading a small archive, so
    // only inputs that are no archive make the round trip: the fuzzer then
    // explores the reader at speed.
    if (!OpenAndWalk(data, size)) RoundTrip(data, size);
    return 0;
}
