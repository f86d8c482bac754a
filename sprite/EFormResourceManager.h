// The skin manager: reads a skin archive and builds pages of widgets.
//
// Opening a skin reads its description "system.inf", decodes every image
// (or, when asked to, keeps each image as stored and decodes it the first
// time GetResource hands it out), reads every sound into memory and keeps a copy of every declared style and
// page; the archive is let go afterwards. A page is then built on request as
// a sprite tree: the page's image, a background child "ID_BG" and one widget
// per control element, each configured from its declared style. Widgets
// borrow the manager's images, so the manager stays open while they live.
//
// Problems met while loading or building are told to ReportError and
// skipped; only Open answers with message texts.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EPtrArray.h"
#include "graphics/UvoImageBuffer.h"
#include "platform/Types.h"
#include "sprite/ESkinStyles.h"

class AxoFileObject;
class EDescription;
class ESpriteInterface;
class OZAVEArchive;
class UvoAnimation;

// Sizes read from a skin (pages, controls, lengths) above this many pixels a
// side are refused like any image that cannot be made.
constexpr int32_t kMaxSkinImageSide = 8192;
// How deep object controls may nest pages in each other.
constexpr int32_t kMaxObjectNesting = 16;
// How many object controls one page build may make, nested ones included:
// sixteen levels of a few objects each would otherwise multiply without end.
constexpr int32_t kMaxObjectsPerPage = 4096;

class EFormResourceManager : public AxoObject {
    AXO_DECLARE_CLASS(EFormResourceManager, AxoObject)

public:
    EFormResourceManager();
    ~EFormResourceManager() override;
    EFormResourceManager(const EFormResourceManager&) = delete;
    EFormResourceManager& operator=(const EFormResourceManager&) = delete;

    // Deletes every resource, style and page, last to first; depth 0.
    virtual void Close();
    // A load or build problem (system code page); traced by default.
    virtual void ReportError(const char* text);
    // Loads the skin of an open archive file. `description` receives the
    // parsed "system.inf" and stays the caller's. 0 or a message text.
    virtual AxoError Open(AxoFileObject* file, EDescription* description);
    // LoadResource for every child; 0.
    virtual int32_t LoadResources(const EDescription* resource, OZAVEArchive* archive);
    // One image or sound: 0 when it was added without trouble, else 1.
    virtual int32_t LoadResource(const EDescription* element, OZAVEArchive* archive);
    // Takes ownership of the object; an equal id is kept beside it. 0, or 1
    // without memory (the object is then deleted).
    virtual int32_t AddResource(const WChar* id, AxoObject* object);
    virtual AxoObject* GetResource(const WChar* id);
    // AddStyle for every child; 0.
    virtual int32_t LoadStyles(const EDescription* declareStyle);
    // Keeps a copy under its id; an equal id is kept beside it. 0 or 1.
    virtual int32_t AddStyle(const EDescription* element);
    virtual EDescription* GetStyle(const WChar* id);
    // Names the page sprite, gives it its image, its "ID_BG" child and its
    // position. 0, or 1 when the page image cannot be had.
    virtual int32_t CreatePageWindow(ESpriteInterface* sprite, const EDescription* page);
    // AddControl for every child of the page; 0.
    virtual int32_t CreateControls(ESpriteInterface* sprite, const EDescription* page);
    // One widget, flagged, placed and added under its id. 0, or 1.
    virtual int32_t AddControl(ESpriteInterface* parent, const EDescription* element);
    // The widget factory: dispatches on the element's exact tag, then sends
    // the element's command child to the new widget.
    virtual ESpriteInterface* CreateControl(ESpriteInterface* parent,
                                            const EDescription* element);
    // The creators: the new widget, or null after a reported failure.
    virtual ESpriteInterface* CreateImage(ESpriteInterface* parent, const EDescription* element);
    virtual ESpriteInterface* CreateStaticFrame(ESpriteInterface* parent,
                                                const EDescription* element);
    virtual ESpriteInterface* CreateStaticText(ESpriteInterface* parent,
                                               const EDescription* element);
    virtual ESpriteInterface* CreateProgressBar(ESpriteInterface* parent,
                                                const EDescription* element);
    virtual ESpriteInterface* CreateButton(ESpriteInterface* parent, const EDescription* element);
    virtual ESpriteInterface* CreateScrollBar(ESpriteInterface* parent,
                                              const EDescription* element);
    virtual ESpriteInterface* CreateEditText(ESpriteInterface* parent,
                                             const EDescription* element);
    virtual ESpriteInterface* CreateListView(ESpriteInterface* parent,
                                             const EDescription* element);
    virtual ESpriteInterface* CreateComboList(ESpriteInterface* parent,
                                              const EDescription* element);
    virtual ESpriteInterface* CreateObject(ESpriteInterface* parent, const EDescription* element);
    // Any tag the factory does not know: null here.
    virtual ESpriteInterface* CreateOtherControl(ESpriteInterface* parent,
                                                 const EDescription* element);

    // The kept page element of that id, or null.
    EDescription* FindPage(const WChar* id);
    // Deletes every page; depth 0.
    void ClearPages();
    // Keeps a copy of every "window" and "page" child; a later equal id
    // replaces the earlier.
    void CollectPages(const EDescription* skin);
    // Resolves "id" or "id:RECT(x,y,w,h)". `resource` receives the image
    // resource, or null when the reference does not resolve. Answers `rect`
    // filled when the reference has a RECT part, else null.
    UvoViewRect* ParseImageReference(const WChar* text, UvoAnimation** resource,
                                     UvoViewRect* rect);
    // The image of a reference: the resource's whole image, or a view of its
    // rectangle written into `view`. Null when the reference does not
    // resolve, the resource has no image or the rectangle is empty.
    UvoImageBuffer* GetImageResource(const WChar* text, UvoImageBuffer* view);

    // The names the script bindings and the clock use.
    EDescription* FindStyle(const WChar* id) { return GetStyle(id); }
    int32_t AddControls(ESpriteInterface* sprite, const EDescription* page) {
        return CreateControls(sprite, page);
    }

    // Style readers: each zeroes the whole record, fills it and answers 0,
    // or 1 after a failure (reported, except where it is silent). The view
    // arrays hold at least the count named in sprite/ESkinStyles.h.
    static int32_t ParseTextStyle(ETextStyle* style, const EDescription* element);
    int32_t ParseFrameStyle(EFrameStyle* style, const EDescription* element,
                            UvoImageBuffer* views);
    int32_t ParseProgressStyle(EProgressBarStyle* style, const EDescription* element,
                               UvoImageBuffer* views);
    int32_t ParseButtonStyle(EButtonStyle* style, const EDescription* element,
                             UvoImageBuffer* views);
    int32_t ParseScrollBarStyle(EScrollBarStyle* style, const EDescription* element,
                                UvoImageBuffer* views);
    int32_t ParseEditStyle(ETextEditStyle* style, const EDescription* element,
                           UvoImageBuffer* views);
    int32_t ParseListStyle(EListViewStyle* style, const EDescription* element);
    int32_t ParseComboStyle(EComboListStyle* style, const EDescription* element,
                            UvoImageBuffer* views);

    // Images opened from here on are kept as stored and decoded the first
    // time GetResource hands them out; a decoding failure is then reported
    // and leaves the placeholder. Off by default: for an owner that reaches
    // every image through GetResource.
    void SetDecodeOnDemand(bool on) { m_decodeOnDemand = on; }
    // How many images are still kept undecoded.
    uint32_t GetUndecodedCount();

    uint32_t GetResourceCount() const { return m_resources.GetLength(); }
    uint32_t GetStyleCount() const { return m_styles.GetLength(); }
    uint32_t GetPageCount() const { return m_pages.GetLength(); }
    int32_t GetNestingDepth() const { return m_nesting; }

protected:
    // Reports the creator's prefix + style + the missing-style text when the
    // element's style is not declared; the style element otherwise.
    EDescription* FindControlStyle(const EDescription* element, const char* prefix);
    // Reports a text made of UTF-8 pieces around a wide value.
    void ReportWith(const char* utf8Before, const WChar* value, const char* utf8After);

    // Decodes the image when it is still kept as stored.
    void DecodeKeptImage(AxoObject* object);

    ENamedEntryArray m_resources;
    ENamedEntryArray m_styles;
    ENamedEntryArray m_pages;
    int32_t m_nesting = 0;
    int32_t m_objectsBuilt = 0;  // since the outermost page build began

private:
    struct KeptImage {
        std::vector<uint8_t> bytes;
        std::u16string source;
    };
    bool m_decodeOnDemand = false;
    std::mutex m_keptMutex;
    std::unordered_map<AxoObject*, KeptImage> m_kept;
};
