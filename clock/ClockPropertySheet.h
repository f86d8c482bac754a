// The clock's property sheet: the wallpaper page, the alarm and timer page,
// the character page and the version page, run as one modal sheet on the
// platform's sheet service. Each page works directly on the application's
// settings record and applies its own changes when the user presses OK or
// Apply; Cancel changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/PropertySheet.h"
#include "platform/WindowTypes.h"

class CClockApp;

// Fixed page indexes, the values a page records as the last one shown.
enum : int32_t {
    kClockWallpaperPage = 0,
    kClockAlarmTimerPage = 1,
    kClockCharacterPage = 2,
    kClockVersionPage = 3,
};

// What all four pages share: the procedure the sheet calls, the record of
// the last page shown and the modified mark.
class CClockPropertyPage {
public:
    CClockPropertyPage(CClockApp* app, int32_t index) : m_app(app), m_index(index) {}
    virtual ~CClockPropertyPage() = default;
    CClockPropertyPage(const CClockPropertyPage&) = delete;
    CClockPropertyPage& operator=(const CClockPropertyPage&) = delete;

    // The page's template for the sheet (the page itself as its parameter).
    plat::PropertyPageTemplate GetTemplate();

    virtual bool OnInitDialog();
    // A control's notification; true when the page handled it.
    virtual bool OnCommand(int32_t id, uint32_t code) { return false; }
    virtual bool OnApply();
    virtual bool OnSetActive();

    virtual void LoadFromConfig() {}
    virtual void SaveToConfig() {}
    virtual void UpdateControlStates() {}

    plat::WindowHandle GetSafeHwnd() const { return m_hWnd; }

protected:
    // Marks the page modified (which enables the sheet's Apply) or not.
    void SetModified(bool modified);
    bool IsChecked(int32_t id) const;
    void Check(int32_t id, bool checked);
    void Enable(int32_t id, bool enable);
    std::string GetText(int32_t id) const;
    void SetText(int32_t id, const char* text);

    // The file-open dialog for a sound, into the edit field `editId`.
    void OnBrowseSound(int32_t editId);
    // Plays the sound named in the edit field `editId`.
    void OnPreviewSound(int32_t editId);

    virtual const char* Caption() const = 0;
    virtual const plat::DialogControl* Controls(size_t* count) const = 0;
    virtual int32_t FontPoints() const { return 9; }

    CClockApp* m_app;
    int32_t m_index;
    plat::WindowHandle m_hWnd = nullptr;

private:
    static intptr_t PageProc(plat::WindowHandle page, uint32_t message, plat::WParam wParam,
                             plat::LParam lParam);
};

class CWallPaperPropertyPage : public CClockPropertyPage {
public:
    explicit CWallPaperPropertyPage(CClockApp* app) : CClockPropertyPage(app, kClockWallpaperPage) {}

    bool OnCommand(int32_t id, uint32_t code) override;
    bool OnApply() override;
    void LoadFromConfig() override;
    void SaveToConfig() override;
    void UpdateControlStates() override;

    void OnBrowseFolder();

protected:
    const char* Caption() const override;
    const plat::DialogControl* Controls(size_t* count) const override;
};

class CAlarmTimerPropertyPage : public CClockPropertyPage {
public:
    explicit CAlarmTimerPropertyPage(CClockApp* app)
        : CClockPropertyPage(app, kClockAlarmTimerPage) {}

    bool OnCommand(int32_t id, uint32_t code) override;
    bool OnApply() override;
    void LoadFromConfig() override;
    void SaveToConfig() override;
    void UpdateControlStates() override;

    void OnKillFocusHour();
    void OnKillFocusMinute();

protected:
    const char* Caption() const override;
    const plat::DialogControl* Controls(size_t* count) const override;
};

class CCharacterPropertyPage : public CClockPropertyPage {
public:
    // Radio buttons for the first fifteen characters.
    static constexpr int32_t kButtons = 15;
    static constexpr int32_t kFirstButton = 1026;

    explicit CCharacterPropertyPage(CClockApp* app) : CClockPropertyPage(app, kClockCharacterPage) {}

    bool OnInitDialog() override;
    bool OnCommand(int32_t id, uint32_t code) override;
    bool OnApply() override;
    void LoadFromConfig() override;
    void SaveToConfig() override;

protected:
    const char* Caption() const override;
    const plat::DialogControl* Controls(size_t* count) const override;
};

class CVersionInfoPropertyPage : public CClockPropertyPage {
public:
    // `icon`: the program's icon, shown on the page (the caller keeps it).
    CVersionInfoPropertyPage(CClockApp* app, plat::IconHandle icon);

protected:
    const char* Caption() const override;
    const plat::DialogControl* Controls(size_t* count) const override;
    int32_t FontPoints() const override { return 10; }

private:
    plat::DialogControl m_controls[2];
};

// Runs the sheet modally for `owner` and answers when it has closed. It
// opens at the application's last property page (the last present one when
// that page is missing); the character page is there only when characters
// were loaded.
void ShowClockPropertySheet(CClockApp* app, plat::WindowHandle owner);
