// A temporary folder seen by the engine as drive T:, and archive writing.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "media/container/OZAVEArchive.h"
#include "platform/File.h"

// Tests write files under root_ by a relative path and hand the engine the same file on T:, so
// that "src/a.txt" here is T:\src\a.txt there.
class SetupDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pel_setup_XXXXXX";
        // mkdtemp replaces the six X in place, so the pattern must be a writable array; afterwards
        // it holds the name of the folder made.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        plat::SetDriveRoot('T', root_.c_str());
    }
    void TearDown() override {
        plat::SetDriveRoot('T', nullptr);
        std::filesystem::remove_all(root_);
    }
    void Write(const std::string& relative, const std::string& bytes) {
        const std::filesystem::path p = std::filesystem::path(root_) / relative;
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before the engine opens it.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& relative) const {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(std::filesystem::path(root_) / relative, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Writes one entry of the archive's current directory.
    static void Put(OZAVEArchive& ar, const char* name, const std::string& bytes, const char* pass) {
        ASSERT_EQ(ar.DescendFile(name, pass), 0) << name;
        ASSERT_EQ(ar.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
        ASSERT_EQ(ar.AscendFile(), 0);
    }
    std::string root_;
};
