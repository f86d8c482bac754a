/*
 * Turns a skin archive into lookup tables of images, sounds, styles and pages, and turns a page
 * element into a tree of sprites. Open fills the tables from one parsed description and then
 * closes the archive, so building works from the tables. A build starts with CreatePageWindow and
 * goes on with CreateControls, which passes child elements through AddControl and CreateControl to
 * the creator for their tag. An object control runs the same two steps for another page, so
 * building is recursive, bounded by m_nesting and m_objectsBuilt. Image references go through
 * ParseImageReference and GetResource, where an image kept in stored form is decoded. The mutex
 * guards only that undecoded store, not the tables or counters.
 */
#include "sprite/EFormResourceManager.h"

#include <cstring>
#include <memory>
#include <string>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "base/text/EDescription.h"
#include "base/text/TextEncoding.h"
#include "graphics/image/UvoAnimation.h"
#include "media/audio/TUKSoundStream.h"
#include "media/container/OZAFile.h"
#include "media/container/OZAVEArchive.h"
#include "platform/CodePage.h"
#include "sprite/EAnimationSprite.h"
#include "sprite/ESpriteInterface.h"
#include "sprite/EFormResourceManagerText.h"

using skin_text::Attr;
using skin_text::Narrow;

namespace {

// Sound reading modes of the sound stream.
constexpr uint32_t kSoundDecodeWhileplaying = 1;
constexpr uint32_t kSoundDecodeWhole = 2;
// Sounds of this many samples and more are decoded while playing.
constexpr uint32_t kLargeSoundSamples = 100000;

// The entry's index when an entry of exactly that name exists, else -1.
int32_t FindEqual(const ENamedEntryArray& table, const WChar* id) {
    // An index from FindIndex does not prove a match, because InsertKeepingEqual uses the same
    // call to find where a new name belongs. The name is therefore compared before the index
    // counts as a hit.
    const int32_t i = table.FindIndex(id);
    const ENamedEntry* e = table.GetAt(static_cast<uint32_t>(i));
    return e && e->GetName() == id ? i : -1;
}

// Inserts beside an equal name: both entries stay. False without memory
// (the object is then deleted).
bool InsertKeepingEqual(ENamedEntryArray& table, const WChar* id, AxoObject* object) {
    ENamedEntry* entry = new ENamedEntry(id ? id : u"", object);
    if (!entry) {
        delete object;
        return false;
    }
    // A null id is filed under the empty name, and the lookups map null to the empty name too, so
    // both sides agree.
    const uint32_t at = static_cast<uint32_t>(table.FindIndex(id ? id : u""));
    // Success is judged by the effect of InsertAt: a table of 3 entries must now hold 4, with the
    // new one at the chosen position. Otherwise the entry was not taken over and is deleted here.
    const uint32_t before = table.GetLength();
    table.InsertAt(at, entry);
    if (table.GetLength() != before + 1 || table.GetAt(at) != entry) {
        delete entry;
        return false;
    }
    return true;
}

// Elements only: the text between tags and comments are no styles, pages or
// resources.
bool IsElement(const EDescription* node) {
    return node && node->m_tag.GetLength() != 0 && !(node->m_tag == u"!--");
}

// The terminating zero is no blank, so the loop stops at the end of the text at the latest.
void SkipBlanks(const WChar*& p) {
    while (*p == u' ' || *p == u'\t' || *p == u'\r' || *p == u'\n') ++p;
}

// Blanks stay skipped even when the character does not match; only the character itself is left
// unread.
bool ReadChar(const WChar*& p, WChar c) {
    SkipBlanks(p);
    if (*p != c) return false;
    ++p;
    return true;
}

// An optionally signed decimal integer between blanks.
bool ReadInteger(const WChar*& p, int32_t* out) {
    SkipBlanks(p);
    bool negative = false;
    // Only one sign is taken, and blanks may follow it, so "- 12" reads as -12. Without a digit
    // the function fails and leaves the output untouched.
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    SkipBlanks(p);
    if (*p < u'0' || *p > u'9') return false;
    // The sum is unsigned so that too many digits wrap around instead of overflowing a signed
    // value: 4294967297 gives 1. Negation is unsigned as well, so "-12" becomes 0u - 12, which
    // converts to -12.
    uint32_t value = 0;
    while (*p >= u'0' && *p <= u'9') value = value * 10u + static_cast<uint32_t>(*p++ - u'0');
    *out = static_cast<int32_t>(negative ? 0u - value : value);
    return true;
}

}  // namespace

EFormResourceManager::EFormResourceManager() = default;

EFormResourceManager::~EFormResourceManager() {
    // The qualified name spells out that this class's Close runs during destruction; an override
    // in a derived class is not reached from here.
    EFormResourceManager::Close();
}

void EFormResourceManager::Close() {
    {
        // The kept images are keyed by object address, so they go before the objects do. A key
        // that outlived its object could match a later object allocated at the same address.
        std::lock_guard<std::mutex> lock(m_keptMutex);
        m_kept.clear();
    }
    m_resources.DeleteAll();
    m_styles.DeleteAll();
    m_pages.DeleteAll();
    m_nesting = 0;
}

void EFormResourceManager::ReportError(const char* text) {
    AxoTrace("%s\n", text ? text : "");
}

// Null utf8After means that no tail is added. The assembled text lives only until ReportError
// returns, so an override that wants to keep it must copy it.
void EFormResourceManager::ReportWith(const char* utf8Before, const WChar* value,
                                      const char* utf8After) {
    std::string text = plat::StaticSjisText(utf8Before);
    text += Narrow(value);
    if (utf8After) text += plat::StaticSjisText(utf8After);
    ReportError(text.c_str());
}

// The failure is held twice: as the error value for the caller and as UTF-8 text for the trace
// line. What was loaded before a failure stays in the tables until Close.
AxoError EFormResourceManager::Open(AxoFileObject* file, EDescription* description) {
    auto archive = std::make_unique<OZAVEArchive>();
    AxoError failure = 0;
    const char* utf8 = nullptr;
    // The null checks come first, so Open on the archive is not reached without a file and a
    // description; a null argument gives the same message as an archive that cannot be opened.
    if (!file || !description || archive->Open(file, nullptr) != 0) {
        failure = AXO_ERROR_TEXT("BXD 書庫ファイルを開けませんでした");
        utf8 = "BXD 書庫ファイルを開けませんでした";
    } else if (archive->OpenFileByPath("system.inf") != 0) {
        failure = AXO_ERROR_TEXT("system.inf を開けませんでした");
        utf8 = "system.inf を開けませんでした";
    }
    if (!failure) {
        EStreamBuffer source;
        source.ReadFromFile(archive.get());
        // Each entry opened successfully by path is left with AscendFile before the next one is
        // opened; LoadResource keeps to the same pairing.
        archive->AscendFile();
        const AxoError read = description->ReadDescription(&source, kDescriptionAutomatic,
                                                           kEncodingShiftJis);
        // Loading goes on with what was read.
        if (read != 0) {
            std::string text = PLAT_SJIS("system.inf を読み込めませんでした。");
            // The error value is either a small number or something AxoErrorText can turn into
            // words. Below 0x10000 it counts as a plain number, so a value of 1 adds nothing to
            // the message.
            if (static_cast<uintptr_t>(read) >= 0x10000) {
                text += " ";
                text += AxoErrorText(read);
            }
            ReportError(text.c_str());
        }
        // This is also where a description that could not be read at all ends, since it then has
        // no skin element.
        const EDescription* skin = description->SearchContent(0, u"skin", nullptr);
        if (!skin) {
            failure = AXO_ERROR_TEXT("<skin> タグが見つかりません");
            utf8 = "<skin> タグが見つかりません";
        } else {
            const EDescription* resource = skin->SearchContent(0, u"resource", nullptr);
            const EDescription* styles = skin->SearchContent(0, u"declare_style", nullptr);
            // The resource and declare_style elements are optional. Both loaders answer 0 in this
            // class whatever happens to single elements, so these two failures come only from an
            // override that answers otherwise.
            if (resource && LoadResources(resource, archive.get()) != 0) {
                failure = AXO_ERROR_TEXT("リソースの読み込みに失敗しました");
                utf8 = "リソースの読み込みに失敗しました";
            } else if (styles && LoadStyles(styles) != 0) {
                failure = AXO_ERROR_TEXT("スタイルの読み込みに失敗しました");
                utf8 = "スタイルの読み込みに失敗しました";
            } else {
                // Only the pages are cleared; resources and styles from an earlier Open remain
                // beside the new ones unless Close was called in between.
                ClearPages();
                CollectPages(skin);
            }
        }
    }
    if (failure) AxoTrace("%s%s\n", plat::StaticSjisText(utf8), PLAT_SJIS("。"));
    archive->Close();
    return failure;
}

int32_t EFormResourceManager::LoadResources(const EDescription* resource,
                                            OZAVEArchive* archive) {
    // The single results are dropped on purpose of the loop's contract: one bad element does not
    // stop the ones after it. Text and comment children come through as well and are turned away
    // by their tag in LoadResource.
    for (uint32_t i = 0; i < resource->GetContentsCount(); ++i)
        LoadResource(resource->GetContentAt(static_cast<int32_t>(i)), archive);
    return 0;
}

// An image that fails to load is still registered, as a placeholder, and answers 1; a sound that
// fails is not registered. A tag other than image or sound answers 1 without a report.
int32_t EFormResourceManager::LoadResource(const EDescription* element, OZAVEArchive* archive) {
    if (!element || !archive) return 1;
    const EWideString id = Attr(element, u"id");
    const EWideString src = Attr(element, u"src");
    const std::string path = Narrow(src.GetText());

    if (element->m_tag == u"image") {
        UvoAnimation* animation = new UvoAnimation();
        if (!animation) return 1;
        bool failed = true;
        KeptImage kept;
        if (archive->OpenFileByPath(path.c_str()) != 0) {
            ReportWith("image タグ : ", src.GetText(), " を開けませんでした。");
        } else if (m_decodeOnDemand) {
            // The stored bytes are taken out now because Open closes the archive before the image
            // is first asked for. A short read counts as a failure.
            kept.bytes.resize(archive->GetLength());
            const uint32_t size = static_cast<uint32_t>(kept.bytes.size());
            const bool read = archive->Read(kept.bytes.data(), size) == size;
            archive->AscendFile();
            if (!read)
                ReportWith("image タグ : ", src.GetText(), " を読み込めませんでした。");
            else
                failed = false;
        } else {
            const AxoError loaded = animation->Load(archive, nullptr, nullptr);
            archive->AscendFile();
            // A load that reports success but leaves no record is a failure too, because users of
            // the image rely on record.
            if (loaded != 0 || !animation->record)
                ReportWith("image タグ : ", src.GetText(), " を読み込めませんでした。");
            else
                failed = false;
        }
        // A placeholder keeps the id usable.
        if (failed) animation->Create(kUvoFormatRGBA, 16, 16, 32, 0);
        // Failed images are left out of the kept store; otherwise DecodeKeptImage would later try
        // to decode their incomplete bytes over the placeholder.
        const bool keep = !failed && m_decodeOnDemand;
        // AddResource comes first because it deletes the object when it fails, and a deleted
        // address must not become a key. The source name is stored only for the report of a later
        // decoding failure.
        if (AddResource(id.GetText(), animation) == 0 && keep) {
            kept.source = src.GetText();
            std::lock_guard<std::mutex> lock(m_keptMutex);
            m_kept.emplace(animation, std::move(kept));
        }
        return failed ? 1 : 0;
    }

    if (element->m_tag == u"sound") {
        // A way other than "static" or "dynamic" is handled like "auto", which picks the mode from
        // the length of the sound.
        const EWideString way = element->GetAttrString(u"way", u"auto");
        if (archive->OpenFileByPath(path.c_str()) != 0) {
            ReportWith("sound タグ : ", src.GetText(), " を開けませんでした。");
            return 1;
        }
        uint32_t mode;
        if (way == u"static") {
            mode = kSoundDecodeWhole;
        } else if (way == u"dynamic") {
            mode = kSoundDecodeWhileplaying;
        } else {
            OZAFile media;
            const bool opened = media.Open(archive, OZAFile::kOpenHeader) == 0 &&
                                (media.contents & OZAFile::kFoundSoundInfo) != 0;
            // The sample count is copied out before the probe is closed, and is used only once the
            // probe is known to have found sound information.
            const uint32_t samples = media.soundInfo.totalSamples;
            media.Close();
            if (!opened) {
                archive->AscendFile();
                ReportWith("sound タグ : ", src.GetText(), " を読み込めませんでした。");
                return 1;
            }
            // With the limit at 100000, a sound of 99999 samples is decoded whole and one of
            // 100000 is decoded while playing.
            mode = samples < kLargeSoundSamples ? kSoundDecodeWhole : kSoundDecodeWhileplaying;
            // The probe has moved the read position, so the entry is rewound before the sound
            // stream opens it from its beginning.
            archive->Seek(0, kAxoSeekBegin);
        }
        TUKSoundStream* sound = new TUKSoundStream();
        const AxoError opened = sound ? sound->Open(archive, mode) : 1;
        archive->AscendFile();
        if (opened != 0) {
            ReportWith("sound タグ : ", src.GetText(), " を読み込めませんでした。");
            delete sound;
            return 1;
        }
        // Ownership passes to AddResource even when it fails, so the sound must not be deleted
        // after this call.
        return AddResource(id.GetText(), sound);
    }
    return 1;
}

int32_t EFormResourceManager::AddResource(const WChar* id, AxoObject* object) {
    return InsertKeepingEqual(m_resources, id, object) ? 0 : 1;
}

// A kept image is decoded before the pointer is handed out; for other objects the extra step is
// just a failed lookup. The object still belongs to the table, so callers must not delete it or
// use it after Close.
AxoObject* EFormResourceManager::GetResource(const WChar* id) {
    const int32_t i = FindEqual(m_resources, id ? id : u"");
    if (i < 0) return nullptr;
    AxoObject* object = m_resources.GetAt(static_cast<uint32_t>(i))->GetObject();
    DecodeKeptImage(object);
    return object;
}

void EFormResourceManager::DecodeKeptImage(AxoObject* object) {
    KeptImage kept;
    {
        std::lock_guard<std::mutex> lock(m_keptMutex);
        const auto it = m_kept.find(object);
        if (it == m_kept.end()) return;
        // The entry is moved out and erased under the lock, and decoding runs after the lock is
        // released. This keeps the lock short and lets a ReportError override call
        // GetUndecodedCount without blocking on the same mutex. Erasing first also means that a
        // failed decoding is not tried again.
        kept = std::move(it->second);
        m_kept.erase(it);
    }
    // The cast needs no check because LoadResource is what fills the kept store, and it does so
    // only with UvoAnimation objects.
    auto* animation = static_cast<UvoAnimation*>(object);
    // The stored bytes belong to kept, which is declared earlier and so outlives this file object
    // and its Release.
    EMemoryFile file;
    bool loaded = false;
    if (file.Attach(static_cast<const void*>(kept.bytes.data()),
                    static_cast<uint32_t>(kept.bytes.size())) == 0)
        loaded = animation->Load(&file, nullptr, nullptr) == 0 && animation->record;
    file.Release();
    if (!loaded) {
        ReportWith("image タグ : ", kept.source.c_str(), " を読み込めませんでした。");
        // The same 16 by 16 placeholder as in LoadResource, so the pointer given out by
        // GetResource stays usable after a failure.
        animation->Create(kUvoFormatRGBA, 16, 16, 32, 0);
    }
}

uint32_t EFormResourceManager::GetUndecodedCount() {
    std::lock_guard<std::mutex> lock(m_keptMutex);
    return static_cast<uint32_t>(m_kept.size());
}

int32_t EFormResourceManager::LoadStyles(const EDescription* declareStyle) {
    for (uint32_t i = 0; i < declareStyle->GetContentsCount(); ++i) {
        const EDescription* child = declareStyle->GetContentAt(static_cast<int32_t>(i));
        if (IsElement(child)) AddStyle(child);
    }
    return 0;
}

int32_t EFormResourceManager::AddStyle(const EDescription* element) {
    if (!element) return 1;
    // A copy is stored because the parsed description belongs to the caller of Open, and the style
    // must not depend on how long that lives.
    EDescription* copy = new EDescription(*element);
    if (!copy) return 1;
    return InsertKeepingEqual(m_styles, Attr(element, u"id").GetText(), copy) ? 0 : 1;
}

// The result belongs to the table and is valid until Close. The cast relies on AddStyle putting
// only EDescription copies into this table.
EDescription* EFormResourceManager::GetStyle(const WChar* id) {
    const int32_t i = FindEqual(m_styles, id ? id : u"");
    return i < 0 ? nullptr
                 : static_cast<EDescription*>(m_styles.GetAt(static_cast<uint32_t>(i))->GetObject());
}

EDescription* EFormResourceManager::FindPage(const WChar* id) {
    const int32_t i = FindEqual(m_pages, id ? id : u"");
    return i < 0 ? nullptr
                 : static_cast<EDescription*>(m_pages.GetAt(static_cast<uint32_t>(i))->GetObject());
}

// Pointers obtained from FindPage are invalid after this call; resources and styles are untouched.
void EFormResourceManager::ClearPages() {
    m_pages.DeleteAll();
    m_nesting = 0;
}

void EFormResourceManager::CollectPages(const EDescription* skin) {
    for (uint32_t i = 0; i < skin->GetContentsCount(); ++i) {
        const EDescription* child = skin->GetContentAt(static_cast<int32_t>(i));
        // Only direct children of the skin are looked at, so a page element nested deeper is not
        // collected.
        if (!child || !(child->m_tag == u"window" || child->m_tag == u"page")) continue;
        EDescription* copy = new EDescription(*child);
        if (copy) m_pages.SetAt(Attr(child, u"id").GetText(), copy);
    }
}

// A null answer has two meanings: the whole image is wanted, or the reference did not resolve.
// Callers must therefore test the resource before the rectangle. For example "btn : RECT(0, 16,
// 32, 8)" gives the id "btn" and the rectangle x 0, y 16, width 32, height 8.
UvoViewRect* EFormResourceManager::ParseImageReference(const WChar* text,
                                                       UvoAnimation** resource,
                                                       UvoViewRect* rect) {
    // Cleared before anything else, so that every early return leaves the caller with a null
    // resource.
    if (resource) *resource = nullptr;
    if (!text) return nullptr;
    const WChar* p = text;
    SkipBlanks(p);
    const WChar* idStart = p;
    while (*p && *p != u':') ++p;
    const WChar* idEnd = p;
    // Blanks before the colon belong to the punctuation, not to the id.
    while (idEnd > idStart && (idEnd[-1] == u' ' || idEnd[-1] == u'\t')) --idEnd;
    const EWideString id(idStart, static_cast<int32_t>(idEnd - idStart));

    UvoViewRect r{};
    bool hasRect = false;
    if (*p == u':') {
        ++p;
        SkipBlanks(p);
        // The word is matched in capitals only. Once a colon is present, a malformed rectangle
        // makes the whole reference fail rather than fall back to the full image. Text after the
        // closing parenthesis is not looked at.
        if (std::char_traits<WChar>::compare(p, u"RECT", 4) != 0) return nullptr;
        p += 4;
        if (!ReadChar(p, u'(') || !ReadInteger(p, &r.x) || !ReadChar(p, u',') ||
            !ReadInteger(p, &r.y) || !ReadChar(p, u',') || !ReadInteger(p, &r.width) ||
            !ReadChar(p, u',') || !ReadInteger(p, &r.height) || !ReadChar(p, u')'))
            return nullptr;
        hasRect = true;
    }
    // The id may name a sound, in which case the checked cast gives null. The rectangle has not
    // been compared with the image size; that is left to the callers.
    UvoAnimation* found = CheckedCast<UvoAnimation>(GetResource(id.GetText()));
    if (!found) return nullptr;
    if (resource) *resource = found;
    if (!hasRect || !rect) return nullptr;
    *rect = r;
    return rect;
}

UvoImageBuffer* EFormResourceManager::GetImageResource(const WChar* text, UvoImageBuffer* view) {
    UvoAnimation* resource = nullptr;
    UvoViewRect rect;
    const UvoViewRect* part = ParseImageReference(text, &resource, &rect);
    if (!resource || !resource->record) return nullptr;
    // Without a rectangle the resource's own image is handed out, not a copy, and the caller's
    // view stays unused.
    if (!part) return resource->record;
    if (!view || uvoGetClippedImageView(view, resource->record, part) != 0) return nullptr;
    return view;
}

int32_t EFormResourceManager::CreatePageWindow(ESpriteInterface* sprite,
                                               const EDescription* page) {
    if (!sprite || !page) return 1;
    // Depth 0 means an outermost page, so the object count starts again. Nested pages arrive with
    // a depth of at least 1 and keep adding to the same count.
    if (m_nesting == 0) m_objectsBuilt = 0;
    const EWideString bg = Attr(page, u"bg");
    const EWideString id = Attr(page, u"id");
    sprite->SetName(id.GetText());

    if (bg.GetLength() != 0) {
        UvoAnimation* resource = nullptr;
        UvoViewRect rect;
        const UvoViewRect* part = ParseImageReference(bg.GetText(), &resource, &rect);
        // Only the resource tells whether the reference resolved; a null part is normal here and
        // stands for the whole image.
        if (!resource || !resource->record) {
            ReportWith("", bg.GetText(), "画像リソースが見つかりません。");
            return 1;
        }
        if (!sprite->Copy(resource->record, 0)) {
            ReportWith("", bg.GetText(), "画像を作成できませんでした。");
            return 1;
        }
        EAnimationSprite* back = new EAnimationSprite();
        if (!back) return 1;
        if (part) {
            // The right and bottom edges are inclusive: x 10 with width 20 gives a right edge of
            // 29. The sums are unsigned so that extreme values from the skin wrap instead of
            // overflowing a signed integer.
            const UvoRect area{part->x, part->y,
                               static_cast<int32_t>(static_cast<uint32_t>(part->x) +
                                                    static_cast<uint32_t>(part->width) - 1u),
                               static_cast<int32_t>(static_cast<uint32_t>(part->y) +
                                                    static_cast<uint32_t>(part->height) - 1u)};
            back->Duplicate(resource->record, &area);
        } else {
            // The resource's animation is attached, not duplicated, so this background depends on
            // the resource staying loaded.
            back->AttachAnimation(resource);
        }
        // The background covers the page: drawn without alpha.
        SpriteParam param;
        back->GetParameter(&param);
        param.nFlags = 0;
        back->SetParameter(&param);
        sprite->EnableBackColor(false);
        back->SetName(u"ID_BG");
        sprite->AddSprite(0x7fffffff, back);
        back->SetVisible(true);
    } else {
        const int32_t width = page->GetAttrInteger(u"width", 128);
        const int32_t height = page->GetAttrInteger(u"height", 128);
        // The limit is tested before Create, so a side of 8193 is refused without trying to make
        // the image. Missing attributes give a page of 128 by 128.
        if (width > kMaxSkinImageSide || height > kMaxSkinImageSide ||
            !sprite->Create(kUvoFormatRGBA, width, height, 32, 0)) {
            ReportWith("", id.GetText(), " : ページ画像を作成できませんでした。");
            return 1;
        }
        uvoReverseImageRows(sprite->record);
        sprite->EnableBackColor(true);
    }

    SpriteParam param;
    // The current parameters are read first so that fields not set below keep their values when
    // the record is written back.
    sprite->GetParameter(&param);
    param.ptDstPos = {page->GetAttrInteger(u"x", 0), page->GetAttrInteger(u"y", 0)};
    param.ptRevCenter = {0, 0};
    param.rHorzUnit = 1.0f;
    param.rVertUnit = 1.0f;
    sprite->SetParameter(&param);
    sprite->SetFormManager(this);
    return 0;
}

int32_t EFormResourceManager::CreateControls(ESpriteInterface* sprite, const EDescription* page) {
    if (!sprite || !page) return 0;
    for (uint32_t i = 0; i < page->GetContentsCount(); ++i) {
        const EDescription* child = page->GetContentAt(static_cast<int32_t>(i));
        // The result of AddControl is ignored, so a control that cannot be made is left out and
        // the rest of the page is still built.
        if (IsElement(child)) AddControl(sprite, child);
    }
    return 0;
}

int32_t EFormResourceManager::AddControl(ESpriteInterface* parent, const EDescription* element) {
    ESpriteInterface* widget = CreateControl(parent, element);
    if (!widget) return 1;
    // The widget's own flags are the starting point. Exactly "true" sets a bit and exactly "false"
    // clears it; a missing or different value leaves the widget's default.
    uint32_t flags = widget->GetFlags();
    const struct {
        const WChar* name;
        uint32_t bit;
    } switches[] = {{u"group", ESpriteInterface::kGroup}, {u"tab_stop", ESpriteInterface::kTabStop}};
    for (const auto& s : switches) {
        const EWideString value = Attr(element, s.name);
        if (value == u"true") flags |= s.bit;
        if (value == u"false") flags &= ~s.bit;
    }
    widget->SetFlags(flags);
    // The widget is placed and added to its parent before it is made visible.
    widget->MovePosition(element->GetAttrInteger(u"x", 0), element->GetAttrInteger(u"y", 0));
    parent->AddNamedSprite(Attr(element, u"id").GetText(), widget);
    widget->SetVisible(true);
    return 0;
}

ESpriteInterface* EFormResourceManager::CreateControl(ESpriteInterface* parent,
                                                      const EDescription* element) {
    if (!parent || !element) return nullptr;
    typedef ESpriteInterface* (EFormResourceManager::*Creator)(ESpriteInterface*,
                                                               const EDescription*);
    // The rows hold pointers to virtual members, so the call through this reaches an override in a
    // derived class. A new tag needs a row here; without one it goes to CreateOtherControl. The
    // tags differ from each other, so at most one row matches although the loop has no break.
    static const struct {
        const WChar* tag;
        Creator create;
    } kKinds[] = {
        {u"image", &EFormResourceManager::CreateImage},
        {u"static_frame", &EFormResourceManager::CreateStaticFrame},
        {u"static_text", &EFormResourceManager::CreateStaticText},
        {u"progress_bar", &EFormResourceManager::CreateProgressBar},
        {u"button", &EFormResourceManager::CreateButton},
        {u"scroll_bar", &EFormResourceManager::CreateScrollBar},
        {u"edit_text", &EFormResourceManager::CreateEditText},
        {u"list_view", &EFormResourceManager::CreateListView},
        {u"object", &EFormResourceManager::CreateObject},
    };
    Creator create = &EFormResourceManager::CreateOtherControl;
    for (const auto& kind : kKinds)
        if (element->m_tag == kind.tag) create = kind.create;
    ESpriteInterface* widget = (this->*create)(parent, element);
    // The command is sent before AddControl applies the flags and position and adds the widget to
    // its parent, so a command handler must not count on those.
    if (widget)
        if (const EDescription* command = element->SearchContent(0, u"command", nullptr))
            widget->SendCommand(command, 0);
    return widget;
}

ESpriteInterface* EFormResourceManager::CreateImage(ESpriteInterface*,
                                                    const EDescription* element) {
    const EWideString rsrc = Attr(element, u"rsrc");
    UvoAnimation* resource = nullptr;
    UvoViewRect rect;
    const UvoViewRect* part = ParseImageReference(rsrc.GetText(), &resource, &rect);
    if (!resource || !resource->record) {
        ReportWith("image タグ : ", rsrc.GetText(), nullptr);
        return nullptr;
    }
    EAnimationSprite* sprite;
    // Without a rectangle the sprite shares the resource's animation. With one it gets a still
    // copy of that part of the image.
    if (!part) {
        sprite = new EAnimationSprite();
        if (sprite) sprite->AttachAnimation(resource);
        return sprite;
    }
    // The view is a local, so the sprite copies from it and does not attach to it. A rectangle
    // that cannot be clipped from the image ends here with a report.
    UvoImageBuffer view;
    if (uvoGetClippedImageView(&view, resource->record, part) != 0) {
        ReportWith("image タグ : ", rsrc.GetText(), " 矩形が画像サイズを超えています。");
        return nullptr;
    }
    sprite = new EAnimationSprite();
    if (!sprite) return nullptr;
    if (!sprite->Copy(&view, 0)) {
        delete sprite;
        ReportWith("image タグ : ", rsrc.GetText(), " 矩形が画像サイズを超えています。");
        return nullptr;
    }
    sprite->EnableBackColor(false);
    return sprite;
}

ESpriteInterface* EFormResourceManager::CreateObject(ESpriteInterface*,
                                                     const EDescription* element) {
    // For an object control the style attribute names a page, not a declared style.
    const EWideString style = Attr(element, u"style");
    const EDescription* page = FindPage(style.GetText());
    if (!page) {
        ReportWith("object : ", style.GetText(), " ページ識別子が見つかりません。");
        return nullptr;
    }
    // Depths 0 to 15 may go one level deeper and depth 16 is refused, so a page that contains
    // itself ends here instead of recursing without limit.
    if (m_nesting >= kMaxObjectNesting) {
        ReportError(PLAT_SJIS("object : ネスト回数が１６回を超えました。"));
        return nullptr;
    }
    if (m_objectsBuilt >= kMaxObjectsPerPage) {
        ReportError(PLAT_SJIS("object : オブジェクトの数が多すぎます。"));
        return nullptr;
    }
    // The count is not taken back when the build below fails, so failed objects use up the
    // allowance too.
    ++m_objectsBuilt;
    // The depth must rise before CreatePageWindow runs; at depth 0 that call would reset
    // m_objectsBuilt and the limit on objects would lose its effect.
    ++m_nesting;
    ESpriteInterface* sprite = new ESpriteInterface();
    if (sprite && (CreatePageWindow(sprite, page) != 0 || CreateControls(sprite, page) != 0)) {
        delete sprite;
        sprite = nullptr;
    }
    // Reached on success and failure alike, since nothing returns between the increment and this
    // line; an early return added above would leave the depth too high.
    --m_nesting;
    return sprite;
}

// A place for derived classes to add tags of their own. Null makes AddControl skip the element,
// here without a report.
ESpriteInterface* EFormResourceManager::CreateOtherControl(ESpriteInterface*,
                                                           const EDescription*) {
    return nullptr;
}

// The style returned belongs to the style table, so creators may read it but must not delete it.
EDescription* EFormResourceManager::FindControlStyle(const EDescription* element,
                                                     const char* prefix) {
    const EWideString style = Attr(element, u"style");
    EDescription* found = GetStyle(style.GetText());
    if (!found) ReportWith(prefix, style.GetText(), " スタイルが見つかりません。");
    return found;
}
