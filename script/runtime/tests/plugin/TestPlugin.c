/* A small plug-in for the runtime's tests. */
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "script/runtime/ZvmPluginApi.h"

int TestPluginInitialized = 0;
int TestPluginTerminated = 0;

static void Initialize(ZVM_CONTEXT context) {
    (void)context;
    ++TestPluginInitialized;
}

static void Terminate(ZVM_CONTEXT context) {
    (void)context;
    ++TestPluginTerminated;
}

static const char16_t* GadgetName(ZVM_OBJECT* self) {
    (void)self;
    return u"Gadget";
}

static ZVM_OBJECT* CreateExtendedObject(ZVM_CONTEXT context, const char16_t* name) {
    static const char16_t gadget[] = u"Gadget";
    size_t i = 0;
    while (name[i] && name[i] == gadget[i]) ++i;
    if (name[i] != 0 || gadget[i] != 0) return NULL;
    ZVM_OBJECT* object = (*context).CreateNativeObject(context);
    ZVM_OBJECT_TABLE* table = (ZVM_OBJECT_TABLE*)object;
    table->GetTypeName = GadgetName;
    return object;
}

static ZVM_PLUGIN_DESCRIPTOR g_descriptor = {NULL, Initialize, Terminate, CreateExtendedObject};

int TestPluginProcess(void) {
    /* Refers to libc's getpid, so that the plug-in depends on it. */
    return (int)getpid();
}

int TestPluginTwice(int x) { return 2 * x; }

/* Adds to an Integer passed by Reference and rewrites a String. */
int TestPluginAddInto(long long* total, int amount, double scale, char* text) {
    *total += amount;
    size_t n = strlen(text);
    text[n] = '!';
    text[n + 1] = 0;
    return (int)(scale * 10);
}

void* ZVM_PLUGIN_ENTRYPOINT(void) { return &g_descriptor; }
