// Fuzz target: a character's "index.xml". The input is stored as that entry
// of an in-memory archive, read as a character, and its items are matched
// for every minute of a day with the alarm and the timer on and off.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "clock/ClockCharacter.h"
#include "media/container/OZAVEArchive.h"

namespace {

class MemoryCharacter : public ClockCharacter {
public:
    explicit MemoryCharacter(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

protected:
    AxoFileObject* OpenArchiveFile() override {
        auto* file = new EMemoryFile;
        if (file->Attach(static_cast<const void*>(bytes_.data()), uint32_t(bytes_.size())) != 0) {
            delete file;
            return nullptr;
        }
        return file;
    }

private:
    const std::vector<uint8_t>& bytes_;
};

std::vector<uint8_t> ArchiveWith(const uint8_t* data, size_t size) {
    EMemoryFile file;
    if (file.Create(0) != 0) abort();
    OZAVEArchive::EDirectory root;
    root.AddEntry("index.xml", 0, OZAVEArchive::kEncodeRaw);
    {
        OZAVEArchive archive;
        if (archive.Open(&file, &root) != 0) abort();
        if (archive.DescendFile("index.xml") != 0) abort();
        if (size && archive.Write(data, uint32_t(size)) != size) abort();
        archive.AscendFile();
        archive.Close();
    }
    std::vector<uint8_t> bytes(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    if (file.Read(bytes.data(), uint32_t(bytes.size())) != bytes.size()) abort();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::vector<uint8_t> archive = ArchiveWith(data, size);
    MemoryCharacter character(archive);
    if (character.Load("memory.bxd") != 0) return 0;
    const ClockItemState states[] = {
        {false, 0, 0, false, 0, 0},
        {true, 7, 30, false, 0, 0},
        {false, 0, 0, true, 100, 1800},
        {true, 23, 59, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const ClockItemState& state : states)
        for (int32_t minute = 0; minute < 1440; minute++) {
            ClockAnimation* item = character.FindAnimation(minute / 60, minute % 60, state);
            if (item && character.items.Find(item) < 0) abort();
        }
    return 0;
}
