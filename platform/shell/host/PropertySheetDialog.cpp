/*
 * Puts property pages into a tabbed dialog and builds each page only when its tab is first shown.
 * The constructor makes one empty holder per page. `ShowPage` initializes the page and adds its
 * list view to that holder. Pages report edits through `MarkChanged`, which enables Apply. Apply
 * and OK save only the pages whose tabs have been shown.
 */
#include "platform/shell/host/PropertySheetDialog.h"

#include "platform/shell/qt/PropertyListView.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kestrune::shell {

PropertySheetDialog::PropertySheetDialog(std::vector<std::unique_ptr<IPropertyPage>> pages,
                                         QWidget* parent)
    : QDialog(parent), pages_(std::move(pages)), shown_(pages_.size(), false) {
    setWindowTitle(tr("Properties"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    layout->addWidget(tabs_);
    for (auto& page : pages_) {
        auto* holder = new QWidget;
        // Each holder gets its layout now, so that `ShowPage` can later add the page's view to it.
        new QVBoxLayout(holder);
        tabs_->addTab(holder, QString::fromStdString(page->Title()));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                         QDialogButtonBox::Apply);
    apply_ = buttons->button(QDialogButtonBox::Apply);
    apply_->setEnabled(false);
    layout->addWidget(buttons);
    // OK closes the dialog even when a page fails to save; the failure shows only through
    // `AllSaved`.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        Apply();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { ShowPage(index); });
    resize(520, 560);
    // The first tab is already current when `currentChanged` gets connected, so it is built
    // explicitly here.
    if (!pages_.empty())
        ShowPage(0);
}

// Members such as `pages_` are destroyed before the `QDialog` base deletes its child widgets.
// Deleting the list views here keeps them from outliving the lists they point to.
PropertySheetDialog::~PropertySheetDialog() {
    // The views go before the pages whose lists they draw.
    for (int i = 0; i < tabs_->count(); ++i)
        if (auto* view = tabs_->widget(i)->findChild<PropertyListView*>())
            delete view;
}

void PropertySheetDialog::ShowPage(int index) {
    // Out-of-range indexes and pages that are already built are ignored, so switching back to a
    // tab does nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= pages_.size() || shown_[index])
        return;
    shown_[index] = true;
    pages_[index]->OnInitPage(*this);
    if (PropertyList* list = pages_[index]->List())
        tabs_->widget(index)->layout()->addWidget(new PropertyListView(*list));
}

bool PropertySheetDialog::Apply() {
    bool saved = true;
    // No short-circuit: every shown page is asked to save, even after one has failed.
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (shown_[i] && !pages_[i]->OnApply())
            saved = false;
    apply_->setEnabled(false);
    // Once any apply fails, `allSaved_` stays false for the life of the dialog.
    allSaved_ = allSaved_ && saved;
    return saved;
}

void PropertySheetDialog::MarkChanged() {
    apply_->setEnabled(true);
}

} // namespace kestrune::shell
