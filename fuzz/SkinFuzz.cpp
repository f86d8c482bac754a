// Fuzz target: skin descriptions read by the form resource manager.
//
// The input is the text of "system.inf". It is packed with a few fixed
// images into an archive, the skin is opened, every page is built and every
// declared style is read as every kind of style. Pages are built only up to
// a modest size here, so that a run measures the reader and not the memory
// that a large page legitimately takes.
#include <cstdint>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/text/EDescription.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/ESpriteInterface.h"
#include "sprite/tests/SkinTestSupport.h"

namespace {

constexpr int32_t kMaxFuzzPagePixels = 256 * 256;

class QuietManager : public EFormResourceManager {
public:
    void ReportError(const char*) override {}
    int32_t CreatePageWindow(ESpriteInterface* sprite, const EDescription* page) override {
        const int64_t w = page->GetAttrInteger(u"width", 128);
        const int64_t h = page->GetAttrInteger(u"height", 128);
        if (w * h > kMaxFuzzPagePixels) return 1;
        return EFormResourceManager::CreatePageWindow(sprite, page);
    }
    std::vector<EDescription*> Pages() const { return Objects(m_pages); }
    std::vector<EDescription*> Styles() const { return Objects(m_styles); }

private:
    static std::vector<EDescription*> Objects(const ENamedEntryArray& table) {
        std::vector<EDescription*> out;
        for (uint32_t i = 0; i < table.GetLength(); ++i)
            out.push_back(static_cast<EDescription*>(table.GetAt(i)->GetObject()));
        return out;
    }
};

const skin_test::Entries& Images() {
    static const skin_test::Entries images = {
        {"A.oza", skin_test::OzaImage(16, 16, 1)},
        {"B.oza", skin_test::OzaImage(40, 8, 2)},
        {"C.oza", skin_test::OzaImage(3, 30, 3)},
    };
    return images;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    skin_test::Entries entries = Images();
    entries.push_back({"system.inf", skin_test::Bytes(data, data + size)});
    const skin_test::Bytes archive = skin_test::Archive(entries);
    if (archive.empty()) return 0;
    EMemoryFile file;
    if (file.Attach(static_cast<const void*>(archive.data()), static_cast<uint32_t>(archive.size())))
        return 0;
    QuietManager manager;
    EDescription description;
    if (manager.Open(&file, &description) != 0) return 0;

    for (EDescription* page : manager.Pages()) {
        ESpriteInterface root;
        root.SetNextPriority(0);
        if (manager.CreatePageWindow(&root, page) == 0) manager.CreateControls(&root, page);
    }
    static UvoImageBuffer views[kComboStyleViews];
    for (EDescription* style : manager.Styles()) {
        ETextStyle text;
        EFrameStyle frame;
        EProgressBarStyle progress;
        EButtonStyle button;
        EScrollBarStyle scroll;
        ETextEditStyle edit;
        EListViewStyle list;
        EComboListStyle combo;
        EFormResourceManager::ParseTextStyle(&text, style);
        manager.ParseFrameStyle(&frame, style, views);
        manager.ParseProgressStyle(&progress, style, views);
        manager.ParseButtonStyle(&button, style, views);
        manager.ParseScrollBarStyle(&scroll, style, views);
        manager.ParseEditStyle(&edit, style, views);
        manager.ParseListStyle(&list, style);
        manager.ParseComboStyle(&combo, style, views);
    }
    return 0;
}
