/*
 * Draws a PropertyList as a two-column tree and keeps the list and the view in step. Build makes
 * one row per item in id order, nests each item under the latest category, then gives every
 * non-category row an editor from MakeEditor; rows_ and editors_ are both indexed by item id.
 * Editor signals send user edits to the list's User* calls, and Refresh, hooked to the list's
 * OnModelChanged, writes the list's values back through ShowValue. updating_ is raised during
 * every redraw so that signals the editors emit while being set are not passed back as user edits.
 */
#include "platform/shell/qt/PropertyListView.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>

#include <limits>

namespace kestrune::shell {

namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// The view refers to the list, not a copy, and must not outlive it.
PropertyListView::PropertyListView(PropertyList& list, QWidget* parent)
    : QTreeWidget(parent), list_(list) {
    setColumnCount(2);
    setHeaderLabels({tr("Property"), tr("Value")});
    // The name column fits its longest name; the value column takes the remaining width.
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(true);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Build runs before the hook is set; the destructor clears the hook again so the list never
    // calls into a destroyed view.
    Build();
    list_.OnModelChanged = [this] { Refresh(); };
}

PropertyListView::~PropertyListView() {
    list_.OnModelChanged = nullptr;
}

// Returns null for an id the list does not have, for an id past editors_, and for a category,
// whose slot Build leaves null.
QWidget* PropertyListView::Editor(PropertyList::Id id) const {
    return list_.Has(id) && static_cast<std::size_t>(id) < editors_.size() ? editors_[id] : nullptr;
}

// Rebuilds everything from the list; rows_ and editors_ are emptied together so both keep one slot
// per item id.
void PropertyListView::Build() {
    clear();
    rows_.clear();
    editors_.clear();
    // Items before the first category become top-level rows; each later item goes under the most
    // recent category. In the test fixture, "Modified" and the second "Seek Time" sit under
    // "System".
    QTreeWidgetItem* group = nullptr;
    for (PropertyList::Id id = 0; id < static_cast<PropertyList::Id>(list_.Count()); ++id) {
        const PropertyItem& item = list_.Item(id);
        QTreeWidgetItem* row = nullptr;
        if (item.kind == PropertyKind::Category) {
            row = new QTreeWidgetItem(this, QStringList{Q(item.name)});
            QFont f = row->font(0);
            f.setBold(true);
            row->setFont(0, f);
            // A category row shows only its title across both columns and gets no editor.
            row->setFirstColumnSpanned(true);
            group = row;
        } else if (group) {
            row = new QTreeWidgetItem(group, QStringList{Q(item.name)});
        } else {
            row = new QTreeWidgetItem(this, QStringList{Q(item.name)});
        }
        // Every item, categories included, gets a slot, so rows_[id] and editors_[id] line up with
        // the list's ids.
        rows_.push_back(row);
        editors_.push_back(nullptr);
    }
    for (PropertyList::Id id = 0; id < static_cast<PropertyList::Id>(list_.Count()); ++id) {
        if (list_.Item(id).kind == PropertyKind::Category)
            continue;
        // Categories are skipped here, so their editors_ slot stays null.
        editors_[id] = MakeEditor(id);
        setItemWidget(rows_[id], 1, editors_[id]);
    }
    expandAll();
    // Fills the new editors with the list's current values under updating_, so that filling them
    // is not reported as edits.
    Refresh();
}

// Widgets are created without a parent; setItemWidget in Build places them in the view. Each
// handler captures the item id and forwards to the list only when no redraw is under way.
QWidget* PropertyListView::MakeEditor(PropertyList::Id id) {
    const PropertyItem& item = list_.Item(id);
    switch (item.kind) {
    // A boolean uses the same drop-down as a list: ShowValue fills in its option texts and selects
    // item.number.
    case PropertyKind::Boolean:
    case PropertyKind::List: {
        auto* box = new QComboBox;
        connect(box, &QComboBox::currentIndexChanged, this, [this, id](int index) {
            if (!updating_)
                list_.UserSetIndex(id, index);
        });
        return box;
    }
    case PropertyKind::Text:
    case PropertyKind::Masked: {
        auto* edit = new QLineEdit;
        if (item.kind == PropertyKind::Masked) {
            edit->setEchoMode(QLineEdit::Password);
            edit->setContextMenuPolicy(Qt::NoContextMenu);
        }
        connect(edit, &QLineEdit::textChanged, this, [this, id](const QString& text) {
            if (!updating_)
                list_.UserSetText(id, text.toStdString());
        });
        return edit;
    }
    case PropertyKind::Number: {
        auto* spin = new QSpinBox;
        // QSpinBox defaults to 0..99, which would clamp larger or negative item values; the full
        // int range keeps every value the list holds.
        spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        connect(spin, &QSpinBox::valueChanged, this, [this, id](int value) {
            if (!updating_)
                list_.UserSetNumber(id, value);
        });
        return spin;
    }
    case PropertyKind::Date: {
        auto* edit = new QDateTimeEdit;
        edit->setCalendarPopup(true);
        edit->setDisplayFormat("yyyy-MM-dd HH:mm");
        // The editor will not go below one day past the Unix epoch.
        edit->setMinimumDateTime(QDateTime::fromSecsSinceEpoch(86400));
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this, id](const QDateTime& t) {
            if (!updating_)
                list_.UserSetTime(id, t.toSecsSinceEpoch());
        });
        return edit;
    }
    // A folder editor is a container with a line edit and a browse button; ShowValue finds the
    // line edit again with findChild. The browse click has no updating_ check because no redraw
    // ever clicks it.
    case PropertyKind::Folder: {
        auto* box = new QWidget;
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* edit = new QLineEdit;
        auto* browse = new QToolButton;
        browse->setText("...");
        layout->addWidget(edit, 1);
        layout->addWidget(browse);
        connect(edit, &QLineEdit::textChanged, this, [this, id](const QString& text) {
            if (!updating_)
                list_.UserSetText(id, text.toStdString());
        });
        connect(browse, &QToolButton::clicked, this, [this, id] { list_.UserBrowse(id); });
        return box;
    }
    // Display items, and any other kind not handled above, get a read-only label.
    case PropertyKind::Display:
    case PropertyKind::Category:
        break;
    }
    auto* label = new QLabel;
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// Writes one item's value into its editor. It is only called from Refresh, with updating_ raised.
void PropertyListView::ShowValue(PropertyList::Id id) {
    const PropertyItem& item = list_.Item(id);
    QWidget* w = editors_[id];
    if (!w)
        return;
    switch (item.kind) {
    case PropertyKind::Boolean:
    case PropertyKind::List: {
        auto* box = static_cast<QComboBox*>(w);
        QStringList options;
        for (const std::string& o : item.options)
            options << Q(o);
        QStringList current;
        for (int i = 0; i < box->count(); ++i)
            current << box->itemText(i);
        // The options are replaced only when they differ, so a redraw does not clear a drop-down
        // that already holds the right entries.
        if (current != options) {
            box->clear();
            box->addItems(options);
        }
        box->setCurrentIndex(item.number);
        break;
    }
    case PropertyKind::Text:
    case PropertyKind::Masked: {
        auto* edit = static_cast<QLineEdit*>(w);
        // When the text already matches, the field and its cursor are left untouched.
        if (edit->text() != Q(item.text))
            edit->setText(Q(item.text));
        break;
    }
    case PropertyKind::Number:
        static_cast<QSpinBox*>(w)->setValue(item.number);
        break;
    case PropertyKind::Date:
        static_cast<QDateTimeEdit*>(w)->setDateTime(QDateTime::fromSecsSinceEpoch(item.time));
        break;
    case PropertyKind::Folder: {
        auto* edit = w->findChild<QLineEdit*>();
        if (edit && edit->text() != Q(item.text))
            edit->setText(Q(item.text));
        break;
    }
    case PropertyKind::Display:
        static_cast<QLabel*>(w)->setText(Q(item.text));
        break;
    case PropertyKind::Category:
        break;
    }
    // A display label keeps its own enabled state, but its row is always drawn disabled. A
    // disabled item greys both the editor and the row.
    const bool shownEnabled = item.enabled && item.kind != PropertyKind::Display;
    w->setEnabled(item.enabled);
    rows_[id]->setDisabled(!shownEnabled);
}

void PropertyListView::Refresh() {
    // A different count means items were added, so the rows are rebuilt; Build then calls Refresh
    // again, which finds the counts equal and shows the values.
    if (list_.Count() != rows_.size()) {
        // Items were added: build the rows again (Build calls Refresh).
        const bool was = updating_;
        updating_ = true;
        Build();
        updating_ = was;
        return;
    }
    // The previous flag is restored rather than cleared, so a Refresh nested inside another redraw
    // does not lower updating_ early.
    const bool was = updating_;
    updating_ = true;
    for (PropertyList::Id id = 0; id < static_cast<PropertyList::Id>(list_.Count()); ++id)
        if (list_.Item(id).kind != PropertyKind::Category)
            ShowValue(id);
    updating_ = was;
}

} // namespace kestrune::shell
