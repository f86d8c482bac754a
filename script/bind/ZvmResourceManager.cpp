/*
 * Makes a skin archive usable from scripts: its images and sounds become named globals, and its
 * pages are built into script sprites. A script call arrives by index in CallMemberFunction, goes
 * through kHandlers to a handler that checks the arguments, and ends in the plain C++ method that
 * does the work. LoadResource and DeleteContents both clear the global space before Close, which
 * parks the old entries in m_retired. CreateFormPage records the built sprite in m_pages, and the
 * destructor uses that map with the manager's reference list to empty borrowers before the parked
 * entries go.
 */
#include "script/bind/ZvmResourceManager.h"

#include <cstring>
#include <vector>

#include "base/file/AxoFileObject.h"
#include "base/file/EStreamBuffer.h"
#include "base/text/EDescription.h"
#include "script/bind/ZvmSprite.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmValueSupport.h"

namespace {

ZvmObject* CreateManager() {
    return new ZvmResourceManager;
}

using Handler = ZvmMemberHandler<ZvmResourceManager>;
// Picked by the index found for a name, so a new member needs its handler here at the same
// position as its name in kMemberNames.
const Handler kHandlers[] = {
    &ZvmResourceManager::OnLoadResource,
    &ZvmResourceManager::OnDeleteContents,
    &ZvmResourceManager::OnCreateFormPage,
};

// Runs during static initialisation. s_registry and kMemberNames are defined further down but have
// constant initialisers, so they are already set when this runs and the null does not overwrite
// the registry afterwards.
const bool g_registered = [] {
    zvmRegisterClass(&ZvmResourceManager::s_registry, ZvmResourceManager::kMemberNames);
    zvmRegisterBoundClass(u"ResourceManager", CreateManager);
    return true;
}();

// A result as a script Integer: codes as they are, a message text as 1.
int64_t ResultCode(AxoError r) {
    // A message text is an address of 0x10000 or more, which would mean nothing to a script. So 0
    // stays 0 and 0xFFFF becomes 65535, while 0x10000 and above become 1.
    return static_cast<uintptr_t>(r) >= 0x10000 ? 1 : static_cast<int64_t>(r);
}

// Holds the runtime's global lock for one block, released on every way out of it. Copying is
// deleted so that one lock is never unlocked twice.
class GlobalLock {
public:
    GlobalLock() { zvmLockGlobal(); }
    ~GlobalLock() { zvmUnlockGlobal(); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------
// The skin's Resources

ZvmSkinResource::ZvmSkinResource(AxoObject* content, ZvmResourceManager* manager) {
    // The manager has two bases, so it is passed as its ZvmGlobal part, the one that carries the
    // reference list DetachBorrowers walks.
    Borrow(content, manager ? static_cast<ZvmGlobal*>(manager) : nullptr);
}

ZvmResourceManager* ZvmSkinResource::GetManager() const {
    return CheckedCast<ZvmResourceManager>(GetLender());
}

// ---------------------------------------------------------------------------
// The manager

ZvmStrTagArray* ZvmResourceManager::s_registry = nullptr;

const WChar* const ZvmResourceManager::kMemberNames[] = {u"LoadResource", u"DeleteContents",
                                                         u"CreateFormPage", nullptr};

ZvmResourceManager::ZvmResourceManager() {
    (void)g_registered;
    m_typeCode = kZvmTypeGeneric;
}

ZvmResourceManager::~ZvmResourceManager() {
    // Borrowers must let go first, while the tables and m_retired still hold the content they
    // show. DeleteContents then moves the last skin into m_retired, which is destroyed as a member
    // after this body ends.
    DetachBorrowers();
    ZvmResourceManager::DeleteContents();
}

const WChar* ZvmResourceManager::GetTypeName() const {
    return u"ResourceManager";
}

ZvmObject* ZvmResourceManager::Duplicate() {
    return new ZvmResourceManager;
}

AxoError ZvmResourceManager::GetMemberFunctionIndex(ZvmContext*, int32_t* index,
                                                    const WChar* name) {
    return zvmFindMember(
        s_registry, index, name,
        AXO_ERROR_TEXT(
            u8"ResourceManager 型の定義されていないメンバ関数を呼び出そうとしています。"));
}

AxoError ZvmResourceManager::CallMemberFunction(ZvmContext* context, int32_t index,
                                                ZvmArguments* arguments) {
    return zvmCallMember(
        this, kHandlers, s_registry, context, index, arguments,
        AXO_ERROR_TEXT(u8"ResourceManager 型の定義されていないメンバ関数を呼び出そうとしました。"));
}

// Only the file name is written, not the skin or its pages. The bytes are put out low first
// whatever the machine: a three-letter name gives 03 00 00 00 and six more bytes, and the unit
// 0x3042 is written as 42 30. An empty name is four zero bytes.
AxoError ZvmResourceManager::Serialize(AxoFileObject* file, ZvmContext*) {
    if (!file) return kAxoErrorGeneral;
    const uint32_t count = m_skinFileName.GetLength();
    uint8_t head[4];
    for (uint32_t i = 0; i < 4; i++) head[i] = static_cast<uint8_t>(count >> (8 * i));
    if (file->Write(head, 4) != 4) return kAxoErrorGeneral;
    if (count == 0) return kAxoSuccess;
    std::vector<uint8_t> units(size_t(count) * 2);
    const WChar* text = m_skinFileName.GetText();
    for (uint32_t i = 0; i < count; i++) {
        units[2 * i] = static_cast<uint8_t>(text[i]);
        units[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    if (file->Write(units.data(), count * 2) != count * 2) return kAxoErrorGeneral;
    return kAxoSuccess;
}

AxoError ZvmResourceManager::Deserialize(AxoFileObject* file, ZvmContext* context) {
    if (!file) return kAxoErrorGeneral;
    uint8_t head[4];
    if (file->Read(head, 4) < 4) return kAxoErrorGeneral;
    const uint32_t count = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                           uint32_t(head[3]) << 24;
    if (count == 0) {
        Close();
        return kAxoSuccess;
    }
    // A name longer than what is left of the record is a broken record.
    const uint32_t length = file->GetLength(), position = file->GetPosition();
    const uint64_t left = length > position ? length - position : 0;
    // Compared in 64 bits because a count of 0x80000000 doubles to 0 in 32 bits and would pass.
    // Once this holds, count * 2 fits in 32 bits for the read below.
    if (uint64_t(count) * 2 > left) return kAxoErrorGeneral;
    std::vector<uint8_t> units(size_t(count) * 2);
    if (file->Read(units.data(), count * 2) != count * 2) return kAxoErrorGeneral;
    std::u16string name(count, u'\0');
    for (uint32_t i = 0; i < count; i++) {
        name[i] = static_cast<WChar>(units[2 * i] | units[2 * i + 1] << 8);
    }
    return LoadResource(name.c_str(), context);
}

AxoError ZvmResourceManager::Dump(EStreamBuffer* stream, int32_t, ZvmContext*) {
    if (!stream) return kAxoSuccess;
    const EString narrow(m_skinFileName.GetText());
    static const char kHead[] = "skin file = \"";
    stream->Write(kHead, sizeof kHead - 1);
    if (narrow.GetLength() != 0) stream->Write(narrow.GetText(), narrow.GetLength());
    stream->Write("\"", 1);
    return kAxoSuccess;
}

void ZvmResourceManager::DeleteContents() {
    // The named Resources borrow from the skin table, so they go before Close takes the table
    // apart.
    ZvmGlobal::Clear();
    Close();
    m_skinFileName = EWideString();
}

AxoFileObject* ZvmResourceManager::OpenFile(const WChar* path, ZvmContext* opener) {
    return zvmOpenBindingFile(path, opener, kZvmOpenReadShared);
}

// The old skin is let go before the new file is even opened, so a failed load does not bring it
// back. The path is recorded on failure too, which means a later Serialize writes the name that
// was last asked for.
AxoError ZvmResourceManager::LoadResource(const WChar* path, ZvmContext* opener) {
    // The named Resources of an earlier skin go with it.
    ZvmGlobal::Clear();
    Close();
    AxoFileObject* file = OpenFile(path, opener);
    if (!file) {
        m_skinFileName = path ? path : u"";
        return kAxoErrorGeneral;
    }
    AxoError r;
    {
        // The description has its own block so that it is destroyed before the file it was read
        // from is deleted.
        EDescription description;
        r = Open(file, &description);
    }
    m_skinFileName = path ? path : u"";
    delete file;
    return r;
}

int32_t ZvmResourceManager::CreateFormPage(ZvmSprite* sprite, const WChar* pageID) {
    if (!sprite) return 1;
    const EDescription* page = FindPage(pageID ? pageID : u"");
    if (!page) return 1;
    // From here on a failure returns 1 with the sprite's old page already released, and without
    // the new link or an entry in m_pages.
    sprite->Release();
    ESpriteInterface* tree = sprite->GetSpritePart();
    tree->SetNextPriority(0);
    if (CreatePageWindow(tree, page) != 0) return 1;
    if (AddControls(tree, page) != 0) return 1;
    sprite->SetPageID(pageID);
    ZvmReference& link = sprite->GetPageManagerReference();
    link.SetReference(static_cast<ZvmGlobal*>(this), nullptr);
    // Entries of pages gone or built elsewhere since are dropped.
    {
        GlobalLock lock;
        for (auto it = m_pages.begin(); it != m_pages.end();) {
            it = it->first->GetTarget() == static_cast<ZvmObject*>(this) ? std::next(it)
                                                                         : m_pages.erase(it);
        }
    }
    // The key is the Reference inside the sprite, so building another page into the same sprite
    // replaces its entry and adds no second one.
    m_pages[&link] = sprite;
    sprite->GetControlStates().RemoveAllEntries();
    return 0;
}

int32_t ZvmResourceManager::AddResource(const WChar* id, AxoObject* object) {
    // The skin table first: the Resource may borrow only what it keeps.
    if (EFormResourceManager::AddResource(id, object) != 0) return 1;
    auto* resource = new ZvmSkinResource(object, this);
    // Still a success: the skin table already keeps the object, and only its name in the global
    // space is missing.
    if (!resource) return 0;
    AddNamedGlobal(id, resource);
    return 0;
}

// Moves the entries of both tables into m_retired, skipping empty slots, and empties the tables
// before the base Close runs, so that it finds nothing there to free. Each load adds to m_retired,
// so a manager that loads many skins holds all of them until it is destroyed.
void ZvmResourceManager::Close() {
    for (ENamedEntryArray* table : {&m_resources, &m_styles}) {
        for (uint32_t i = 0; i < table->GetLength(); i++) {
            if (ENamedEntry* entry = table->GetAt(i))
                m_retired.InsertAt(m_retired.GetLength(), entry);
        }
        table->RemoveAt(0, static_cast<int32_t>(table->GetLength()));
    }
    EFormResourceManager::Close();
}

// Gathers the owners under the lock and acts on them only after it is released, so the walk does
// not depend on what ForgetBorrowed or Release do to the links. A page counts only if its
// Reference is found in the list; other entries of m_pages are dropped without being touched.
// References that are neither lender links nor pages are left alone.
void ZvmResourceManager::DetachBorrowers() {
    std::vector<ZvmResource*> resources;
    std::vector<ZvmSprite*> pages;
    {
        GlobalLock lock;
        for (ZvmReference* r = GetReferenceList(); r; r = r->GetNextReference()) {
            if (auto* holder = CheckedCast<ZvmLenderLink>(r)) {
                resources.push_back(holder->GetOwner());
            } else if (auto it = m_pages.find(r); it != m_pages.end()) {
                pages.push_back(it->second);
            }
        }
    }
    for (ZvmResource* resource : resources) resource->ForgetBorrowed();
    for (ZvmSprite* page : pages) page->Release();
    m_pages.clear();
}

// ---------------------------------------------------------------------------
// Script members

AxoError ZvmResourceManager::OnLoadResource(ZvmContext* context, ZvmArguments* arguments) {
    // The count is one more than the arguments the script passes, and those are read from index 1:
    // here the path is index 1 of 2.
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    EWideString path;
    if (AxoError e = ZvmContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
    // A failed load is not a script error. It comes back as a nonzero Integer, while wrong
    // arguments stop at the returns above.
    return zvmPushInteger(context, ResultCode(LoadResource(path.GetText(), context)));
}

AxoError ZvmResourceManager::OnDeleteContents(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    DeleteContents();
    return zvmPushInteger(context, 0);
}

AxoError ZvmResourceManager::OnCreateFormPage(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 3, 0)) return e;
    auto* sprite = CheckedCast<ZvmSprite>(ZvmContext::ConvertArgument(arguments, 1, u"Sprite"));
    if (!sprite) return AXO_ERROR_TEXT(u8"Sprite オブジェクトが指定されていません。");
    EWideString id;
    if (AxoError e = ZvmContext::GetStringArgument(&id, arguments, 2, nullptr)) return e;
    return zvmPushInteger(context, CreateFormPage(sprite, id.GetText()));
}
