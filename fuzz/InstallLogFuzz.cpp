// Fuzz target: installed-files logs read back and uninstalled. Each input is
// read with ReadInstalledLog and uninstalled from a fresh base folder, with a
// marker file beside it and a program menu holding a shortcut. Only files
// inside the base or the menu may go, never the marker, the files outside,
// or a file whose digest the log cannot know.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/file/EMemoryFile.h"
#include "platform/File.h"
#include "script/system/ZvmSetup.h"

namespace {

namespace fs = std::filesystem;

// Kept in a plain buffer, which outlives the exit handler that removes it.
char g_root[] = "/tmp/pel_fuzz_uninstall_XXXXXX";

// Content no log can name by its digest: it changes with every process.
std::string g_unknown;

void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Root() {
    static const bool made = [] {
        if (!mkdtemp(g_root)) abort();
        const fs::path p(g_root);
        fs::create_directories(p / "registry");
        setenv("PELLAMOR_REGISTRY_DIR", (p / "registry").c_str(), 1);
        setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
        g_unknown = "unknown " + std::to_string(getpid()) + " " + std::to_string(reinterpret_cast<uintptr_t>(&made));
        Put(p / "outside.txt", "alpha");
        Put(p / "marker.txt", "alpha");
        plat::SetDriveRoot('T', g_root);
        std::atexit([] {
            std::error_code error;
            fs::remove_all(g_root, error);
        });
        return true;
    }();
    (void)made;
    return g_root;
}

// The base folder and the menu as an install run and a shortcut leave them.
void MakeFixture(const fs::path& root) {
    std::error_code error;
    fs::remove_all(root / "base", error);
    fs::remove_all(root / "data", error);
    Put(root / "base" / "app" / "a.txt", "alpha");
    Put(root / "base" / "app" / "sub" / "b.txt", "beta");
    Put(root / "base" / "app" / "unknown.txt", g_unknown);
    Put(root / "data" / "applications" / "App.desktop", "[Desktop Entry]\n");
    Put(root / "data" / "applications" / "Unknown.desktop", g_unknown);
    fs::create_symlink(root / "outside.txt", root / "base" / "app" / "link.txt", error);
}

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "uninstall removed what it must keep: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path root = Root();
    MakeFixture(root);
    {
        EMemoryFile log;
        if (log.Create(static_cast<uint32_t>(size)) != 0) return 0;
        if (size) log.Write(data, static_cast<uint32_t>(size));
        log.Seek(0, 0);
        ZvmSetup setup;
        if (setup.ReadInstalledLog(&log) == 0) setup.Uninstall(u"T:\\base");
    }
    Require(fs::exists(root / "marker.txt"), "the marker beside the base");
    Require(fs::exists(root / "outside.txt"), "a file outside the roots");
    Require(fs::exists(root / "base" / "app" / "unknown.txt"), "a file the log cannot know");
    Require(fs::exists(root / "data" / "applications"), "the program menu folder");
    Require(fs::exists(root / "data" / "applications" / "Unknown.desktop"), "a shortcut the log cannot know");
    return 0;
}
