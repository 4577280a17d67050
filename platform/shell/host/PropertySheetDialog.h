#pragma once
// The property sheet window: one tab per page, a page's contents built when
// its tab is first shown, OK / Cancel / Apply. Apply reaches only the pages
// that were shown.
#include "platform/shell/PropertyPage.h"

#include <QDialog>
#include <memory>
#include <vector>

class QPushButton;
class QTabWidget;

namespace kestrune::shell {

class PropertySheetDialog : public QDialog, private IPageSite {
    Q_OBJECT
public:
    PropertySheetDialog(std::vector<std::unique_ptr<IPropertyPage>> pages,
                        QWidget* parent = nullptr);
    ~PropertySheetDialog() override;

    // Builds the page at index when it has not been shown yet.
    void ShowPage(int index);
    // Applies every page shown so far; false when a page did not save.
    bool Apply();
    // Whether every apply so far saved every page.
    bool AllSaved() const { return allSaved_; }
    IPropertyPage& Page(int index) { return *pages_.at(index); }

private:
    void MarkChanged() override;
    std::vector<std::unique_ptr<IPropertyPage>> pages_;
    std::vector<bool> shown_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* apply_ = nullptr;
    bool allSaved_ = true;
};

} // namespace kestrune::shell
