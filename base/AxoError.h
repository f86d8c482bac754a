// Results of engine operations.
//
// An AxoError is pointer-sized: 0 is success, small values are general codes,
// and any value of 0x10000 or more is the address of a static message text in
// the system code page, which names the failure in Japanese.
#pragma once

#include <cstdint>

#include "platform/CodePage.h"

typedef intptr_t AxoError;

constexpr AxoError kAxoErrorNotSupported = -1;
constexpr AxoError kAxoSuccess = 0;
constexpr AxoError kAxoErrorGeneral = 1;
constexpr AxoError kAxoErrorAborted = 2;
constexpr AxoError kAxoErrorInvalidParam = 3;
constexpr AxoError kAxoErrorTimeout = 4;
constexpr AxoError kAxoErrorPending = 5;
constexpr AxoError kAxoErrorContinuing = 6;

// True for a value that carries a message text.
inline bool AxoErrorIsText(AxoError e) { return e >= 0x10000; }

// The error value that carries a message text.
inline AxoError AxoErrorFromText(const char* text) { return reinterpret_cast<AxoError>(text); }

// A message text as an error value, from a UTF-8 literal in the source:
// the text is converted to the system code page once and keeps its address.
#define AXO_ERROR_TEXT(utf8Literal) (::AxoErrorFromText(PLAT_SJIS(utf8Literal)))

// The text of an error value, in the system code page; never null.
const char* AxoErrorText(AxoError error);

// Diagnostic output for the developer. It has no effect.
void AxoTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
