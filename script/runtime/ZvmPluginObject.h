// Script objects seen through C tables, and objects a plug-in implements.
#pragma once

#include "base/file/AxoFileObject.h"
#include "script/runtime/ZvmObject.h"
#include "script/runtime/ZvmPluginApi.h"

class ZvmContext;

// The handle of an object's table (made on demand), null for null.
ZVM_OBJECT* zvmObjectHandle(ZvmObject* object);
// The object a handle stands for, null for null or a destroyed owner.
ZvmObject* zvmHandleObject(ZVM_OBJECT* handle);
ZVM_OBJECT_TABLE* zvmObjectTable(ZVM_OBJECT* handle);
// The context behind a context table handle, and back.
ZvmContext* zvmHandleContext(ZVM_CONTEXT handle);
ZVM_CONTEXT zvmContextHandle(ZvmContext* context);
// Fills every new object table with the runtime's forwarding entries.
void zvmInstallObjectTable();

// A file interface block over a runtime file; with `owned`, Release deletes
// the file. Allocated with the C allocator.
ZVM_FILE_OBJECT_INTERFACE* zvmCreateFileInterface(AxoFileObject* file, bool owned);
// The same entries over a block the caller provides.
void zvmInitFileInterface(ZVM_FILE_OBJECT_INTERFACE* block, AxoFileObject* file, bool owned);

// An object whose operations call the table a plug-in fills; a C++
// exception from an entry becomes the operation's failure message.
class ZvmPluginObject : public ZvmObject {
public:
    ZvmPluginObject();
    ~ZvmPluginObject() override;

    ZVM_OBJECT* GetHandle() { return &GetInterfaceBlock()->table; }
    ZVM_OBJECT_TABLE* GetTable() { return zvmObjectTable(GetHandle()); }

    const WChar* GetTypeName() const override;
    ZvmObject* CastToType(const WChar* name) override;
    ZvmObject* Duplicate() override;
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code, ZvmObject* operand) override;
    AxoError GetElementIndex(int32_t* index, ZvmObject* key) override;
    ZvmObject* GetElementAt(int32_t index) override;
    ZvmObject* SetElementAt(int32_t index, ZvmObject* object) override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index, const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index, ZvmArguments* arguments) override;
    void LinkElements() override;
    void ReleaseReferences(ZvmContext* context) override;
    AxoError RestoreReferences(ZvmContext* context) override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;
};

// The runtime's file operations over a plug-in's file interface (not owned).
class ZvmPluginFile : public AxoFileObject {
    AXO_DECLARE_CLASS(ZvmPluginFile, AxoFileObject)

public:
    explicit ZvmPluginFile(ZVM_FILE_OBJECT_INTERFACE* file);

    AxoFileObject* Duplicate() override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    uint32_t GetLength() override;
    uint32_t Seek(int32_t offset, uint32_t origin) override;
    uint32_t GetPosition() override;
    AxoError SetEndOfFile() override;

private:
    ZVM_FILE_OBJECT_INTERFACE* m_file;
};
