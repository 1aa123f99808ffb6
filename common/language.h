#pragma once
// Language lines (LANG.QVL) and pipe-code macro expansion.

#include <cstdint>
#include <string_view>

#include "common/bounded_string.h"

constexpr int kLanguageLineCapacity = 120;
constexpr int kExpansionCapacity = 200;

// Line n (from 1) of LANG.QVL, expanded. LANG.QVL is read from its start on
// every call (unchecked steps). A missing LANG.QVL ends with errorlevel 2.
BoundedString LangLine(int16_t n);
// As LangLine without the errorlevel exit: false, `*line` untouched, when
// LANG.QVL is missing.
bool LangLineIfThere(int16_t n, BoundedString* line);

// "^" becomes CR LF; pipe codes become their values; the result is cut at 200.
BoundedString ExpandMacros(std::string_view text);

// Only for tests: no macro expansion under way (one a program's end cut short).
void ResetLanguageForTest();
