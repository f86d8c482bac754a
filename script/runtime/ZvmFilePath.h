// Joining script file names to a base folder, byte by byte on narrow text.
#pragma once

#include "base/EString.h"

// The drive prefix of a path ("C:" of "C:\data"): empty when a separator
// comes before any colon, or when there is no colon.
EString GetPathDrive(const EString& path);

// `name` joined to `base`: an absolute name ("D:\x", "D:x") as it stands, a
// name from the root keeps only the base's drive, any other goes under the
// base with one separator between. A null or empty name gives the base.
// Nothing else is normalised; a trail byte of a double-byte character is
// compared like any other byte.
EString ResolveFilePath(const EString& base, const char* name);
