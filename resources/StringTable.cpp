/*
 * Keeps each program's strings in its own constant table sorted by id. LoadResString picks a table
 * by module, and Find looks the id up with a binary search. An id that is not in the table gives
 * an empty string.
 */
#include "resources/StringTable.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace kestrune {

namespace {

// An id paired with text held in static storage.
struct Entry {
    unsigned id;
    std::string_view text;
};

// Each table sorted by id.
constexpr Entry kKestrune[] = {
    {129, "Kestrune"},
    {130, "Kestrune Vardemi"},
    {131, "Kestrune - Updating ..."},
    {132, "Kestrune - Synchronizing ..."},
    {133, "Kestrune - Synchronizing Drive ..."},
    {134, "Kestrune - Synchronizing Drive Before Exit ..."},
    {135, "Kestrune Vardemi - No Phone Connected"},
    {136, "Kestrune Drive"},
    {137, "Insufficient Memory on mobile side to complete the requested operation"},
    {138, "There is an existing Kestrune Drive (###).\n\nDo you want to use this drive "
          "furthermore, please press Yes.\n\nPlease press No to create a new drive (@@@)."},
    {139, "Part 1 of 2: Creating your Kestrune Drive image"},
    {140, "Part 2 of 2: Formatting your Kestrune Drive image"},
    {141, "Kestrune Drive will be generated..."},
    {142, "Formatting your Kestrune Drive image"},
    {143, "Setup - Kestrune Vardemi"},
    {144, "Kestrune Critical Error"},
    {145, "A critical error has occured and Kestrune will be terminated. We will fix this as "
          "soon as possible.\nPlease send the generated dump report '%s' to the Kestrune "
          "support team.\n\nThank you very much, your Kestrune Team"},
};

// The mail feed's table, where 101 and 102 mean something different from the other tables.
constexpr Entry kMailFeed[] = {
    {100, "kestrunempipe"},
    {101, "A critical error has occured and Kestrune Mail Feed will be terminated. We will fix "
          "this as soon as possible.\nPlease send the generated dump report '%s' to the "
          "Kestrune support team.\n\nThank you very much, your Kestrune Team"},
    {102, "Kestrune Mail Feed Critical Error"},
};

// The shell extensions' table, which shares only 129 with kestrune's table.
constexpr Entry kShellExtensions[] = {
    {101, "Mobile Access Error"},  {102, "Mobile Memory Full"}, {103, "Cancelled By User"},
    {104, "General Access Error"}, {129, "Kestrune"},
};

// lower_bound needs the ids in ascending order. It returns the first entry whose id is at least
// the requested id, and the equality check rejects a near miss. For example, 103 in kMailFeed
// reaches the end, so the result is empty.
template <std::size_t N> std::string Find(const Entry (&table)[N], unsigned id) {
    const auto it = std::lower_bound(std::begin(table), std::end(table), id,
                                     [](const Entry& e, unsigned v) { return e.id < v; });
    return it != std::end(table) && it->id == id ? std::string(it->text) : std::string();
}

} // namespace

std::string LoadResString(unsigned id) {
    // Without a module the lookup goes to kestrune's table.
    return LoadResString(StringModule::Kestrune, id);
}

std::string LoadResString(StringModule module, unsigned id) {
    switch (module) {
    case StringModule::Kestrune:
        return Find(kKestrune, id);
    case StringModule::MailFeed:
        return Find(kMailFeed, id);
    case StringModule::ShellExtensions:
        return Find(kShellExtensions, id);
    }
    // A module value that no case handles gives an empty string.
    return {};
}

} // namespace kestrune
