// The script class "ResourceManager": the skin manager as a script global
// space.
//
// Every image and sound the skin registers is kept in the skin table and
// also as a named global Resource that borrows it. Pages are built into
// script sprites, which then refer back to the manager.
//
// Skins let go by DeleteContents or by another load are not freed at once:
// pages, styles and Resources made from them may still show them, so they
// stay until the manager itself goes. When it goes, every Resource that
// still borrows from it forgets its content and every page still built
// from it is emptied, so nothing is left showing freed images.
#pragma once

#include <cstdint>
#include <map>

#include "base/EPtrArray.h"
#include "base/EString.h"
#include "script/bind/ZvmResource.h"
#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmStack.h"
#include "sprite/EFormResourceManager.h"

class ZvmSprite;
class ZvmResourceManager;

// The Resource the manager makes for each skin resource: it borrows the
// content and holds a Reference to the manager (its lender link), as do its
// copies and the Resources it is assigned into. Class identity and script
// type are the Resource's.
class ZvmSkinResource : public ZvmResource {
public:
    ZvmSkinResource(AxoObject* content, ZvmResourceManager* manager);

    ZvmResourceManager* GetManager() const;
};

class ZvmResourceManager : public ZvmGlobal, public EFormResourceManager {
    AXO_DECLARE_CLASS2(ZvmResourceManager, ZvmGlobal, EFormResourceManager)

public:
    using ZvmGlobal::operator new;
    using ZvmGlobal::operator delete;

    static ZvmStrTagArray* s_registry;
    static const WChar* const kMemberNames[];  // 3 names, null-terminated

    ZvmResourceManager();
    ~ZvmResourceManager() override;

    // Script-object operations.
    const WChar* GetTypeName() const override;
    // A new, empty manager.
    ZvmObject* Duplicate() override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    // The skin file name: u32 count of UTF-16 units, then the units.
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    // Reads the name back and loads the archive again by it; an empty name
    // leaves the manager empty. 1 when the record is short.
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

    // Clears the global space, closes the skin and forgets the file name.
    virtual void DeleteContents();
    // Read, share read; through the opener when one is given, else a disk
    // file by the path in the system code page. The caller deletes it.
    virtual AxoFileObject* OpenFile(const WChar* path, ZvmContext* opener);

    // Clears the global space and closes the skin, then loads the archive.
    // 0, 1 when the file does not open, else the skin reader's answer. The
    // file name is the path whatever the answer.
    AxoError LoadResource(const WChar* path, ZvmContext* opener);
    // Builds the page of that id into the sprite. 1 when the skin has no
    // such page (the sprite untouched) or the page cannot be built.
    int32_t CreateFormPage(ZvmSprite* sprite, const WChar* pageID);

    // Skin overrides: a resource also becomes a named global Resource; a
    // close keeps what it lets go until the manager goes.
    int32_t AddResource(const WChar* id, AxoObject* object) override;
    void Close() override;

    const EWideString& GetSkinFileName() const { return m_skinFileName; }
    ZvmGlobal* GetGlobalPart() { return this; }
    EFormResourceManager* GetFormPart() { return this; }

    // Member handlers, in the order of the names.
    AxoError OnLoadResource(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnDeleteContents(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCreateFormPage(ZvmContext* context, ZvmArguments* arguments);

private:
    // Empties what still borrows from this manager: Resources and pages.
    void DetachBorrowers();

    EWideString m_skinFileName;
    // Skin resources and styles let go by a close, kept until destruction.
    EObjArray<ENamedEntry> m_retired;
    // The pages built here, by the address of their manager Reference; an
    // entry counts only while that Reference is linked to this manager.
    std::map<ZvmReference*, ZvmSprite*> m_pages;
};
