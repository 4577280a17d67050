/*
 * Keeps the items of a property list in one vector, where an item's Id is its position, and
 * reports changes through callbacks. Add files each new item under the most recent category added.
 * Set* calls change an item of any kind and fire only OnModelChanged. User* calls first check the
 * item's kind and enabled state, then fire OnModelChanged followed by OnChanged. Items are never
 * removed, so an Id stays valid for the list's life.
 */
#include "platform/shell/PropertyList.h"

#include "platform/win/Utf.h"

namespace kestrune::shell {

std::string PropertyItem::Shown() const {
    switch (kind) {
    case PropertyKind::Boolean:
        // Any nonzero number reads as true, so SetNumber(id, 5) on a Boolean shows "True".
        return number ? "True" : "False";
    case PropertyKind::List:
        // An index that SetNumber left outside the options shows as empty rather than failing.
        return number >= 0 && static_cast<std::size_t>(number) < options.size() ? options[number]
                                                                                : std::string();
    case PropertyKind::Number:
        return std::to_string(number);
    case PropertyKind::Masked:
        // One '*' for each unit Utf16Length counts in the text, so the length shows but not the
        // characters.
        return std::string(Utf16Length(text), '*');
    case PropertyKind::Date:
        // A date shows as its raw count of seconds; Text, Folder, Display and Category fall
        // through to text, which stays empty for a category.
        return std::to_string(time);
    default:
        return text;
    }
}

PropertyList::Id PropertyList::Add(PropertyItem item) {
    // A category becomes the current group, and every item added after it, until the next
    // category, takes that name; items added before any category have an empty group.
    if (item.kind == PropertyKind::Category) {
        category_ = item.name;
    } else {
        item.category = category_;
    }
    items_.push_back(std::move(item));
    Changed();
    return static_cast<Id>(items_.size() - 1);
}

namespace {
PropertyItem NewItem(PropertyKind kind, const std::string& name) {
    PropertyItem item;
    item.kind = kind;
    item.name = name;
    return item;
}
} // namespace

PropertyList::Id PropertyList::AddCategory(const std::string& name) {
    return Add(NewItem(PropertyKind::Category, name));
}

PropertyList::Id PropertyList::AddBoolean(const std::string& name, bool value) {
    PropertyItem item = NewItem(PropertyKind::Boolean, name);
    item.number = value ? 1 : 0;
    item.options = {"False", "True"};
    return Add(std::move(item));
}

PropertyList::Id PropertyList::AddText(const std::string& name, const std::string& text,
                                       bool masked) {
    PropertyItem item = NewItem(masked ? PropertyKind::Masked : PropertyKind::Text, name);
    item.text = text;
    return Add(std::move(item));
}

PropertyList::Id PropertyList::AddNumber(const std::string& name, std::int32_t value) {
    PropertyItem item = NewItem(PropertyKind::Number, name);
    item.number = value;
    return Add(std::move(item));
}

PropertyList::Id PropertyList::AddList(const std::string& name, std::vector<std::string> options,
                                       int index) {
    PropertyItem item = NewItem(PropertyKind::List, name);
    item.options = std::move(options);
    // An index outside the options selects 0; with no options the item still holds 0 and shows
    // empty.
    item.number = index >= 0 && static_cast<std::size_t>(index) < item.options.size() ? index : 0;
    return Add(std::move(item));
}

PropertyList::Id PropertyList::AddDate(const std::string& name, std::int64_t time) {
    PropertyItem item = NewItem(PropertyKind::Date, name);
    item.time = time;
    return Add(std::move(item));
}

PropertyList::Id PropertyList::AddFolder(const std::string& name, const std::string& path) {
    PropertyItem item = NewItem(PropertyKind::Folder, name);
    item.text = path;
    return Add(std::move(item));
}

PropertyList::Id PropertyList::AddDisplay(const std::string& name, const std::string& text) {
    PropertyItem item = NewItem(PropertyKind::Display, name);
    item.text = text;
    return Add(std::move(item));
}

PropertyList::Id PropertyList::Find(const std::string& name) const {
    // Splits at the first slash, so "General/Path" looks for "Path" in group "General", while
    // "Path" alone takes the first item of that name in any group; category headings never match.
    const auto slash = name.find('/');
    const std::string group = slash == std::string::npos ? std::string() : name.substr(0, slash);
    const std::string item = slash == std::string::npos ? name : name.substr(slash + 1);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const PropertyItem& it = items_[i];
        if (it.kind == PropertyKind::Category || it.name != item)
            continue;
        if (slash == std::string::npos || it.category == group)
            return static_cast<Id>(i);
    }
    return kNone;
}

void PropertyList::Changed() {
    if (OnModelChanged)
        OnModelChanged();
}

void PropertyList::SetEnabled(Id id, bool enabled) {
    if (!Has(id))
        return;
    items_[id].enabled = enabled;
    Changed();
}

void PropertyList::SetText(Id id, const std::string& text) {
    if (!Has(id))
        return;
    items_[id].text = text;
    Changed();
}

void PropertyList::SetNumber(Id id, std::int32_t value) {
    if (!Has(id))
        return;
    items_[id].number = value;
    Changed();
}

void PropertyList::SetIndex(Id id, int index) {
    if (!Has(id))
        return;
    PropertyItem& it = items_[id];
    it.number = index >= 0 && static_cast<std::size_t>(index) < it.options.size() ? index : 0;
    Changed();
}

void PropertyList::SetOptions(Id id, std::vector<std::string> options, int index) {
    if (!Has(id))
        return;
    items_[id].options = std::move(options);
    // SetIndex re-checks the index against the new options and fires the single change
    // notification.
    SetIndex(id, index);
}

void PropertyList::SetTime(Id id, std::int64_t time) {
    if (!Has(id))
        return;
    items_[id].time = time;
    Changed();
}

// kindOk is one of the Is*Kind predicates below, so one check covers the id's range, the enabled
// state and the kind.
bool PropertyList::Editable(Id id, bool (*kindOk)(PropertyKind)) const {
    return Has(id) && items_[id].enabled && kindOk(items_[id].kind);
}

namespace {
bool IsTextKind(PropertyKind k) {
    // Folder counts as text, so a user may type a folder path as well as browse for one; Display
    // is in no predicate and so is never editable.
    return k == PropertyKind::Text || k == PropertyKind::Masked || k == PropertyKind::Folder;
}
bool IsNumberKind(PropertyKind k) {
    return k == PropertyKind::Number;
}
bool IsIndexKind(PropertyKind k) {
    return k == PropertyKind::Boolean || k == PropertyKind::List;
}
bool IsDateKind(PropertyKind k) {
    return k == PropertyKind::Date;
}
bool IsFolderKind(PropertyKind k) {
    return k == PropertyKind::Folder;
}
} // namespace

bool PropertyList::UserSetText(Id id, const std::string& text) {
    if (!Editable(id, IsTextKind))
        return false;
    items_[id].text = text;
    // The view hears of the change before the owner does: OnModelChanged fires first, then
    // OnChanged.
    Changed();
    if (OnChanged)
        OnChanged(id);
    return true;
}

bool PropertyList::UserSetNumber(Id id, std::int32_t value) {
    if (!Editable(id, IsNumberKind))
        return false;
    items_[id].number = value;
    Changed();
    if (OnChanged)
        OnChanged(id);
    return true;
}

bool PropertyList::UserSetIndex(Id id, int index) {
    if (!Editable(id, IsIndexKind))
        return false;
    // Unlike SetIndex, a user's index outside the options is refused rather than turned into 0.
    if (index < 0 || static_cast<std::size_t>(index) >= items_[id].options.size())
        return false;
    items_[id].number = index;
    Changed();
    if (OnChanged)
        OnChanged(id);
    return true;
}

bool PropertyList::UserSetTime(Id id, std::int64_t time) {
    if (!Editable(id, IsDateKind))
        return false;
    items_[id].time = time;
    Changed();
    if (OnChanged)
        OnChanged(id);
    return true;
}

bool PropertyList::UserBrowse(Id id) {
    if (!Editable(id, IsFolderKind))
        return false;
    // Browsing changes nothing itself and fires no change notification; only OnBrowse is told.
    if (OnBrowse)
        OnBrowse(id);
    return true;
}

} // namespace kestrune::shell
