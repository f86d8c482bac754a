// Property sheets: a GtkNotebook of pages in a GtkDialog with OK, Cancel
// and Apply. Controls are placed by dialog units of the dialog's font; what
// the user does with them goes to the sheet's loop as actions, and what the
// program changes comes back to them.
#include <gtk/gtk.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/PropertySheet.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/GtkThread.h"

namespace plat::desktop {
namespace {

struct Sheet;

struct Page {
    GtkWidget* fixed = nullptr;
    bool built = false;
    std::map<int32_t, GtkWidget*> controls;
};

struct Sheet {
    GtkWidget* dialog = nullptr;
    GtkWidget* notebook = nullptr;
    GtkWidget* apply = nullptr;
    std::vector<Page> pages;
    int32_t active = -1;
    int updating = 0;  // the program, not the user, changes the widgets
    int baseX = 8;     // dialog base units, pixels
    int baseY = 16;
    std::deque<ModalReply> actions;
    ModalAnswer::Link waiting;  // the sheet's loop waits for the next action
    guint backToActive = 0;  // the idle that shows the active page again
};

// The control a signal came from.
struct Source {
    Sheet* sheet;
    int32_t page;
    int32_t id;
    ControlKind kind;
};

// An action for the sheet's loop. A loop that a quit message ended no
// longer waits: the action stays with the sheet, which is closing.
void Push(Sheet* s, ModalReply r) {
    ModalAnswer::Link waiting = std::move(s->waiting);
    s->waiting = {};
    if (!waiting || !waiting.Give(r)) s->actions.push_back(std::move(r));
}

ModalReply Action(int64_t value, int32_t page = 0, int32_t control = 0) {
    ModalReply r;
    r.value = value;
    r.page = page;
    r.control = control;
    return r;
}

void OnClicked(GtkButton*, gpointer data) {
    const Source* c = static_cast<Source*>(data);
    if (!c->sheet->updating) Push(c->sheet, Action(kSheetClick, c->page, c->id));
}

void OnToggled(GtkToggleButton* b, gpointer data) {
    const Source* c = static_cast<Source*>(data);
    if (c->sheet->updating) return;
    // A radio button that goes off is the other half of one going on.
    if (c->kind == ControlKind::kRadioButton && !gtk_toggle_button_get_active(b)) return;
    Push(c->sheet, Action(kSheetClick, c->page, c->id));
}

void OnEdited(GtkEditable* e, gpointer data) {
    const Source* c = static_cast<Source*>(data);
    if (c->sheet->updating) return;
    ModalReply r = Action(kSheetSetText, c->page, c->id);
    r.text = gtk_entry_get_text(GTK_ENTRY(e));
    Push(c->sheet, std::move(r));
}

int Scale(int units, int base, int per) {
    return (units * base + per / 2) / per;
}

void Apply(Sheet* s, GtkWidget* w, const ControlView& v) {
    s->updating++;
    const std::string text = SjisToUtf8(v.text);
    switch (v.kind) {
        case ControlKind::kStatic:
            gtk_label_set_text(GTK_LABEL(w), text.c_str());
            break;
        case ControlKind::kEdit:
            if (text != gtk_entry_get_text(GTK_ENTRY(w))) gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
            break;
        case ControlKind::kPushButton:
            gtk_button_set_label(GTK_BUTTON(w), text.c_str());
            break;
        case ControlKind::kCheckBox:
        case ControlKind::kRadioButton:
            gtk_button_set_label(GTK_BUTTON(w), text.c_str());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), v.checked);
            break;
        case ControlKind::kIcon:
            if (GdkPixbuf* p = IconPixbuf(v.icon)) {
                gtk_image_set_from_pixbuf(GTK_IMAGE(w), p);
                g_object_unref(p);
            } else {
                gtk_image_clear(GTK_IMAGE(w));
            }
            break;
    }
    gtk_widget_set_sensitive(w, v.enabled);
    gtk_widget_set_visible(w, v.visible);
    s->updating--;
}

void Build(Sheet* s, int32_t index, const std::vector<ControlView>& controls) {
    Page& page = s->pages[index];
    GSList* group = nullptr;
    for (const ControlView& v : controls) {
        GtkWidget* w = nullptr;
        if (v.groupStart || v.kind != ControlKind::kRadioButton) group = nullptr;
        switch (v.kind) {
            case ControlKind::kStatic:
                w = gtk_label_new("");
                gtk_label_set_xalign(GTK_LABEL(w), 0);
                gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
                break;
            case ControlKind::kEdit: w = gtk_entry_new(); break;
            case ControlKind::kPushButton: w = gtk_button_new_with_label(""); break;
            case ControlKind::kCheckBox: w = gtk_check_button_new_with_label(""); break;
            case ControlKind::kRadioButton:
                w = gtk_radio_button_new_with_label(group, "");
                group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(w));
                break;
            case ControlKind::kIcon: w = gtk_image_new(); break;
        }
        auto* source = new Source{s, index, v.id, v.kind};
        g_object_set_data_full(G_OBJECT(w), "pel-control", source,
                               [](gpointer d) { delete static_cast<Source*>(d); });
        g_object_set_data(G_OBJECT(w), "pel-control-id", GINT_TO_POINTER(v.id));
        if (v.kind == ControlKind::kPushButton) {
            g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), source);
        } else if (v.kind == ControlKind::kCheckBox || v.kind == ControlKind::kRadioButton) {
            g_signal_connect(w, "toggled", G_CALLBACK(OnToggled), source);
        } else if (v.kind == ControlKind::kEdit) {
            g_signal_connect(w, "changed", G_CALLBACK(OnEdited), source);
        }
        gtk_widget_set_size_request(w, Scale(v.rect.Width(), s->baseX, 4),
                                    Scale(v.rect.Height(), s->baseY, 8));
        gtk_fixed_put(GTK_FIXED(page.fixed), w, Scale(v.rect.left, s->baseX, 4),
                      Scale(v.rect.top, s->baseY, 8));
        page.controls[v.id] = w;
        Apply(s, w, v);
    }
    page.built = true;
}

// The average character width and the height of the dialog's font.
void MeasureBaseUnits(Sheet* s) {
    PangoLayout* layout = gtk_widget_create_pango_layout(
        s->dialog, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    if (w > 0) s->baseX = (w / 26 + 1) / 2;
    if (h > 0) s->baseY = h;
}

gboolean BackToActive(gpointer data) {
    Sheet* s = static_cast<Sheet*>(data);
    s->backToActive = 0;
    if (s->active >= 0 && gtk_notebook_get_current_page(GTK_NOTEBOOK(s->notebook)) != s->active) {
        s->updating++;
        gtk_notebook_set_current_page(GTK_NOTEBOOK(s->notebook), s->active);
        s->updating--;
    }
    return G_SOURCE_REMOVE;
}

void OnSwitchPage(GtkNotebook*, GtkWidget*, guint page, gpointer data) {
    Sheet* s = static_cast<Sheet*>(data);
    if (s->updating) return;
    Push(s, Action(kSheetSelectPage, static_cast<int32_t>(page)));
    // The program decides whether the page may change; until it shows the
    // new one the tab stays on the page it has.
    if (!s->backToActive) s->backToActive = g_idle_add(BackToActive, s);
}

void OnResponse(GtkDialog*, int response, gpointer data) {
    Sheet* s = static_cast<Sheet*>(data);
    switch (response) {
        case GTK_RESPONSE_OK: Push(s, Action(kSheetOk)); break;
        case GTK_RESPONSE_APPLY: Push(s, Action(kSheetApply)); break;
        default: Push(s, Action(kSheetCancel)); break;
    }
}

class DesktopSheets : public SheetService {
public:
    void Open(WindowHandle, const std::string& caption,
              const std::vector<std::string>& pageCaptions) override {
        std::string title = SjisToUtf8(caption);
        std::vector<std::string> tabs;
        for (const std::string& c : pageCaptions) tabs.push_back(SjisToUtf8(c));
        RunOnGtk([this, title, tabs] {
            auto s = std::make_unique<Sheet>();
            s->dialog = gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, "_OK",
                                                    GTK_RESPONSE_OK, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Apply",
                                                    GTK_RESPONSE_APPLY, nullptr);
            s->apply = gtk_dialog_get_widget_for_response(GTK_DIALOG(s->dialog),
                                                          GTK_RESPONSE_APPLY);
            gtk_widget_set_sensitive(s->apply, FALSE);
            MeasureBaseUnits(s.get());
            s->notebook = gtk_notebook_new();
            for (const std::string& tab : tabs) {
                Page p;
                p.fixed = gtk_fixed_new();
                gtk_container_set_border_width(GTK_CONTAINER(p.fixed), 6);
                gtk_notebook_append_page(GTK_NOTEBOOK(s->notebook), p.fixed,
                                         gtk_label_new(tab.c_str()));
                s->pages.push_back(p);
            }
            gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(s->dialog))),
                               s->notebook, TRUE, TRUE, 0);
            g_signal_connect(s->notebook, "switch-page", G_CALLBACK(OnSwitchPage), s.get());
            g_signal_connect(s->dialog, "response", G_CALLBACK(OnResponse), s.get());
            // Closed by the desktop: as Cancel, and the sheet's loop ends it.
            g_signal_connect(s->dialog, "delete-event",
                             G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }),
                             nullptr);
            s->updating++;
            gtk_widget_show_all(s->dialog);
            s->updating--;
            OfferDialogToTestHook(s->dialog);
            sheets_.push_back(std::move(s));
        });
    }

    void ShowPage(int32_t page, const std::vector<ControlView>& controls) override {
        RunOnGtk([this, page, controls] {
            Sheet* s = Top();
            if (!s || page < 0 || page >= static_cast<int32_t>(s->pages.size())) return;
            if (!s->pages[page].built) {
                Build(s, page, controls);
                gtk_widget_show_all(s->pages[page].fixed);
                for (const ControlView& v : controls) {
                    if (!v.visible) gtk_widget_hide(s->pages[page].controls[v.id]);
                }
            } else {
                for (const ControlView& v : controls) {
                    auto it = s->pages[page].controls.find(v.id);
                    if (it != s->pages[page].controls.end()) Apply(s, it->second, v);
                }
            }
            s->active = page;
            s->updating++;
            gtk_notebook_set_current_page(GTK_NOTEBOOK(s->notebook), page);
            s->updating--;
        });
    }

    void ControlChanged(int32_t page, const ControlView& control) override {
        RunOnGtk([this, page, control] {
            Sheet* s = Top();
            if (!s || page < 0 || page >= static_cast<int32_t>(s->pages.size())) return;
            auto it = s->pages[page].controls.find(control.id);
            if (it != s->pages[page].controls.end()) Apply(s, it->second, control);
        });
    }

    void ApplyEnabled(bool enabled) override {
        RunOnGtk([this, enabled] {
            if (Sheet* s = Top()) gtk_widget_set_sensitive(s->apply, enabled);
        });
    }

    void NextAction(ModalAnswer* slot) override {
        // The loop may be gone by the time this runs: only the link is kept.
        RunOnGtk([this, answer = slot->Linked()] {
            Sheet* s = Top();
            if (!s) {
                answer.Give(Action(kSheetCancel));
            } else if (!s->actions.empty()) {
                if (answer.Give(s->actions.front())) s->actions.pop_front();
            } else {
                s->waiting = answer;
            }
        });
    }

    void Close() override {
        RunOnGtk([this] {
            if (sheets_.empty()) return;
            Sheet* s = sheets_.back().get();
            if (s->backToActive) g_source_remove(s->backToActive);
            s->updating++;  // what the widgets do as they go is no one's action
            gtk_widget_destroy(s->dialog);
            sheets_.pop_back();
        });
    }

private:
    Sheet* Top() { return sheets_.empty() ? nullptr : sheets_.back().get(); }

    std::vector<std::unique_ptr<Sheet>> sheets_;  // GTK thread; a sheet may open another
};

}  // namespace

void InstallDesktopSheets() {
    static DesktopSheets* sheets = new DesktopSheets;
    SetSheetService(sheets);
}

}  // namespace plat::desktop
