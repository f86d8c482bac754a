/* A small plug-in for the runtime's tests. */
#include <unistd.h>

static void* g_entries[4];

int TestPluginProcess(void) {
    /* Refers to libc's getpid, so that the plug-in depends on it. */
    return (int)getpid();
}

int TestPluginTwice(int x) { return 2 * x; }

void** ZVM_PLUGIN_ENTRYPOINT(void) { return g_entries; }
