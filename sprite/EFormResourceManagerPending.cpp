// Creators whose widgets are not built yet: each reports so and builds
// nothing, and the page is built without that control.
#include "sprite/EFormResourceManager.h"

#include "base/text/EDescription.h"

namespace {

ESpriteInterface* NotBuilt(EFormResourceManager* manager, const char* tag) {
    manager->ReportError(tag);  // plain ASCII
    return nullptr;
}

}  // namespace

ESpriteInterface* EFormResourceManager::CreateEditText(ESpriteInterface*, const EDescription*) {
    return NotBuilt(this, "edit_text : not built");
}

ESpriteInterface* EFormResourceManager::CreateListView(ESpriteInterface*, const EDescription*) {
    return NotBuilt(this, "list_view : not built");
}

ESpriteInterface* EFormResourceManager::CreateComboList(ESpriteInterface*, const EDescription*) {
    return NotBuilt(this, "combo_list : not built");
}
