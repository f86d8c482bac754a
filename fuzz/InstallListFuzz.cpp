// Fuzz target: install lists and archives walked into an install list. The
// first byte chooses: even, the rest is an XML install list; odd, the rest is
// an archive listed with AddArchiveTree. The list is then measured and
// installed into a fresh base folder, with sources in a fixture folder;
// nothing may be written outside the base.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/file/EStreamBuffer.h"
#include "platform/File.h"
#include "script/system/ZvmSetup.h"

namespace {

namespace fs = std::filesystem;

// Files copied per input, so that a long list cannot take long.
constexpr int kMaxSteps = 64;

// Kept in a plain buffer, which outlives the exit handler that removes it.
char g_root[] = "/tmp/pel_fuzz_install_XXXXXX";

std::string Root() {
    static const bool made = [] {
        char* pattern = g_root;
        if (!mkdtemp(pattern)) abort();
        const fs::path p(pattern);
        fs::create_directories(p / "src" / "sub");
        std::ofstream(p / "src" / "a.txt") << "alpha";
        std::ofstream(p / "src" / "sub" / "b.txt") << std::string(70000, 'b');
        plat::SetDriveRoot('T', pattern);
        std::atexit([] {
            std::error_code error;
            fs::remove_all(g_root, error);
        });
        return true;
    }();
    (void)made;
    return g_root;
}

void CheckNothingOutside() {
    for (const auto& e : fs::recursive_directory_iterator(Root())) {
        const std::string r = fs::relative(e.path(), Root()).string();
        if (r.rfind("src", 0) == 0 || r.rfind("base", 0) == 0 || r == "input.bxd") continue;
        std::fprintf(stderr, "written outside the base: %s\n", r.c_str());
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string root = Root();
    fs::remove_all(fs::path(root) / "base");
    if (size == 0) return 0;
    {
        ZvmSetup setup;
        ZvmSetup::EFileList& list = setup.GetInstallList();
        if ((data[0] & 1) == 0) {
            EStreamBuffer text;
            text.Write(data + 1, static_cast<uint32_t>(size - 1));
            list.ReadDescription(&text, kDescriptionAutomatic, 0);
        } else {
            std::ofstream(fs::path(root) / "input.bxd", std::ios::binary)
                .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
            list.AddArchiveTree(u"app", u"T:\\input.bxd", "pw");
            list.AddDirectoryTree(u"tree", u"T:\\src");
        }
        uint64_t total = 0;
        setup.MeasureInstallSize(&total);
        if (setup.BeginInstall(u"T:\\base") == 0) {
            for (int step = 0; step < kMaxSteps && !setup.IsFinishedInstall(); step++) {
                EWideString destination, source;
                if (setup.InstallNextFile(&destination, &source, nullptr) == 0) {
                    setup.WaitForCurrentCopy(0xFFFFFFFFu, nullptr);
                }
            }
            setup.EndInstall();
        }
    }
    CheckNothingOutside();
    return 0;
}
