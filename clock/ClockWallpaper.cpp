// The wallpaper changer: the list of candidate files, the order of changes,
// the fit to the screen and the BMP the desktop is given.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/ERegistryKey.h"
#include "base/file/ERawFile.h"
#include "clock/CClockApp.h"
#include "clock/ClockSystem.h"
#include "graphics/UvoDrawContext.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "platform/Debug.h"
#include "platform/Registry.h"

namespace {

void Trace(const char* format, const char* text) {
    std::string line(format);
    const size_t at = line.find("%s");
    if (at != std::string::npos) line.replace(at, 2, text ? text : "");
    plat::OutputDebugText(line.c_str());
}

}  // namespace

bool ClockIsWallpaperName(const char* name, bool systemDecoders) {
    EString file(name ? name : "");
    const char* extension = file.GetFileExtensionPart();
    if (!extension) return false;
    for (const char* e : {"bmp", "psd", "oza"})
        if (CompareNoCase(extension, e) == 0) return true;
    if (systemDecoders)
        for (const char* e : {"png", "gif", "jpeg", "jpg"})
            if (CompareNoCase(extension, e) == 0) return true;
    return false;
}

void CClockApp::ListWallpapers(const char* folder, bool recurse) {
    EString base(folder ? folder : "");
    if (!base.IsEmpty()) {
        const char last = base.GetAt(base.GetLength() - 1);
        if (last != '/' && last != '\\') base += "/";
    }
    ListFolder(base, recurse, 0);
}

// Lists one folder level in name order. Folder links are not followed, and
// no more than kMaxWallpaperDepth levels are entered, so that a link loop
// or a very deep tree cannot keep the listing going.
void CClockApp::ListFolder(const EString& folder, bool recurse, int32_t depth) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(folder.IsEmpty() ? "." : folder.GetText(), error);
    if (error) return;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                  return a.path().filename() < b.path().filename();
              });
    const bool decoders = uvoIsGdiplusAvailable();
    for (const fs::directory_entry& entry : entries) {
        if (m_wallpapers.GetLength() > kMaxWallpapers - 1) return;
        const std::string name = entry.path().filename().string();
        std::error_code statError;
        const bool realFolder = entry.is_directory(statError) && !entry.is_symlink(statError);
        if (recurse && realFolder) {
            if (depth + 1 < kMaxWallpaperDepth)
                ListFolder(folder + name.c_str() + "/", recurse, depth + 1);
            continue;
        }
        if (!ClockIsWallpaperName(name.c_str(), decoders)) continue;
        auto full = std::make_unique<EString>(folder + name.c_str());
        const uint32_t at = m_wallpapers.GetLength();
        m_wallpapers.InsertAt(at, full.get());
        if (m_wallpapers.GetAt(at) == full.get()) full.release();
    }
}

ClockFit ClockComputeFit(uint32_t flags, int32_t w, int32_t h, int32_t screenW, int32_t screenH) {
    ClockFit fit;
    if (!(flags & kClockWallpaperFit) || w <= 0 || h <= 0 || screenW <= 0 || screenH <= 0)
        return fit;
    const bool chosen = (flags & (kClockWallpaperFitWidth | kClockWallpaperFitHeight)) != 0;
    // Products in 64 bits: the sides of a decoded picture can each pass 46,341.
    const bool toWidth = chosen ? (flags & kClockWallpaperFitWidth) != 0
                                : int64_t(h) * screenW <= int64_t(w) * screenH;
    double scale;
    int64_t newW, newH;
    if (toWidth) {
        scale = double(screenW) / double(w);
        newW = screenW;
        newH = int64_t(double(h) * scale);
    } else {
        scale = double(screenH) / double(h);
        newH = screenH;
        newW = int64_t(double(w) * scale);
    }
    fit.scale = scale;
    if ((flags & kClockWallpaperNoShrink) && scale < 1.0) return fit;
    if ((flags & kClockWallpaperNoEnlarge) && scale >= 4.0) return fit;
    // A side that comes out past what can be drawn, or as nothing, leaves the
    // picture as decoded, as a failed drawing step does.
    if (newW < 1 || newH < 1 || newW > CClockApp::kMaxFittedSide ||
        newH > CClockApp::kMaxFittedSide)
        return fit;
    fit.fitted = true;
    fit.width = int32_t(newW);
    fit.height = int32_t(newH);
    return fit;
}

namespace {

// The decoded image drawn smoothly at the fit's size; null when a step fails.
UvoImageBuffer* DrawFitted(const UvoImageBuffer* source, const ClockFit& fit) {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, fit.width, fit.height, 32, 0);
    if (!image) return nullptr;
    uvoReverseImageRows(image);
    UvoDrawContext* context = uvoCreateDrawContext();
    if (!context) {
        uvoDeleteImage(image);
        return nullptr;
    }
    const float matrix[4] = {float(fit.scale), 0.0f, 0.0f, float(fit.scale)};
    UvoDrawImageParam param = {};
    param.flags = 0x10;  // smoothed
    param.source = source;
    param.transparency = 0;
    param.matrix = matrix;
    const bool drawn = context->ops.SetDestination(context, image, nullptr, nullptr) == 0 &&
                       context->ops.PrepareDrawImage(context, &param) == 0 &&
                       context->ops.Draw(context) == 0;
    context->ops.Release(context);
    if (!drawn) {
        uvoDeleteImage(image);
        return nullptr;
    }
    return image;
}

}  // namespace

void CClockApp::ChangeWallpaper() {
    if (m_wallpapers.GetLength() == 0)
        ListWallpapers(m_config.wallpaperFolder.GetText(),
                       (m_config.flags & kClockWallpaperSubfolders) != 0);
    const uint32_t count = m_wallpapers.GetLength();
    if (count == 0) return;

    if (m_config.flags & kClockWallpaperRandom) {
        m_randomSeed = m_randomSeed + m_lastTick + 307528513u;
        m_wallpaperIndex = int32_t(m_randomSeed % count);
    } else {
        m_wallpaperIndex = m_wallpaperIndex + 1;
    }
    // A stored index outside the list (a smaller list, or a damaged negative
    // value) starts again at the first entry.
    if (m_wallpaperIndex < 0 || uint32_t(m_wallpaperIndex) >= count) m_wallpaperIndex = 0;

    const EString* entry = m_wallpapers.GetAt(uint32_t(m_wallpaperIndex));
    const EString source = entry ? *entry : EString();
    UvoMediaLoader loader;
    if (loader.LoadFile(source.GetText(), 0, 0, 1, 0) != 0) {
        Trace("Faild to load image (%s)\n", source.GetText());
        return;
    }
    const UvoImageBuffer* decoded = loader.record;
    if (!decoded || decoded->width <= 0 || decoded->height <= 0) return;

    UvoImageBuffer* fitted = nullptr;
    if (m_config.flags & kClockWallpaperFit) {
        int32_t screenW = 0, screenH = 0;
        if (m_system) m_system->GetScreenSize(&screenW, &screenH);
        const ClockFit fit =
            ClockComputeFit(m_config.flags, decoded->width, decoded->height, screenW, screenH);
        if (fit.fitted) fitted = DrawFitted(decoded, fit);
    }
    if (fitted) {
        UvoMediaLoader written;
        written.Attach(fitted);
        WriteWallpaper(written, source.GetText());
        written.Attach(nullptr);
        uvoDeleteImage(fitted);
    } else {
        WriteWallpaper(loader, source.GetText());
    }
}

// Writes the picture as "wallpaper.bmp" of the data folder (through a
// temporary file renamed over it, so that the desktop never reads a half
// written file), sets the desktop's tiling values and hands the file over.
void CClockApp::WriteWallpaper(UvoMediaLoader& image, const char* source) {
    const EString path = m_appDataFolder + "wallpaper.bmp";
    const EString temporary = path + ".new";
    ERawFile file;
    if (file.Open(temporary.GetText(), kAxoFileCreate | kAxoFileWrite) != 0) {
        Trace("Failed to open file (%s)\n", path.GetText());
        return;
    }
    const int32_t saved = image.SaveBMP(&file);
    file.Close();
    if (saved != 0 || ::rename(temporary.GetText(), path.GetText()) != 0) {
        ::remove(temporary.GetText());
        Trace("Failed to open file (%s)\n", path.GetText());
        return;
    }

    const bool tile = (m_config.flags & kClockWallpaperTile) != 0;
    ERegistryKey desktop;
    if (desktop.Create(plat::kRegCurrentUser, "Control Panel\\Desktop",
                       plat::kKeyQueryValue | plat::kKeySetValue) == 0) {
        desktop.SetString("TileWallpaper", tile ? "1" : "0");
        desktop.SetString("WallpaperStyle", "0");
        desktop.Close();
    }
    if (m_system) m_system->SetDesktopWallpaper(path.GetText(), tile);
    Trace("Changed wall paper to \"%s\"\n", source);
}
