#pragma once
// A context menu as the file manager builds it and the extensions add to it:
// entries by position, each a command with an identifier, a separator or a
// popup holding a menu of its own.
#include "platform/win/WinTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrune::shell {

constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;

class Menu;

struct MenuEntry {
    enum class Type { Command, Separator, Popup };
    Type type = Type::Command;
    UINT id = 0;
    std::string text;
    UINT flags = MF_ENABLED;
    int bitmap = 0; // resource number of the entry's bitmap, 0 for none
    std::unique_ptr<Menu> submenu;

    bool Enabled() const { return (flags & (MF_GRAYED | MF_DISABLED)) == 0; }
};

class Menu {
public:
    // Inserts before position pos; a position past the end appends.
    void InsertSeparator(UINT pos);
    void InsertItem(UINT pos, UINT id, const std::string& text, UINT flags = MF_ENABLED);
    void InsertSubmenu(UINT pos, UINT id, const std::string& text, std::unique_ptr<Menu> submenu);
    // Sets the bitmap of the entry at pos; false when there is none.
    bool SetItemBitmap(UINT pos, int bitmap);

    std::size_t Count() const { return entries_.size(); }
    const MenuEntry& At(std::size_t pos) const { return entries_.at(pos); }

    // The command entry with this identifier, here or in a popup; null when
    // there is none.
    const MenuEntry* FindCommand(UINT id) const;

private:
    MenuEntry& Insert(UINT pos);
    std::vector<MenuEntry> entries_;
};

} // namespace kestrune::shell
