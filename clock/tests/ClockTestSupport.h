// Fakes and fixtures for the clock's tests: a face that records what the
// clock does to its pages, a system with a settable local time, screen and
// sound player, private registry and data folders, and the virtual clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/file/ERawFile.h"
#include "clock/CClockApp.h"
#include "clock/ClockFace.h"
#include "clock/ClockSystem.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/image/UvoAnimation.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "media/container/OZAVEArchive.h"
#include "platform/Registry.h"
#include "platform/Time.h"

namespace clocktest {

namespace fs = std::filesystem;

inline const char* PageName(ClockPage page) {
    switch (page) {
        case ClockPage::kWindow: return "window";
        case ClockPage::kTimer: return "timer";
        case ClockPage::kAlarm: return "alarm";
    }
    return "?";
}

class RecordingFace : public ClockFace {
public:
    struct Fade {
        std::string page;
        int32_t target;
        uint32_t ms;
        bool operator==(const Fade& o) const {
            return page == o.page && target == o.target && ms == o.ms;
        }
    };

    RecordingFace() {
        for (ClockPage p : {ClockPage::kWindow, ClockPage::kTimer, ClockPage::kAlarm})
            transparency[PageName(p)] = 256;
    }

    void Lock() override { ++locks; }
    void Unlock() override { --locks; }
    bool RebuildPage(ClockPage page, const char* pageId) override {
        rebuilt.emplace_back(PageName(page), pageId);
        return pages.count(pageId) != 0;
    }
    void GetPagePosition(ClockPage page, int32_t* x, int32_t* y) override {
        *x = page == ClockPage::kTimer ? 10 : 30;
        *y = page == ClockPage::kTimer ? 20 : 40;
    }
    int32_t GetTransparency(ClockPage page) override { return transparency[PageName(page)]; }
    void FadePage(ClockPage page, int32_t target, uint32_t ms) override {
        fades.push_back({PageName(page), target, ms});
        transparency[PageName(page)] = target;
    }
    void FlushAndMakeOpaque(ClockPage page) override {
        flushed.push_back(PageName(page));
        transparency[PageName(page)] = 0;
    }
    void CheckButton(ClockPage page, const char* id, bool checked) override {
        checks[std::string(PageName(page)) + "/" + id] = checked;
    }
    void ShowButton(const char* id, bool shown) override { buttons[id] = shown; }
    void SetSpriteResource(const char* sprite, const char* resource) override {
        if (!sprites.count(sprite)) return;
        if (resource && !resources.count(resource)) return;  // keeps its picture
        shown[sprite] = resource ? resource : "";
        attached.erase(sprite);
    }
    bool AttachAnimation(const char* sprite, UvoAnimation* animation) override {
        if (!sprites.count(sprite)) return false;
        attached[sprite] = animation;
        shown[sprite] = "(animation)";
        return true;
    }

    // The skin: sprites of the window page, resources and pages it has.
    std::set<std::string> sprites = {"ID_CHAR",      "ID_MONTH", "ID_DAY",    "ID_WEEK",
                                     "ID_TIME_AMPM", "ID_HOUR",  "ID_MINUTE", "ID_GENRE_BG"};
    std::set<std::string> resources;
    std::set<std::string> pages = {"ID_PAGE_TIMER0", "ID_PAGE_ALARM0"};

    std::map<std::string, int32_t> transparency;
    std::vector<Fade> fades;
    std::vector<std::string> flushed;
    std::map<std::string, bool> checks;
    std::map<std::string, bool> buttons;
    std::map<std::string, std::string> shown;
    std::map<std::string, UvoAnimation*> attached;
    std::vector<std::pair<std::string, std::string>> rebuilt;
    int locks = 0;
};

class ScriptedSystem : public ClockSystem {
public:
    ClockLocalTime GetLocalTime() override { return now; }
    void GetScreenSize(int32_t* w, int32_t* h) override {
        *w = screenWidth;
        *h = screenHeight;
    }
    void SetDesktopWallpaper(const char* path, bool tile) override {
        wallpapers.emplace_back(path, tile);
    }
    bool StartSound(const char* path) override {
        started.push_back(path);
        if (!soundWorks) return false;
        playing = true;
        complete = false;
        return true;
    }
    bool IsSoundComplete() override { return complete; }
    void StopSound() override {
        ++stops;
        playing = false;
    }

    void SetTime(int32_t hour, int32_t minute) {
        now.hour = hour;
        now.minute = minute;
    }

    ClockLocalTime now;
    int32_t screenWidth = 1024, screenHeight = 768;
    std::vector<std::pair<std::string, bool>> wallpapers;
    bool soundWorks = true;
    bool playing = false;
    bool complete = false;
    std::vector<std::string> started;
    int stops = 0;
};

// A private folder, removed afterwards.
inline fs::path MakeTempFolder(const char* stem) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

// A private folder for the running clock: "module" with the skin and the
// character built in `buildFolder`, and "registry", "data" and "runtime",
// which the settings and the desktop's folders then use. Empty on failure.
inline fs::path MakeRunningClockFolder(const char* stem, const char* buildFolder) {
    fs::path root = MakeTempFolder(stem);
    if (root.empty()) return {};
    for (const char* sub : {"module", "registry", "data", "runtime"})
        fs::create_directories(root / sub);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    std::error_code error;
    for (const char* archive : {"formlumo.bxd", "sunny.bxd"})
        fs::copy_file(fs::path(buildFolder) / archive, root / "module" / archive, error);
    if (error) return {};
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    plat::SetRegistryFolder((root / "registry").c_str());
    return root;
}

// Registry and data folders of its own, the virtual clock at `kStart`, and
// a clock application over a recording face and a scripted system.
class ClockFixture : public ::testing::Test {
protected:
    static constexpr uint32_t kStart = 100000;

    void SetUp() override {
        folder_ = MakeTempFolder("pel-clock");
        ASSERT_FALSE(folder_.empty());
        fs::create_directories(folder_ / "registry");
        fs::create_directories(folder_ / "data");
        plat::SetRegistryFolder((folder_ / "registry").c_str());
        plat::UseVirtualClock(true, kStart);
        app_ = std::make_unique<CClockApp>(&face_, &system_);
        app_->m_appDataFolder = ((folder_ / "data").string() + "/").c_str();
    }
    void TearDown() override {
        app_.reset();
        plat::UseVirtualClock(false);
        plat::SetRegistryFolder(nullptr);
        fs::remove_all(folder_);
    }

    // Moves virtual time on by `ms` and runs one frame's tick.
    void Frame(uint32_t ms) {
        plat::AdvanceVirtualClock(ms);
        app_->OnTick();
    }
    // `seconds` whole seconds in frames of 1001 ms (each counts exactly one
    // second: the accumulator must pass 1000).
    void Seconds(uint32_t seconds) {
        for (uint32_t i = 0; i < seconds; i++) {
            plat::AdvanceVirtualClock(1001);
            app_->OnTick();
        }
    }

    fs::path folder_;
    RecordingFace face_;
    ScriptedSystem system_;
    std::unique_ptr<CClockApp> app_;
};

// A w × h 32-bit image filled with one colour.
inline UvoImageBuffer* SolidImage(int32_t w, int32_t h, uint32_t color) {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, w, h, 32, 0);
    if (image) uvoFillImage(image, color);
    return image;
}

// A w × h BMP file of one colour; false when it could not be written.
inline bool WriteBmp(const fs::path& path, int32_t w, int32_t h, uint32_t color) {
    UvoMediaLoader image;
    UvoImageBuffer* pixels = SolidImage(w, h, color);
    image.Attach(pixels);
    ERawFile file;
    bool written = file.Open(path.c_str(), kAxoFileCreate | kAxoFileWrite) == 0 &&
                   image.SaveBMP(&file) == 0;
    file.Close();
    image.Attach(nullptr);
    uvoDeleteImage(pixels);
    return written;
}

// The bytes of a one-frame OZA animation of a w × h image.
inline std::string OzaBytes(int32_t w, int32_t h, uint32_t color) {
    UvoAnimation animation;
    animation.AddImage(SolidImage(w, h, color));
    animation.SetCurrentFrame(0);
    EMemoryFile file;
    file.Create(0);
    if (animation.SaveAsOZA(&file, 0, 0, nullptr) != 0) return {};
    std::string bytes(file.GetLength(), '\0');
    file.Seek(0, kAxoSeekBegin);
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

// The bytes of an archive holding the named entries: at its root, or one
// folder down for a name "folder\\file".
inline std::string ArchiveBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::map<std::string, std::vector<std::pair<std::string, const std::string*>>> folders;
    for (const auto& e : entries) {
        const size_t slash = e.first.find('\\');
        const std::string folder = slash == std::string::npos ? "" : e.first.substr(0, slash);
        folders[folder].emplace_back(e.first.substr(slash + 1), &e.second);
    }
    EMemoryFile file;
    file.Create(0);
    OZAVEArchive::EDirectory root;
    for (const auto& [folder, files] : folders) {
        if (!folder.empty()) {
            root.AddEntry(folder.c_str(), OZAVEArchive::kAttributeDirectory,
                          OZAVEArchive::kEncodeRaw);
            continue;
        }
        for (const auto& f : files) root.AddEntry(f.first.c_str(), 0, OZAVEArchive::kEncodeRaw);
    }
    auto writeFiles = [](OZAVEArchive& archive, const auto& files) {
        for (const auto& f : files) {
            if (archive.DescendFile(f.first.c_str()) != 0) return false;
            if (!f.second->empty()) archive.Write(f.second->data(), uint32_t(f.second->size()));
            archive.AscendFile();
        }
        return true;
    };
    {
        OZAVEArchive archive;
        if (archive.Open(&file, &root) != 0) return {};
        for (const auto& [folder, files] : folders) {
            if (folder.empty()) {
                if (!writeFiles(archive, files)) return {};
                continue;
            }
            OZAVEArchive::EDirectory sub;
            for (const auto& f : files)
                sub.AddEntry(f.first.c_str(), 0, OZAVEArchive::kEncodeCompressed);
            if (archive.DescendDirectory(folder.c_str(), &sub) != 0 || !writeFiles(archive, files))
                return {};
            archive.AscendDirectory();
        }
        archive.Close();
    }
    std::string bytes(file.GetLength(), '\0');
    file.Seek(0, kAxoSeekBegin);
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace clocktest
