// Property sheets: a GtkNotebook of pages in a GtkDialog with OK, Cancel
// and Apply. Controls are placed by dialog units of the dialog's font; what
// the user does with them goes to the sheet's loop as actions, and what the
// program changes comes back to them.
#include <gtk/gtk.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/PropertySheet.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/DesktopSheet.h"
#include "platform/desktop/GtkThread.h"
#include "platform/font/Font.h"

namespace plat::desktop {
namespace {

struct Sheet;

// The widget pointers here are borrowed: the page's GtkFixed owns its controls and the dialog owns
// the GtkFixed, so they are valid until Close destroys the dialog. Only `font` is a reference held
// here, and ~Sheet drops it; a Page is copied into the vector while that is still null.
struct Page {
    GtkWidget* fixed = nullptr;
    bool built = false;
    // By control id. If two controls of a page share an id, the later one takes the entry and the
    // earlier can no longer be reached for updates.
    std::map<int32_t, GtkWidget*> controls;
    GtkCssProvider* font = nullptr;  // the page's face, when it has one
};

// Used on the GTK thread only. Signal handlers and the idle hold its raw address, so it must not
// move and must outlive its widgets.
struct Sheet {
    GtkWidget* dialog = nullptr;
    GtkWidget* notebook = nullptr;
    GtkWidget* apply = nullptr;
    std::vector<Page> pages;
    int32_t active = -1;
    // A count, so that raises can nest. While it is above zero the control and tab handlers send
    // nothing; OnResponse does not look at it.
    int updating = 0;  // the program, not the user, changes the widgets
    // The starting values stay in force when MeasureBaseUnits gets no size from the font.
    int baseX = 8;     // dialog base units, pixels
    int baseY = 16;
    // What the user did while no loop was waiting, oldest first. NextAction empties this before it
    // leaves a link in `waiting`, so order is kept.
    std::deque<ModalReply> actions;
    ModalAnswer::Link waiting;  // the sheet's loop waits for the next action
    guint backToActive = 0;  // the idle that shows the active page again
    ~Sheet() {
        for (Page& p : pages) {
            if (p.font) g_object_unref(p.font);
        }
    }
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
    // The link is taken out before it is used, so one request gets one answer; a second action
    // arriving before the next NextAction goes to the queue.
    ModalAnswer::Link waiting = std::move(s->waiting);
    s->waiting = {};
    if (!waiting || !waiting.Give(r)) s->actions.push_back(std::move(r));
}

// Builds an action without text; OnEdited adds the text itself.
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

// Serves check boxes and radio buttons. When the user goes from radio A to radio B, GTK signals
// both: A is now off and is dropped, B is sent as the click. A check box is sent both when it goes
// on and when it goes off.
void OnToggled(GtkToggleButton* b, gpointer data) {
    const Source* c = static_cast<Source*>(data);
    if (c->sheet->updating) return;
    // A radio button that goes off is the other half of one going on.
    if (c->kind == ControlKind::kRadioButton && !gtk_toggle_button_get_active(b)) return;
    Push(c->sheet, Action(kSheetClick, c->page, c->id));
}

gboolean OnLeft(GtkWidget*, GdkEvent*, gpointer data) {
    const Source* c = static_cast<Source*>(data);
    if (!c->sheet->updating) Push(c->sheet, Action(kSheetLeave, c->page, c->id));
    // FALSE lets the entry's own focus handling run after this; TRUE would stop it.
    return FALSE;
}

// Runs for each change of the text, not just when the field is left. The action carries the whole
// text as UTF-8, as GTK holds it.
void OnEdited(GtkEditable* e, gpointer data) {
    const Source* c = static_cast<Source*>(data);
    if (c->sheet->updating) return;
    ModalReply r = Action(kSheetSetText, c->page, c->id);
    r.text = gtk_entry_get_text(GTK_ENTRY(e));
    Push(c->sheet, std::move(r));
}

// Dialog units to pixels, rounded to nearest for values that are not negative. Widths use `per` 4
// and heights `per` 8: 50 units across at base 7 give (350 + 2) / 4 = 88, and 14 units down at
// base 16 give (224 + 4) / 8 = 28.
int Scale(int units, int base, int per) {
    return (units * base + per / 2) / per;
}

// Brings a widget in line with the program's view of it. The setters below emit the same signals
// as a user's input, so `updating` stays raised until the end. The widget must be of the kind
// `v.kind` names, as the casts rely on it.
void Apply(Sheet* s, GtkWidget* w, const ControlView& v) {
    s->updating++;
    const std::string text = SjisToUtf8(v.text);
    switch (v.kind) {
        case ControlKind::kStatic:
            gtk_label_set_text(GTK_LABEL(w), text.c_str());
            break;
        case ControlKind::kEdit:
            // Text that is already there is not set again, which leaves the cursor and selection
            // alone when the program hands back what the user has typed.
            if (text != gtk_entry_get_text(GTK_ENTRY(w))) gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
            break;
        case ControlKind::kPushButton:
            gtk_button_set_label(GTK_BUTTON(w), text.c_str());
            break;
        case ControlKind::kCheckBox:
            gtk_button_set_label(GTK_BUTTON(w), text.c_str());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), v.checked);
            break;
        case ControlKind::kRadioButton:
            gtk_button_set_label(GTK_BUTTON(w), text.c_str());
            if (v.checked) {
                // GTK turns the group's other buttons off by itself, the hidden one included.
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), TRUE);
            } else if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w))) {
                // A group keeps one button on: its hidden one stands for none.
                if (auto* none = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "pel-none")))
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(none), TRUE);
            }
            break;
        case ControlKind::kGroupBox:
            // Null removes the label altogether, where an empty string would leave an empty one in
            // the frame.
            gtk_frame_set_label(GTK_FRAME(w), text.empty() ? nullptr : text.c_str());
            break;
        case ControlKind::kIcon:
            // The pixbuf is a new reference that this case must release; without an icon the image
            // is cleared instead.
            if (GdkPixbuf* p = IconPixbuf(v.icon)) {
                // A large icon is drawn at the size of its control.
                int width = 0, height = 0;
                // This is the size Build asked for, already in pixels, so the size request has to
                // be made before Apply runs.
                gtk_widget_get_size_request(w, &width, &height);
                if (width > 0 && height > 0 &&
                    (gdk_pixbuf_get_width(p) > width || gdk_pixbuf_get_height(p) > height)) {
                    // The result is a square that fits the control: a 48 by 48 icon in a 32 by 40
                    // control becomes 32 by 32. Smaller icons are never enlarged.
                    const int side = std::min(width, height);
                    if (GdkPixbuf* scaled =
                            gdk_pixbuf_scale_simple(p, side, side, GDK_INTERP_BILINEAR)) {
                        // The full-size pixbuf goes as the scaled one takes its place, so the
                        // single unref below fits both cases. If scaling fails, the original is
                        // shown.
                        g_object_unref(p);
                        p = scaled;
                    }
                }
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

// GTK thread: the provider on the widget and everything inside it.
void AddProvider(GtkWidget* w, GtkCssProvider* provider) {
    // A provider added to a style context works for that widget alone, not for its children, hence
    // the walk down the tree. Widgets added later are not reached.
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(w)) {
        // Forall also visits the internal children of a container, which foreach would leave out.
        gtk_container_forall(
            GTK_CONTAINER(w),
            [](GtkWidget* child, gpointer p) { AddProvider(child, static_cast<GtkCssProvider*>(p)); },
            provider);
    }
}

// The CSS of a face: its family as the font alias table resolves it.
GtkCssProvider* FontProvider(const PageFont& font) {
    // Null means the page has no font of its own, and callers then add no provider.
    if (font.face.empty() || font.points <= 0) return nullptr;
    std::string family;
    for (char c : ResolveFontFamily(font.face.c_str())) {
        // The name goes between double quotes in the CSS; these characters could end the string
        // early or break it, so they are left out.
        if (c != '"' && c != '\\' && c != '\n') family += c;
    }
    const std::string css = "* { font-family: \"" + family + "\"; font-size: " +
                            std::to_string(font.points) + "pt; }";
    // The reference goes to the caller, which keeps it in Page::font until ~Sheet.
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    return provider;
}

// Creates a page's widgets, once, at its first showing. The order of `controls` matters:
// successive radio buttons form a group until one has `groupStart` or another kind of control
// comes between. Radio, radio, static, radio thus makes two groups.
void Build(Sheet* s, int32_t index, const std::vector<ControlView>& controls) {
    Page& page = s->pages[index];
    GSList* group = nullptr;
    GtkWidget* none = nullptr;  // the hidden button of the group
    for (const ControlView& v : controls) {
        GtkWidget* w = nullptr;
        if (v.groupStart || v.kind != ControlKind::kRadioButton) {
            group = nullptr;
            // Drops only the local reference; the radio buttons of the finished group still hold
            // theirs.
            if (none) g_object_unref(none);
            none = nullptr;
        }
        switch (v.kind) {
            case ControlKind::kStatic:
                w = gtk_label_new("");
                gtk_label_set_xalign(GTK_LABEL(w), 0);
                gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
                break;
            case ControlKind::kEdit:
                w = gtk_entry_new();
                // Lowers the entry's own minimum width, which could otherwise exceed the size
                // requested below.
                gtk_entry_set_width_chars(GTK_ENTRY(w), 1);  // the template sizes it
                if (v.style & kControlRightAligned) gtk_entry_set_alignment(GTK_ENTRY(w), 1);
                break;
            case ControlKind::kPushButton: w = gtk_button_new_with_label(""); break;
            case ControlKind::kCheckBox: w = gtk_check_button_new_with_label(""); break;
            case ControlKind::kRadioButton:
                if (!group) {
                    // Never shown, it is on while no button of the group is.
                    none = gtk_radio_button_new(nullptr);
                    // The hidden button is put in no container, so its floating reference is made
                    // a real one here and released when the group ends.
                    g_object_ref_sink(none);
                    group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(none));
                }
                w = gtk_radio_button_new_with_label(group, "");
                // Joining changes the head of GTK's group list, so the list is read again for the
                // next button.
                group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(w));
                // Each button keeps the hidden one alive for as long as it lives itself, since
                // Apply needs it to switch the group to none.
                g_object_set_data_full(G_OBJECT(w), "pel-none", g_object_ref(none), g_object_unref);
                break;
            case ControlKind::kIcon: w = gtk_image_new(); break;
            case ControlKind::kGroupBox: w = gtk_frame_new(nullptr); break;
        }
        auto* source = new Source{s, index, v.id, v.kind};
        // The Source belongs to the widget and is deleted with it, so the handlers' data lasts as
        // long as they can be called.
        g_object_set_data_full(G_OBJECT(w), "pel-control", source,
                               [](gpointer d) { delete static_cast<Source*>(d); });
        g_object_set_data(G_OBJECT(w), "pel-control-id", GINT_TO_POINTER(v.id));
        if (v.kind == ControlKind::kPushButton) {
            g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), source);
        } else if (v.kind == ControlKind::kCheckBox || v.kind == ControlKind::kRadioButton) {
            g_signal_connect(w, "toggled", G_CALLBACK(OnToggled), source);
        } else if (v.kind == ControlKind::kEdit) {
            g_signal_connect(w, "changed", G_CALLBACK(OnEdited), source);
            g_signal_connect(w, "focus-out-event", G_CALLBACK(OnLeft), source);
        }
        gtk_widget_set_size_request(w, Scale(v.rect.Width(), s->baseX, 4),
                                    Scale(v.rect.Height(), s->baseY, 8));
        gtk_fixed_put(GTK_FIXED(page.fixed), w, Scale(v.rect.left, s->baseX, 4),
                      Scale(v.rect.top, s->baseY, 8));
        page.controls[v.id] = w;
        // Comes after the handlers are connected, yet the first values are not sent as actions
        // because Apply raises `updating`.
        Apply(s, w, v);
    }
    if (none) g_object_unref(none);
    // Has to follow the loop, as AddProvider reaches only widgets that are already inside the
    // page.
    if (page.font) AddProvider(page.fixed, page.font);
    page.built = true;
}

// The average character width and the height of the dialog's font.
void MeasureBaseUnits(Sheet* s) {
    // The text is the 52 letters, and the sum below is its width over 52, rounded: 390 pixels give
    // 390 / 26 = 15, then 16 / 2 = 8. Controls already placed are not moved when the units change.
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
    // The source ends with this call, so its id is cleared first; Close would otherwise try to
    // remove a source that is gone.
    s->backToActive = 0;
    // If ShowPage has meanwhile accepted the new page, `active` equals the current tab and nothing
    // is moved. Before the first ShowPage there is no page to go back to.
    if (s->active >= 0 && gtk_notebook_get_current_page(GTK_NOTEBOOK(s->notebook)) != s->active) {
        s->updating++;
        gtk_notebook_set_current_page(GTK_NOTEBOOK(s->notebook), s->active);
        s->updating--;
    }
    return G_SOURCE_REMOVE;
}

// The signal comes before GTK has changed the tab, so the way back has to wait for an idle. With
// page 0 active, a click on tab 2 sends page 2, the idle returns to tab 0, and ShowPage(2) then
// makes the change. Several switches share one idle.
void OnSwitchPage(GtkNotebook*, GtkWidget*, guint page, gpointer data) {
    Sheet* s = static_cast<Sheet*>(data);
    if (s->updating) return;
    Push(s, Action(kSheetSelectPage, static_cast<int32_t>(page)));
    // The program decides whether the page may change; until it shows the
    // new one the tab stays on the page it has.
    if (!s->backToActive) s->backToActive = g_idle_add(BackToActive, s);
}

// Only reports the button; the dialog stays open until the program calls Close.
void OnResponse(GtkDialog*, int response, gpointer data) {
    Sheet* s = static_cast<Sheet*>(data);
    switch (response) {
        case GTK_RESPONSE_OK: Push(s, Action(kSheetOk)); break;
        case GTK_RESPONSE_APPLY: Push(s, Action(kSheetApply)); break;
        // Covers Cancel as well as the response GTK gives when the window is closed or Escape is
        // pressed.
        default: Push(s, Action(kSheetCancel)); break;
    }
}

// The service's calls carry no sheet, so after Open they act on the newest one; a sheet beneath
// gets none until that is closed. Each call copies or links its arguments and hands the work to
// the GTK thread.
class DesktopSheets : public SheetService {
public:
    void Open(WindowHandle, const std::string& caption,
              const std::vector<std::string>& pageCaptions) override {
        std::string title = SjisToUtf8(caption);
        std::vector<std::string> tabs;
        for (const std::string& c : pageCaptions) tabs.push_back(SjisToUtf8(c));
        RunOnGtk([this, title, tabs] {
            // On the heap, so that the address given to the handlers stays good when `sheets_`
            // grows.
            auto s = std::make_unique<Sheet>();
            s->dialog = gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, "_OK",
                                                    GTK_RESPONSE_OK, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Apply",
                                                    GTK_RESPONSE_APPLY, nullptr);
            s->apply = gtk_dialog_get_widget_for_response(GTK_DIALOG(s->dialog),
                                                          GTK_RESPONSE_APPLY);
            // Apply starts grey and waits for ApplyEnabled.
            gtk_widget_set_sensitive(s->apply, FALSE);
            MeasureBaseUnits(s.get());
            s->notebook = gtk_notebook_new();
            for (const std::string& tab : tabs) {
                Page p;
                p.fixed = gtk_fixed_new();
                gtk_container_set_border_width(GTK_CONTAINER(p.fixed), 6);
                // Pages start empty; ShowPage fills each one when it is first wanted.
                gtk_notebook_append_page(GTK_NOTEBOOK(s->notebook), p.fixed,
                                         gtk_label_new(tab.c_str()));
                s->pages.push_back(p);
            }
            gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(s->dialog))),
                               s->notebook, TRUE, TRUE, 0);
            // Connected after the pages are added, so the tab GTK selects while filling the
            // notebook is not taken for the user's choice.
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
            // The sheet joins the stack after the test hook has returned; during the hook Top()
            // still gives the sheet beneath, or null.
            sheets_.push_back(std::move(s));
        });
    }

    // Fonts and pages are matched by index, and a surplus on either side is ignored. Call this
    // before the first ShowPage: Build uses the page's provider and the base units as they are at
    // that moment.
    void PageFonts(const std::vector<PageFont>& fonts) override {
        RunOnGtk([this, fonts] {
            Sheet* s = Top();
            if (!s) return;
            for (size_t i = 0; i < fonts.size() && i < s->pages.size(); i++) {
                s->pages[i].font = FontProvider(fonts[i]);
            }
            // The sheet itself (tabs, buttons, dialog units) in the first page's face.
            if (!s->pages.empty() && s->pages[0].font) {
                // The units are measured again after the provider is added, since they depend on
                // the dialog's font.
                AddProvider(s->dialog, s->pages[0].font);
                MeasureBaseUnits(s);
            }
        });
    }

    // The first call for a page builds it; later ones update the widgets it has and skip ids it
    // does not know. An index out of range does nothing.
    void ShowPage(int32_t page, const std::vector<ControlView>& controls) override {
        RunOnGtk([this, page, controls] {
            Sheet* s = Top();
            if (!s || page < 0 || page >= static_cast<int32_t>(s->pages.size())) return;
            if (!s->pages[page].built) {
                Build(s, page, controls);
                gtk_widget_show_all(s->pages[page].fixed);
                for (const ControlView& v : controls) {
                    // The show_all above also reveals controls that Apply had hidden, so these are
                    // hidden again.
                    if (!v.visible) gtk_widget_hide(s->pages[page].controls[v.id]);
                }
            } else {
                for (const ControlView& v : controls) {
                    auto it = s->pages[page].controls.find(v.id);
                    if (it != s->pages[page].controls.end()) Apply(s, it->second, v);
                }
            }
            // Set before the tab moves, so that a pending BackToActive settles on this page. The
            // raised `updating` keeps OnSwitchPage from sending the move as an action.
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
            // A page not yet built has no controls, so the change is dropped here; the page takes
            // its state from the views given to its first ShowPage.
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
                // Without a sheet no action could ever come, so the loop is answered with Cancel
                // instead of being left waiting.
                answer.Give(Action(kSheetCancel));
            } else if (!s->actions.empty()) {
                // Removed only once it has been taken; if the loop has gone, the action stays
                // first in the queue.
                if (answer.Give(s->actions.front())) s->actions.pop_front();
            } else {
                s->waiting = answer;
            }
        });
    }

    // The order matters. The idle holds the Sheet's address and must go first; the widgets'
    // handlers still read the Sheet while the dialog is destroyed; only then is the Sheet freed,
    // along with its font providers.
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

    // GTK thread.
    Sheet* Top() { return sheets_.empty() ? nullptr : sheets_.back().get(); }

private:
    std::vector<std::unique_ptr<Sheet>> sheets_;  // GTK thread; a sheet may open another
};

DesktopSheets& Sheets() {
    // As it is not destroyed at exit, work still queued for the GTK thread finds it valid.
    static DesktopSheets* sheets = new DesktopSheets;  // never freed
    return *sheets;
}

// GTK thread: the control of the page shown, when it is shown and usable.
GtkWidget* ShownControl(Sheet* s, int32_t id) {
    if (!s || s->active < 0) return nullptr;
    auto it = s->pages[s->active].controls.find(id);
    if (it == s->pages[s->active].controls.end()) return nullptr;
    GtkWidget* w = it->second;
    // Mapped and sensitive both depend on the parents too, so a control in a hidden or disabled
    // container gives null.
    return gtk_widget_get_mapped(w) && gtk_widget_is_sensitive(w) ? w : nullptr;
}

}  // namespace

void InstallDesktopSheets() {
    SetSheetService(&Sheets());
}

// Gives the tab the notebook has now, which can differ from `active` for a moment after a click.
// It is -1 with no sheet on screen.
int32_t DesktopSheetPage() {
    return CallOnGtk([] {
        Sheet* s = Sheets().Top();
        if (!s || !gtk_widget_get_mapped(s->dialog)) return -1;
        return static_cast<int32_t>(gtk_notebook_get_current_page(GTK_NOTEBOOK(s->notebook)));
    });
}

// Plays one step as a user would. `updating` is not raised, so the widgets' signals run the usual
// handlers and reach the loop as actions. False means a user could not have done it.
bool PlayDesktopSheetStep(const SheetAction& step) {
    return CallOnGtk([step] {
        Sheet* s = Sheets().Top();
        if (!s || !gtk_widget_get_mapped(s->dialog)) return false;
        switch (step.action) {
            case kSheetSelectPage:
                if (step.page < 0 || step.page >= static_cast<int32_t>(s->pages.size())) return false;
                // The program still decides: unless it answers with ShowPage, BackToActive undoes
                // the move.
                gtk_notebook_set_current_page(GTK_NOTEBOOK(s->notebook), step.page);
                return true;
            case kSheetClick: {
                GtkWidget* w = step.page == s->active ? ShownControl(s, step.control) : nullptr;
                // Check boxes and radio buttons are GtkButtons as well, so this admits all three
                // clickable kinds.
                if (!w || !GTK_IS_BUTTON(w)) return false;
                gtk_button_clicked(GTK_BUTTON(w));
                return true;
            }
            case kSheetSetText: {
                GtkWidget* w = step.page == s->active ? ShownControl(s, step.control) : nullptr;
                if (!w || !GTK_IS_ENTRY(w)) return false;
                gtk_widget_grab_focus(w);
                // The step's text goes to GTK unconverted and so has to be UTF-8, unlike the
                // Shift-JIS text of a ControlView.
                gtk_entry_set_text(GTK_ENTRY(w), step.text.c_str());
                return true;
            }
            case kSheetLeave: {
                GtkWidget* w = step.page == s->active ? ShownControl(s, step.control) : nullptr;
                if (!w || !GTK_IS_ENTRY(w)) return false;
                // A made-up focus-out event runs OnLeft without another widget having to take the
                // focus.
                GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
                // gdk_event_free releases the event's window, so the event needs a reference of
                // its own.
                e->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
                e->focus_change.in = FALSE;
                gtk_widget_send_focus_change(w, e);
                gdk_event_free(e);
                return true;
            }
            case kSheetOk: gtk_dialog_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_OK); return true;
            case kSheetApply:
                // gtk_dialog_response works even when the button is grey, so the state is checked
                // here.
                if (!gtk_widget_is_sensitive(s->apply)) return false;
                gtk_dialog_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_APPLY);
                return true;
            case kSheetCancel:
                gtk_dialog_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_CANCEL);
                return true;
            default:
                return false;
        }
    });
}

bool SaveDesktopSheetPng(const std::string& path) {
    return CallOnGtk([path] {
        Sheet* s = Sheets().Top();
        if (!s || !gtk_widget_get_mapped(s->dialog)) return false;
        GtkAllocation a;
        gtk_widget_get_allocation(s->dialog, &a);
        // The dialog is drawn into an image of its own size rather than copied from the screen, so
        // windows lying over it do not show.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, a.width, a.height);
        cairo_t* cr = cairo_create(surface);
        gtk_widget_draw(s->dialog, cr);
        cairo_destroy(cr);
        // A surface that could not be created or drawn reports its error here too, so this one
        // check covers the earlier steps.
        const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        return ok;
    });
}

std::string DesktopSheetControlFamily(int32_t control) {
    return CallOnGtk([control]() -> std::string {
        Sheet* s = Sheets().Top();
        if (!s || s->active < 0) return {};
        auto it = s->pages[s->active].controls.find(control);
        if (it == s->pages[s->active].controls.end()) return {};
        GtkWidget* w = it->second;
        // Buttons and frames show their text in a child label, so the label's font is the one to
        // ask for.
        if (GTK_IS_BIN(w) && gtk_bin_get_child(GTK_BIN(w))) w = gtk_bin_get_child(GTK_BIN(w));
        PangoContext* context = gtk_widget_get_pango_context(w);
        // Loading the font gives the family Pango really uses, which may be a substitute for the
        // one the CSS names.
        PangoFont* font = pango_context_load_font(context, pango_context_get_font_description(context));
        if (!font) return {};
        PangoFontDescription* d = pango_font_describe(font);
        // The name belongs to the description, so it is copied before that is freed.
        std::string family = pango_font_description_get_family(d) ? pango_font_description_get_family(d) : "";
        pango_font_description_free(d);
        g_object_unref(font);
        return family;
    });
}

bool DesktopSheetButtonChecked(int32_t control) {
    return CallOnGtk([control] {
        Sheet* s = Sheets().Top();
        if (!s || s->active < 0) return false;
        auto it = s->pages[s->active].controls.find(control);
        // The hidden button of a group is not among the controls: with no radio button chosen,
        // every visible one gives false.
        return it != s->pages[s->active].controls.end() && GTK_IS_TOGGLE_BUTTON(it->second) &&
               gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(it->second));
    });
}

// 0 is left and 1 is right, as Build sets for kControlRightAligned; -1 lies outside that range and
// means there is no such edit field on the active page.
double DesktopSheetFieldAlignment(int32_t control) {
    return CallOnGtk([control]() -> double {
        Sheet* s = Sheets().Top();
        if (!s || s->active < 0) return -1;
        auto it = s->pages[s->active].controls.find(control);
        if (it == s->pages[s->active].controls.end() || !GTK_IS_ENTRY(it->second)) return -1;
        return gtk_entry_get_alignment(GTK_ENTRY(it->second));
    });
}

}  // namespace plat::desktop
