#pragma once
// Whether optional progress dialogs are shown: the ProgressUsed setting,
// which the settings store reads once per process.
#include <functional>

#include "platform/win/WinTypes.h"

namespace kestrune {

BOOL IsProgressUsed();

// Replaces where the answer comes from (tests); an empty function restores
// the settings store.
void SetProgressUsedSource(std::function<BOOL()> source);

} // namespace kestrune
