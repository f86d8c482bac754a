// For tests of programs that show property sheets on the desktop: the
// user's steps played on the real widgets of the sheet shown last, and what
// it shows. Each call runs on the GTK thread and may be made from any other.
#pragma once

#include <cstdint>
#include <string>

#include "platform/PropertySheet.h"

namespace plat::desktop {

// Whether a sheet is open, and the page its notebook shows (-1: none).
int32_t DesktopSheetPage();
// Plays one step as a user would (selecting a tab, clicking a control,
// typing into a field, leaving it, OK, Apply, Cancel). False when the sheet
// or the control is not there, or is not shown and usable yet.
bool PlayDesktopSheetStep(const SheetAction& step);
// Saves the dialog as it is drawn now into a PNG file.
bool SaveDesktopSheetPng(const std::string& path);
// The family of the face that a control of the shown page is drawn with,
// as the font system resolved it (empty when there is no such control).
std::string DesktopSheetControlFamily(int32_t control);
// Whether a check box or radio button of the shown page is on (false when
// there is no such button).
bool DesktopSheetButtonChecked(int32_t control);
// A control's horizontal text alignment (an edit field's), 0 left to 1
// right; -1 when there is no such field.
double DesktopSheetFieldAlignment(int32_t control);

}  // namespace plat::desktop
