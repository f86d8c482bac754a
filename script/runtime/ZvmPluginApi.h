/* The C interface of plug-ins: the entry point a plug-in exports, the tables
 * of script objects, of the execution context, of files and of hashes.
 * Text is UTF-16 (char16_t); every entry takes its table's address first.
 * An object table's owner, and the context table's context, stand two
 * pointer-sized words before the table; a hash table's owner one word. */
#ifndef ZVM_PLUGIN_API_H
#define ZVM_PLUGIN_API_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 0 is success; anything else is the address of a message text. */
typedef intptr_t ZVM_RESULT;

typedef struct ZVM_OBJECT ZVM_OBJECT; /* an object's table, as a handle */
typedef struct ZVM_CONTEXT_TABLE* ZVM_CONTEXT; /* the context table, as a handle */
typedef struct ZVM_FILE_OBJECT_INTERFACE ZVM_FILE_OBJECT_INTERFACE;

/* The 32 entries of an object's table (entry 0 and 21-31 are zero). */
typedef struct ZVM_OBJECT_TABLE {
    void* reserved0;
    void (*Delete)(ZVM_OBJECT* self);
    void* (*GetInterface)(ZVM_OBJECT* self, const char16_t* name);
    const char16_t* (*GetTypeName)(ZVM_OBJECT* self);
    ZVM_OBJECT* (*CastToType)(ZVM_OBJECT* self, const char16_t* name);
    ZVM_OBJECT* (*Duplicate)(ZVM_OBJECT* self);
    ZVM_RESULT (*Move)(ZVM_OBJECT* self, ZVM_CONTEXT context, ZVM_OBJECT* source);
    ZVM_RESULT (*UnaryOperate)(ZVM_OBJECT* self, ZVM_CONTEXT context, int32_t code);
    ZVM_RESULT (*Operate)(ZVM_OBJECT* self, ZVM_CONTEXT context, int32_t code, ZVM_OBJECT* operand);
    ZVM_RESULT (*Compare)(ZVM_OBJECT* self, ZVM_CONTEXT context, int32_t* truth, int32_t code,
                          ZVM_OBJECT* operand);
    ZVM_RESULT (*GetElementIndex)(ZVM_OBJECT* self, int32_t* index, ZVM_OBJECT* key);
    ZVM_OBJECT* (*GetElementAt)(ZVM_OBJECT* self, int32_t index);
    ZVM_OBJECT* (*SetElementAt)(ZVM_OBJECT* self, int32_t index, ZVM_OBJECT* value);
    ZVM_RESULT (*GetMemberFunctionIndex)(ZVM_OBJECT* self, ZVM_CONTEXT context, int32_t* index,
                                         const char16_t* name);
    ZVM_RESULT (*CallMemberFunction)(ZVM_OBJECT* self, ZVM_CONTEXT context, int32_t index,
                                     ZVM_OBJECT** arguments, int32_t count);
    void (*LinkElements)(ZVM_OBJECT* self);
    void (*ReleaseReferences)(ZVM_OBJECT* self, ZVM_CONTEXT context);
    ZVM_RESULT (*CommitAllReference)(ZVM_OBJECT* self, ZVM_CONTEXT context);
    ZVM_RESULT (*Save)(ZVM_OBJECT* self, ZVM_FILE_OBJECT_INTERFACE* file, ZVM_CONTEXT context);
    ZVM_RESULT (*Load)(ZVM_OBJECT* self, ZVM_FILE_OBJECT_INTERFACE* file, ZVM_CONTEXT context);
    ZVM_RESULT (*DumpObject)(ZVM_OBJECT* self, ZVM_FILE_OBJECT_INTERFACE* file, int32_t level,
                             ZVM_CONTEXT context);
    void* reserved21[11];
} ZVM_OBJECT_TABLE;

/* A file: 8 entries, the file object, whether the block owns it. */
struct ZVM_FILE_OBJECT_INTERFACE {
    void (*Release)(ZVM_FILE_OBJECT_INTERFACE* self);
    uint32_t (*Read)(ZVM_FILE_OBJECT_INTERFACE* self, void* buffer, uint32_t bytes);
    uint32_t (*Write)(ZVM_FILE_OBJECT_INTERFACE* self, const void* buffer, uint32_t bytes);
    uint32_t (*GetLength)(ZVM_FILE_OBJECT_INTERFACE* self);
    uint32_t (*Seek)(ZVM_FILE_OBJECT_INTERFACE* self, int32_t offset, uint32_t origin);
    uint32_t (*GetPosition)(ZVM_FILE_OBJECT_INTERFACE* self);
    ZVM_RESULT (*SetEndOfFile)(ZVM_FILE_OBJECT_INTERFACE* self);
    intptr_t (*GetHandle)(ZVM_FILE_OBJECT_INTERFACE* self);
    void* file;
    uint8_t owned;
};

/* The context's table (its context stands two words before it). */
typedef struct ZVM_CONTEXT_TABLE {
    int32_t (*GetState)(ZVM_CONTEXT self);
    int32_t (*SetState)(ZVM_CONTEXT self, int32_t state);
    uint32_t (*GetInstructionPointer)(ZVM_CONTEXT self);
    void (*SetInstructionPointer)(ZVM_CONTEXT self, uint32_t address);
    int32_t (*LockMutex)(ZVM_CONTEXT self, uint32_t milliseconds);
    ZVM_RESULT (*UnlockMutex)(ZVM_CONTEXT self);
    int32_t (*Lock)(ZVM_CONTEXT self, uint32_t milliseconds);
    ZVM_RESULT (*Unlock)(ZVM_CONTEXT self);
    ZVM_RESULT (*CallFunction)(ZVM_CONTEXT self, uint32_t address, ZVM_OBJECT** arguments,
                               int32_t count);
    ZVM_RESULT (*PushObject)(ZVM_CONTEXT self, ZVM_OBJECT* object);
    ZVM_OBJECT* (*PopObject)(ZVM_CONTEXT self);
    ZVM_FILE_OBJECT_INTERFACE* (*OpenFile)(ZVM_CONTEXT self, const char16_t* name, uint32_t mode);
    ZVM_RESULT (*SaveContext)(ZVM_CONTEXT self, ZVM_FILE_OBJECT_INTERFACE* file);
    ZVM_RESULT (*LoadContext)(ZVM_CONTEXT self, ZVM_FILE_OBJECT_INTERFACE* file);
    ZVM_RESULT (*SaveObject)(ZVM_CONTEXT self, ZVM_FILE_OBJECT_INTERFACE* file, ZVM_OBJECT* object);
    ZVM_RESULT (*LoadObject)(ZVM_CONTEXT self, ZVM_FILE_OBJECT_INTERFACE* file, ZVM_OBJECT** object);
    ZVM_OBJECT* (*CreateObjectByName)(ZVM_CONTEXT self, int32_t kind, const char16_t* typeName,
                                      int32_t* constructor);
    ZVM_OBJECT* (*GetStack)(ZVM_CONTEXT self);
    ZVM_OBJECT* (*GetGlobal)(ZVM_CONTEXT self);
    ZVM_OBJECT* (*GetStatic)(ZVM_CONTEXT self);
    ZVM_OBJECT* (*CreateReference)(ZVM_CONTEXT self, ZVM_OBJECT* target);
    ZVM_OBJECT* (*CreateInteger)(ZVM_CONTEXT self, int32_t value);
    ZVM_OBJECT* (*CreateReal)(ZVM_CONTEXT self, double value);
    ZVM_OBJECT* (*CreateString)(ZVM_CONTEXT self, const char16_t* text);
    ZVM_OBJECT* (*CreateNativeObject)(ZVM_CONTEXT self);
    void* (*OpenSound)(ZVM_CONTEXT self);
    void* (*OpenDisplay)(ZVM_CONTEXT self);
    void* (*GetGlobalHeap)(ZVM_CONTEXT self);
} ZVM_CONTEXT_TABLE;

/* "ZVM_HASH_INTERFACE" of a hash or structure (its owner one word before). */
typedef struct ZVM_HASH_INTERFACE {
    uint32_t (*GetCount)(struct ZVM_HASH_INTERFACE* self);
    ZVM_OBJECT* (*GetElement)(struct ZVM_HASH_INTERFACE* self, const char16_t* name);
    ZVM_OBJECT* (*GetElementName)(struct ZVM_HASH_INTERFACE* self, uint32_t index);
    void (*RemoveElement)(struct ZVM_HASH_INTERFACE* self, const char16_t* name);
    void (*RemoveAll)(struct ZVM_HASH_INTERFACE* self);
    void (*SetDefaultElement)(struct ZVM_HASH_INTERFACE* self, ZVM_OBJECT* value);
} ZVM_HASH_INTERFACE;

/* The tables of the value types, each answered by the object's GetInterface
   and each with its owner one word before it. */

/* "ZVM_REFERENCE_INTERFACE": what a reference denotes, and setting it. */
typedef struct ZVM_REFERENCE_INTERFACE {
    ZVM_OBJECT* (*GetObject)(struct ZVM_REFERENCE_INTERFACE* self);
    void (*SetReference)(struct ZVM_REFERENCE_INTERFACE* self, ZVM_OBJECT* object, ZVM_CONTEXT context);
} ZVM_REFERENCE_INTERFACE;

/* "ZVM_INTEGER_INTERFACE": values are stored by the integer's width rule. */
typedef struct ZVM_INTEGER_INTERFACE {
    int32_t (*GetInteger)(struct ZVM_INTEGER_INTERFACE* self);
    void (*SetInteger)(struct ZVM_INTEGER_INTERFACE* self, int32_t value);
    int64_t (*GetLongInteger)(struct ZVM_INTEGER_INTERFACE* self);
    void (*SetLongInteger)(struct ZVM_INTEGER_INTERFACE* self, int64_t value);
} ZVM_INTEGER_INTERFACE;

/* "ZVM_REAL_INTERFACE". */
typedef struct ZVM_REAL_INTERFACE {
    double (*GetReal)(struct ZVM_REAL_INTERFACE* self);
    void (*SetReal)(struct ZVM_REAL_INTERFACE* self, double value);
} ZVM_REAL_INTERFACE;

/* "ZVM_STRING_INTERFACE": the text, and a buffer a plug-in writes into.
   ReleaseBuffer with a negative length ends the text at its first zero. */
typedef struct ZVM_STRING_INTERFACE {
    const char16_t* (*GetBuffer)(struct ZVM_STRING_INTERFACE* self);
    char16_t* (*LockBuffer)(struct ZVM_STRING_INTERFACE* self, int32_t length);
    ZVM_OBJECT* (*ReleaseBuffer)(struct ZVM_STRING_INTERFACE* self, int32_t length);
} ZVM_STRING_INTERFACE;

/* "ZVM_ARRAY_INTERFACE": an inserted object belongs to the array; a
   detached one to the caller. */
typedef struct ZVM_ARRAY_INTERFACE {
    uint32_t (*GetLength)(struct ZVM_ARRAY_INTERFACE* self);
    int32_t (*IsEmpty)(struct ZVM_ARRAY_INTERFACE* self, int32_t index);
    void (*Swap)(struct ZVM_ARRAY_INTERFACE* self, int32_t i, int32_t j);
    void (*Insert)(struct ZVM_ARRAY_INTERFACE* self, int32_t index, ZVM_OBJECT* object);
    void (*Remove)(struct ZVM_ARRAY_INTERFACE* self, int32_t index, int32_t count);
    ZVM_OBJECT* (*Detach)(struct ZVM_ARRAY_INTERFACE* self, int32_t index);
} ZVM_ARRAY_INTERFACE;

/* What "ZVM_PLUGIN_ENTRYPOINT" answers: entry 0 is never called. */
typedef struct ZVM_PLUGIN_DESCRIPTOR {
    void* reserved0;
    void (*Initialize)(ZVM_CONTEXT context);
    void (*Terminate)(ZVM_CONTEXT context);
    ZVM_OBJECT* (*CreateExtendedObject)(ZVM_CONTEXT context, const char16_t* className);
} ZVM_PLUGIN_DESCRIPTOR;

#ifdef __cplusplus
}
#endif

#endif
