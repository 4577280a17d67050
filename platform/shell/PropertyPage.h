#pragma once
// One page of a property sheet, as a property-sheet extension hands it to the
// file manager's sheet: its title, its contents built when it is first shown,
// and the apply. Destroying the page releases it.
#include "platform/shell/PropertyList.h"
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune::shell {

// What the sheet offers a page.
class IPageSite {
public:
    virtual ~IPageSite() = default;
    // The page has unsaved changes: the sheet enables its Apply button.
    virtual void MarkChanged() = 0;
};

class IPropertyPage {
public:
    virtual ~IPropertyPage() = default;

    virtual std::string Title() const = 0;
    // Builds the page's contents; called once, when the page is first shown.
    virtual void OnInitPage(IPageSite& site) = 0;
    // The page's list; null before OnInitPage or when the page stays empty.
    virtual PropertyList* List() = 0;
    // The sheet is applied. Reaches only pages that were shown. Returns
    // whether the page saved what it shows: false when it refused or failed
    // to (having said why). The sheet closes in any case.
    virtual bool OnApply() = 0;
};

} // namespace kestrune::shell
