#pragma once
// The user's language as a Windows language id (LANGID: primary language in
// the low ten bits, sub-language above), taken from the locale settings.
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune {

constexpr LANGID MakeLangId(WORD primary, WORD sub) {
    return static_cast<LANGID>((sub << 10) | primary);
}

// The language id of a locale name such as "de_CH.UTF-8" or "fr"; a
// language without a known country gets its default sub-language, an
// unknown language, "C" and "POSIX" give English (United States) 0x0409.
LANGID LangIdFromLocaleName(const std::string& locale);

// From LC_ALL, else LC_MESSAGES, else LANG.
LANGID GetUserDefaultLangID();

} // namespace kestrune
