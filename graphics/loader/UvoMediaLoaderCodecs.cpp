#include "graphics/loader/UvoMediaLoader.h"

void uvoStartupGdiplus() {}
void uvoShutdownGdiplus() {}
bool uvoIsGdiplusAvailable() { return false; }
int32_t UvoMediaLoader::LoadByGdiplus(const char*, uint32_t, uint32_t) { return 1; }
int32_t UvoMediaLoader::LoadByGdiplusFromFile(AxoFileObject*, uint32_t, uint32_t) { return 1; }
int32_t UvoMediaLoader::SaveByGdiplus(AxoFileObject*, const char16_t*) { return 1; }
int32_t UvoMediaLoader::ReadCodecFrames(void*, uint32_t, uint32_t) { return 1; }
