#pragma once
// A categorised property list: groups of named items, each of one kind, with
// a value and an enabled state. It holds no toolkit object: a view draws it
// and hands the user's edits back through the User* calls, which tell the
// owner through OnChanged; changes made by the owner itself (Set*) only tell
// the view through OnModelChanged.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrune::shell {

enum class PropertyKind {
    Category, // a group heading
    Boolean,  // "False" / "True"
    Text,     // an editable string
    Masked,   // an editable string shown as '*' only (passwords)
    Number,   // an editable 32-bit integer
    List,     // a choice: the 0-based index of a fixed list of strings
    Date,     // a date and time (seconds since 1970)
    Folder,   // a folder path with a browse button
    Display,  // a read-only text
};

struct PropertyItem {
    PropertyKind kind = PropertyKind::Text;
    std::string name;
    std::string category; // the group the item is in ("" for a category)
    bool enabled = true;
    std::string text;                 // Text, Masked, Folder, Display
    std::int32_t number = 0;          // Number; index of Boolean and List
    std::vector<std::string> options; // List entries
    std::int64_t time = 0;            // Date

    // The text the item shows (masked text as '*', one per character).
    std::string Shown() const;
};

class PropertyList {
public:
    using Id = int;
    static constexpr Id kNone = -1;

    Id AddCategory(const std::string& name);
    Id AddBoolean(const std::string& name, bool value);
    Id AddText(const std::string& name, const std::string& text, bool masked = false);
    Id AddNumber(const std::string& name, std::int32_t value);
    Id AddList(const std::string& name, std::vector<std::string> options, int index);
    Id AddDate(const std::string& name, std::int64_t time);
    Id AddFolder(const std::string& name, const std::string& path);
    Id AddDisplay(const std::string& name, const std::string& text);

    std::size_t Count() const { return items_.size(); }
    bool Has(Id id) const { return id >= 0 && static_cast<std::size_t>(id) < items_.size(); }
    const PropertyItem& Item(Id id) const { return items_.at(id); }

    // The item of that name ("Group/Name" or a name alone, the first match).
    Id Find(const std::string& name) const;

    // Changes by the owner.
    void SetEnabled(Id id, bool enabled);
    void SetText(Id id, const std::string& text);
    void SetNumber(Id id, std::int32_t value);
    // An index beyond the list selects index 0.
    void SetIndex(Id id, int index);
    void SetOptions(Id id, std::vector<std::string> options, int index);
    void SetTime(Id id, std::int64_t time);

    // Edits by the user through a view. Refused (false, nothing changes) for
    // a disabled item, a category, a display item and, for SetIndex, an index
    // outside the list.
    bool UserSetText(Id id, const std::string& text);
    bool UserSetNumber(Id id, std::int32_t value);
    bool UserSetIndex(Id id, int index);
    bool UserSetTime(Id id, std::int64_t time);
    // The browse button of a folder item.
    bool UserBrowse(Id id);

    std::function<void(Id)> OnChanged;    // an item the user changed
    std::function<void(Id)> OnBrowse;     // the browse button of an item
    std::function<void()> OnModelChanged; // anything changed

private:
    Id Add(PropertyItem item);
    bool Editable(Id id, bool (*kindOk)(PropertyKind)) const;
    void Changed();
    std::vector<PropertyItem> items_;
    std::string category_;
};

} // namespace kestrune::shell
