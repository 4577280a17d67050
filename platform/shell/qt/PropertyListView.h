#pragma once
// A Qt view of a property list: one row per item below its group, an editor
// of the item's kind in the value column (a drop-down for choices, a line
// edit, a password field for masked texts, a spin box, a date and time
// editor, a folder field with a browse button, a label for display items).
// Edits go to the list's User* calls; the list's own changes are drawn anew.
#include "platform/shell/PropertyList.h"

#include <QTreeWidget>
#include <vector>

namespace kestrune::shell {

class PropertyListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit PropertyListView(PropertyList& list, QWidget* parent = nullptr);
    ~PropertyListView() override;

    // The editor widget of an item (null for a category).
    QWidget* Editor(PropertyList::Id id) const;

private:
    void Build();
    void Refresh();
    QWidget* MakeEditor(PropertyList::Id id);
    void ShowValue(PropertyList::Id id);

    PropertyList& list_;
    std::vector<QTreeWidgetItem*> rows_;
    std::vector<QWidget*> editors_;
    bool updating_ = false;
};

} // namespace kestrune::shell
