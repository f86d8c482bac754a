// Helpers of the script-binding tests: files served from memory through a
// script context, and record containers written with the engine's writer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "media/container/WOXFile.h"
#include "script/runtime/ZvmContext.h"

namespace bind_test {

using Bytes = std::vector<uint8_t>;

// A context whose files are byte strings kept by name.
class MemoryContext : public ZvmContext {
public:
    std::map<std::u16string, Bytes> files;
    std::vector<uint32_t> modes;  // of every open asked for

    AxoFileObject* OpenFile(const WChar* name, uint32_t mode) override {
        modes.push_back(mode);
        auto it = files.find(name ? name : u"");
        if (it == files.end()) return nullptr;
        auto* file = new EMemoryFile;
        file->Attach(static_cast<const void*>(it->second.data()),
                     static_cast<uint32_t>(it->second.size()));
        return file;
    }
};

// Everything written to a memory file.
inline Bytes ReadAll(AxoFileObject* file) {
    Bytes out(file->GetLength());
    file->Seek(0, 0);
    if (!out.empty()) file->Read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

// A record container of top-level records {8-byte tag, payload}.
inline Bytes WriteContainer(const std::vector<std::pair<std::string, Bytes>>& records) {
    EMemoryFile memory;
    memory.Create(256);
    WOXFileHeader header{};
    WOXFile::InitHeader(&header, 0x00000000, "tone filter");
    WOXFile container;
    if (container.Open(&memory, &header) != kAxoSuccess) return {};
    for (const auto& [tag, payload] : records) {
        container.DescendRecord(tag.c_str());
        if (!payload.empty()) container.Write(payload.data(), static_cast<uint32_t>(payload.size()));
        container.AscendRecord();
    }
    container.Close();
    return ReadAll(&memory);
}

}  // namespace bind_test
