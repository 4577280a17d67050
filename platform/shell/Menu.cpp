/*
 * Keeps a menu's entries in a vector in display order. Each Insert* call makes a default entry at
 * a position through Insert and fills it in. FindCommand walks the entries and any popup menus
 * depth first.
 */
#include "platform/shell/Menu.h"

namespace kestrune::shell {

// The returned reference lasts only until the next insertion, which may move the entries.
MenuEntry& Menu::Insert(UINT pos) {
    if (pos >= entries_.size()) {
        entries_.emplace_back();
        return entries_.back();
    }
    return *entries_.emplace(entries_.begin() + pos);
}

void Menu::InsertSeparator(UINT pos) {
    Insert(pos).type = MenuEntry::Type::Separator;
}

void Menu::InsertItem(UINT pos, UINT id, const std::string& text, UINT flags) {
    MenuEntry& e = Insert(pos);
    e.type = MenuEntry::Type::Command;
    e.id = id;
    e.text = text;
    e.flags = flags;
}

void Menu::InsertSubmenu(UINT pos, UINT id, const std::string& text,
                         std::unique_ptr<Menu> submenu) {
    MenuEntry& e = Insert(pos);
    e.type = MenuEntry::Type::Popup;
    e.id = id;
    e.text = text;
    e.submenu = std::move(submenu);
}

bool Menu::SetItemBitmap(UINT pos, int bitmap) {
    if (pos >= entries_.size())
        return false;
    entries_[pos].bitmap = bitmap;
    return true;
}

const MenuEntry* Menu::FindCommand(UINT id) const {
    for (const MenuEntry& e : entries_) {
        if (e.type == MenuEntry::Type::Command && e.id == id)
            return &e;
        // A popup's own id is never matched; the search goes into its menu and returns the first
        // command found there.
        if (e.type == MenuEntry::Type::Popup && e.submenu)
            if (const MenuEntry* found = e.submenu->FindCommand(id))
                return found;
    }
    return nullptr;
}

} // namespace kestrune::shell
