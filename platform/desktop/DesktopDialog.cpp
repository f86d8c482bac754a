// Modeless dialogs: a GtkDialog whose controls sit in a GtkFixed at the
// pixels of their dialog units, in the face the alias table gives for the
// dialog's face name. What the user does goes to the dialog's thread as user
// steps; what the program changes comes back to the widgets.
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/DialogForm.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/GtkThread.h"
#include "platform/font/Font.h"

namespace plat::desktop {
namespace {

struct Form;

// The user data of the widget's signal handlers, which hold its raw address. Each one is allocated
// on its own and owned by the form, so the address holds while the vector grows.
struct Control {
    Form* form;
    int32_t id;
    DialogItemKind kind;
    GtkWidget* widget;
};

// One open dialog, from Opened to Closed. It is built and changed only in work handed to the GTK
// thread, so it needs no lock.
struct Form {
    WindowHandle handle = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    std::vector<std::unique_ptr<Control>> controls;  // in the order of the items
    // The click, toggle and edit handlers send nothing while this is above zero. It is a count, so
    // raised sections may overlap; Closed raises it and never lowers it.
    int updating = 0;  // the program, not the user, changes the widgets
    bool offered = false;
    int32_t baseX = 6;
    int32_t baseY = 12;
};

// A Pango font string: the family, a space, then the size. A family "Sans" at 9 points gives "Sans
// 9".
std::string FontOf(const DialogLayout& layout) {
    return FontFamilyFor(layout.faceName.c_str()) + " " + std::to_string(layout.pointSize);
}

// Dialog units to pixels, rounded to the nearest for units of zero or more. Callers pass 4 for
// horizontal measures and 8 for vertical ones: 7 units at base 7 per 4 is (49 + 2) / 4 = 12.
int32_t Scale(int32_t units, int32_t base, int32_t per) {
    return (units * base + per / 2) / per;
}

void OnClicked(GtkButton*, gpointer data) {
    const Control* c = static_cast<Control*>(data);
    if (!c->form->updating) PostDialogUserStep(c->form->handle, {DialogUserStep::kClick, c->id, {}});
}

// GTK emits "toggled" for gtk_toggle_button_set_active as well as for the user's click, so without
// the check Apply would send the program's own change back as a user step.
void OnToggled(GtkToggleButton*, gpointer data) {
    const Control* c = static_cast<Control*>(data);
    if (!c->form->updating) PostDialogUserStep(c->form->handle, {DialogUserStep::kCheck, c->id, {}});
}

// Each change sends the entry's whole text, not the key that was typed, converted from GTK's UTF-8
// to the dialog's Shift-JIS.
void OnEdited(GtkEditable* e, gpointer data) {
    const Control* c = static_cast<Control*>(data);
    if (c->form->updating) return;
    PostDialogUserStep(c->form->handle,
                       {DialogUserStep::kType, c->id, Utf8ToSjis(gtk_entry_get_text(GTK_ENTRY(e)))});
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // The caption's close is the dialog's to handle; it never destroys it.
    PostDialogUserStep(static_cast<Form*>(data)->handle, {DialogUserStep::kClose, 0, {}});
    // TRUE ends the handling here. GTK's default would destroy the window while the form still
    // points to it.
    return TRUE;
}

// Every item gets a widget, whatever its kind, so that controls and items keep the same indices.
// An entry starts empty; its text comes with the first Apply.
GtkWidget* Make(const DialogItem& item) {
    const std::string text = SjisToUtf8(item.text);
    switch (item.kind) {
        case DialogItemKind::kEdit: return gtk_entry_new();
        case DialogItemKind::kPushButton:
        case DialogItemKind::kDefaultButton: return gtk_button_new_with_label(text.c_str());
        case DialogItemKind::kCheckBox: return gtk_check_button_new_with_label(text.c_str());
        case DialogItemKind::kGroupBox: return gtk_frame_new(text.c_str());
        case DialogItemKind::kStatic: {
            GtkWidget* w = gtk_label_new(text.c_str());
            gtk_label_set_xalign(GTK_LABEL(w), 0);
            return w;
        }
        case DialogItemKind::kProgress: return gtk_progress_bar_new();
    }
    return gtk_label_new("");
}

// Brings one widget to the program's state. Setting text or a check mark emits the same signals as
// the user does, hence the raised count from start to end.
void Apply(Form* f, Control* c, const DialogItemState& s) {
    f->updating++;
    const std::string text = SjisToUtf8(s.item.text);
    GtkWidget* w = c->widget;
    switch (c->kind) {
        case DialogItemKind::kEdit:
            // An entry that already holds the text is left alone, so a snapshot that only repeats
            // what the user typed does not disturb the caret.
            if (text != gtk_entry_get_text(GTK_ENTRY(w))) gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
            break;
        case DialogItemKind::kPushButton:
        case DialogItemKind::kDefaultButton: gtk_button_set_label(GTK_BUTTON(w), text.c_str()); break;
        case DialogItemKind::kCheckBox:
            gtk_button_set_label(GTK_BUTTON(w), text.c_str());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), s.checked);
            break;
        case DialogItemKind::kGroupBox: gtk_frame_set_label(GTK_FRAME(w), text.c_str()); break;
        case DialogItemKind::kStatic: gtk_label_set_text(GTK_LABEL(w), text.c_str()); break;
        case DialogItemKind::kProgress: {
            // An empty or reversed range counts as 1, which avoids dividing by zero. With low 10,
            // high 110 and position 60 the fraction is 50 / 100 = 0.5.
            const double span = s.high > s.low ? s.high - s.low : 1;
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w), (s.position - s.low) / span);
            break;
        }
    }
    gtk_widget_set_sensitive(w, s.enabled);
    f->updating--;
}

// Brings the whole window to a snapshot, both at opening and at each change. Contents and position
// are set before the window is shown, so it first appears complete.
void ApplyAll(Form* f, const DialogSnapshot& d) {
    const std::string title = SjisToUtf8(d.title);
    gtk_window_set_title(GTK_WINDOW(f->window), title.c_str());
    gtk_window_move(GTK_WINDOW(f->window), d.rect.left, d.rect.top);
    // Items are matched to controls by index, not by id, so a snapshot must list them in the
    // layout's order. The shorter of the two lists ends the loop.
    for (size_t i = 0; i < d.items.size() && i < f->controls.size(); ++i)
        Apply(f, f->controls[i].get(), d.items[i]);
    if (d.visible && !gtk_widget_get_visible(f->window)) {
        f->updating++;
        gtk_widget_show_all(f->window);
        f->updating--;
        if (!f->offered) {
            // Set once and never cleared: a dialog that is hidden and shown again is not offered a
            // second time.
            f->offered = true;
            OfferDialogToTestHook(f->window);
        }
    } else if (!d.visible && gtk_widget_get_visible(f->window)) {
        gtk_widget_hide(f->window);
    }
}

class DesktopDialogForms : public DialogFormService {
public:
    // Measures the dialog's font on the GTK thread and waits for the result, since the caller
    // needs the numbers at once.
    void BaseUnits(const DialogLayout& layout, int32_t* x, int32_t* y) override {
        const std::string font = FontOf(layout);
        const std::pair<int32_t, int32_t> units = CallOnGtk([font] {
            GtkWidget* probe = gtk_label_new("");
            // A new widget has only a floating reference. Sinking it makes the reference ours, so
            // the unref below frees the probe.
            g_object_ref_sink(probe);
            PangoLayout* text = gtk_widget_create_pango_layout(
                probe, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
            PangoFontDescription* description = pango_font_description_from_string(font.c_str());
            pango_layout_set_font_description(text, description);
            int w = 0, h = 0;
            pango_layout_get_pixel_size(text, &w, &h);
            pango_font_description_free(description);
            g_object_unref(text);
            g_object_unref(probe);
            // The 52 letters' width is halved in two steps to round the average: 364 pixels give
            // 364 / 26 = 14, then (14 + 1) / 2 = 7. The height is that of the one line. A measure
            // of zero falls back to 6 or 12.
            return std::pair<int32_t, int32_t>{w > 0 ? (w / 26 + 1) / 2 : 6, h > 0 ? h : 12};
        });
        *x = units.first;
        *y = units.second;
    }

    // Measures first, then hands over the building of the window. The snapshot, layout and font
    // are captured by copy because the work may run after the caller has returned.
    void Opened(const DialogSnapshot& dialog, const DialogLayout& layout) override {
        int32_t bx = 6, by = 12;
        BaseUnits(layout, &bx, &by);
        const std::string font = FontOf(layout);
        RunOnGtk([this, dialog, layout, font, bx, by] {
            auto f = std::make_unique<Form>();
            f->handle = dialog.dialog;
            f->baseX = bx;
            f->baseY = by;
            f->window = gtk_dialog_new();
            gtk_window_set_resizable(GTK_WINDOW(f->window), FALSE);
            GtkCssProvider* provider = gtk_css_provider_new();
            PangoFontDescription* d = pango_font_description_from_string(font.c_str());
            // The description is parsed only to get the family without the size, which CSS takes
            // as a property of its own.
            const std::string rule = std::string("* { font-family: \"") +
                                     pango_font_description_get_family(d) + "\"; font-size: " +
                                     std::to_string(layout.pointSize) + "pt; }";
            pango_font_description_free(d);
            gtk_css_provider_load_from_data(provider, rule.c_str(), -1, nullptr);
            f->fixed = gtk_fixed_new();
            gtk_widget_set_size_request(f->fixed, Scale(layout.width, bx, 4),
                                        Scale(layout.height, by, 8));
            gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(f->window))),
                               f->fixed, TRUE, TRUE, 0);
            for (const DialogItem& item : layout.items) {
                GtkWidget* w = Make(item);
                // A provider added to a style context serves that widget's context only, so each
                // control is given it separately.
                gtk_style_context_add_provider(gtk_widget_get_style_context(w),
                                               GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
                auto c = std::make_unique<Control>(Control{f.get(), item.id, item.kind, w});
                g_object_set_data(G_OBJECT(w), "pel-dialog-item", GINT_TO_POINTER(item.id));
                switch (item.kind) {
                    case DialogItemKind::kPushButton:
                    case DialogItemKind::kDefaultButton:
                        g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), c.get());
                        break;
                    case DialogItemKind::kCheckBox:
                        g_signal_connect(w, "toggled", G_CALLBACK(OnToggled), c.get());
                        break;
                    case DialogItemKind::kEdit:
                        // Enter presses the default button.
                        gtk_entry_set_activates_default(GTK_ENTRY(w), TRUE);
                        g_signal_connect(w, "changed", G_CALLBACK(OnEdited), c.get());
                        break;
                    default: break;
                }
                gtk_widget_set_size_request(w, Scale(item.units.Width(), bx, 4),
                                            Scale(item.units.Height(), by, 8));
                // Moving the pointer does not move the Control, so the address given to the
                // signals above stays good.
                f->controls.push_back(std::move(c));
            }
            // Frames first, so that they lie behind what they group.
            for (int pass = 0; pass < 2; ++pass) {
                for (size_t i = 0; i < layout.items.size(); ++i) {
                    const DialogItem& item = layout.items[i];
                    // Pass 0 takes the group boxes and pass 1 all the rest. Only the order of
                    // placing differs; the controls vector stays in item order, as ApplyAll needs.
                    if ((item.kind == DialogItemKind::kGroupBox) != (pass == 0)) continue;
                    gtk_fixed_put(GTK_FIXED(f->fixed), f->controls[i]->widget,
                                  Scale(item.units.left, bx, 4), Scale(item.units.top, by, 8));
                }
            }
            // The style contexts keep their own references, so the provider lives as long as a
            // widget uses it.
            g_object_unref(provider);
            for (const std::unique_ptr<Control>& c : f->controls) {
                if (c->kind == DialogItemKind::kDefaultButton) {
                    // GTK accepts only a widget that can be default as the window's default, so
                    // this comes first. With several default buttons the last one wins.
                    gtk_widget_set_can_default(c->widget, TRUE);
                    gtk_window_set_default(GTK_WINDOW(f->window), c->widget);
                }
            }
            g_signal_connect(f->window, "delete-event", G_CALLBACK(OnDelete), f.get());
            // Shows the contents but not the window itself, which waits for ApplyAll to find the
            // snapshot visible.
            gtk_widget_show_all(f->fixed);
            ApplyAll(f.get(), dialog);
            forms_[dialog.dialog] = std::move(f);
        });
    }

    // A change for a dialog that has no form, such as one already closed, is ignored.
    void Changed(const DialogSnapshot& dialog) override {
        RunOnGtk([this, dialog] {
            auto it = forms_.find(dialog.dialog);
            if (it != forms_.end()) ApplyAll(it->second.get(), dialog);
        });
    }

    void Closed(const DialogSnapshot& dialog) override {
        RunOnGtk([this, dialog] {
            auto it = forms_.find(dialog.dialog);
            if (it == forms_.end()) return;
            it->second->updating++;  // what the widgets do as they go is no one's step
            // The window goes before the form: its handlers hold raw pointers to the form and its
            // controls, which must outlive the widgets.
            gtk_widget_destroy(it->second->window);
            forms_.erase(it);
        });
    }

    // Reads the map without a lock, so it must be called on the GTK thread. Null for a dialog that
    // has no form.
    GtkWidget* WidgetOf(WindowHandle dialog) const {
        auto it = forms_.find(dialog);
        return it == forms_.end() ? nullptr : it->second->window;
    }

private:
    std::map<WindowHandle, std::unique_ptr<Form>> forms_;  // GTK thread
};

// Null until InstallDesktopDialogs has run, which DialogFormWidgetOf answers with null.
DesktopDialogForms* g_forms = nullptr;

}  // namespace

GtkWidget* DialogFormWidgetOf(WindowHandle dialog) {
    return g_forms ? g_forms->WidgetOf(dialog) : nullptr;
}

// Makes one service per process, and a second call installs the same one again. It is never
// deleted, so work still queued for the GTK thread can rely on the pointer it captured.
void InstallDesktopDialogs() {
    static DesktopDialogForms* forms = new DesktopDialogForms;
    g_forms = forms;
    SetDialogFormService(forms);
}

}  // namespace plat::desktop
