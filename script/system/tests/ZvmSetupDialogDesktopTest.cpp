/*
 * Runs the real GTK installation dialog once, from the question to the progress display. A hook
 * plays the user while CreateInstallationDialog waits for the answer, then the test sends progress
 * and reads the widgets back on the GTK thread.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/GtkThread.h"
#include "platform/desktop/testing/XServer.h"
#include "script/system/ZvmSetup.h"

namespace {

using namespace plat::desktop;

// GTK thread: the widget of a dialog control, found by its id.
GtkWidget* Control(GtkWidget* w, int id) {
    // Searches depth first, starting with the widget itself, and gives null when no widget has the
    // id. Only the list of children is freed, since the container still owns the widgets.
    if (g_object_get_data(G_OBJECT(w), "pel-dialog-item") == GINT_TO_POINTER(id)) return w;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c && !found; c = c->next) found = Control(GTK_WIDGET(c->data), id);
        g_list_free(children);
    }
    return found;
}

// Carries the dialog from the hook to the test body.
std::atomic<GtkDialog*> g_dialog{nullptr};

TEST(SetupDialogDesktopTest, AFolderTypedAndInstallPressedThenTheBarsShowTheRun) {
    std::string error;
    ASSERT_NE(plat::desktop::testing::UseDesktop(&error), nullptr) << error;
    // The user, as soon as the dialog shows: a folder typed, Install pressed.
    SetDialogTestHook([](GtkDialog* d) {
        g_dialog = d;
        // The folder has to be typed before Install is pressed, because the press ends the
        // question and the text becomes the answer.
        gtk_entry_set_text(GTK_ENTRY(Control(GTK_WIDGET(d), 1000)), "/home/ユーザー/Games");
        gtk_button_clicked(GTK_BUTTON(Control(GTK_WIDGET(d), 1)));
    });
    ZvmSetup setup;
    EWideString destination(u"/opt/old");
    uint32_t options = 0x2;
    ASSERT_EQ(setup.CreateInstallationDialog(&destination, &options, nullptr, nullptr), 0);
    SetDialogTestHook(nullptr);
    EXPECT_EQ(std::string(EString(destination.GetBuffer()).GetBuffer()),
              std::string(EString(u"/home/ユーザー/Games").GetBuffer()));
    EXPECT_EQ(options, 0x2u);

    // The file's progress comes first and the overall progress second, both out of 1000, so 250
    // fills bar 1005 to 0.25 and 750 fills bar 1004 to 0.75.
    setup.SetInstallationDialogProgress(250, 750);
    setup.SetInstallationDialogFileText(u"data.bin");
    GtkDialog* d = g_dialog.load();
    struct Read {
        double overall, file;
        std::string text, title;
        bool editable, cancel;
        std::string family;
    };
    const Read read = CallOnGtk([d] {
        GtkWidget* w = GTK_WIDGET(d);
        PangoContext* context = gtk_widget_get_pango_context(Control(w, 1006));
        return Read{gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(Control(w, 1004))),
                    gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(Control(w, 1005))),
                    gtk_label_get_text(GTK_LABEL(Control(w, 1006))),
                    gtk_window_get_title(GTK_WINDOW(d)),
                    static_cast<bool>(gtk_widget_get_sensitive(Control(w, 1000))),
                    static_cast<bool>(gtk_widget_get_sensitive(Control(w, 2))),
                    pango_font_description_get_family(pango_context_get_font_description(context))};
    });
    EXPECT_DOUBLE_EQ(read.overall, 0.75);
    EXPECT_DOUBLE_EQ(read.file, 0.25);
    EXPECT_EQ(read.text, "data.bin");
    EXPECT_EQ(read.title, "インストール");
    // After Install the folder is locked, while Cancel stays usable during the run.
    EXPECT_FALSE(read.editable);
    EXPECT_TRUE(read.cancel);
    EXPECT_EQ(read.family, "IPAPGothic");
    setup.CloseInstallationDialog();
}

}  // namespace
