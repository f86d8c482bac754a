// The Setup members of the installation dialog.
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"
#include "script/system/ZvmSetup.h"

namespace {

// No dialog can be shown yet: every dialog member answers 1.
AxoError NoDialog(ZvmContext* context) {
    auto* result = static_cast<ZvmInteger*>(context->AllocateObject(kZvmTypeInteger));
    if (result) {
        result->SetMask(kZvmMaskAll);
        result->SetValue(1);
    }
    return context->PushObject(result);
}

}  // namespace

AxoError ZvmSetup::OnCreateInstallationDialog(ZvmContext* context, ZvmArguments*) { return NoDialog(context); }
AxoError ZvmSetup::OnCloseInstallationDialog(ZvmContext* context, ZvmArguments*) { return NoDialog(context); }
AxoError ZvmSetup::OnIsInstallationDialogCanceled(ZvmContext* context, ZvmArguments*) { return NoDialog(context); }
AxoError ZvmSetup::OnSetInstallationDialogFileText(ZvmContext* context, ZvmArguments*) { return NoDialog(context); }
AxoError ZvmSetup::OnSetInstallationDialogProgress(ZvmContext* context, ZvmArguments*) { return NoDialog(context); }
AxoError ZvmSetup::OnInstallationMessageBox(ZvmContext* context, ZvmArguments*) { return NoDialog(context); }
