// The desktop forms of the layer's services that stand beside the windows.
#pragma once

#include <functional>

typedef struct _GtkDialog GtkDialog;

namespace plat::desktop {

// Installs the desktop's display and dialog services. GTK must be running.
void InstallDesktopServices();

// For tests: called on the GTK thread with each dialog once it is shown, to
// answer it as a user would. Null (the default) leaves dialogs to the user.
void SetDialogTestHook(std::function<void(GtkDialog*)> hook);

}  // namespace plat::desktop
