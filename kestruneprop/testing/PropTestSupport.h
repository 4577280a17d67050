/*
 * Drives the handler the way the file manager does, for tests. OpenSheet creates the handler,
 * initializes it with paths and collects the pages AddPages hands over into a Sheet; ShowAll must
 * then run before List, Set or Item can reach any contents. Site counts MarkChanged calls.
 * PropTest pins the time zone to UTC and routes the driver probe through its driver flag.
 */
#pragma once
// Opening property sheets on the handler as the file manager does.
#include "common/shellext/ExtensionModule.h"
#include "kestruneprop/MessageProp.h"

#include "common/shellext/DriverProbe.h"
#include "common/shellext/testing/FakeDriveService.h"
#include "common/shellext/testing/HandlerObjects.h"
#include "common/shellext/testing/ShellTestDrive.h"

#include <gtest/gtest.h>

namespace kestrune::prop::testing {

struct Site final : shell::IPageSite {
    int changes = 0;
    void MarkChanged() override { ++changes; }
};

struct Sheet {
    HRESULT initResult = E_FAIL;
    std::vector<std::unique_ptr<shell::IPropertyPage>> pages;
    std::unique_ptr<Site> site = std::make_unique<Site>();

    // The cast relies on every page from AddPages being a CPropPage.
    CPropPage& Page(std::size_t i) { return static_cast<CPropPage&>(*pages.at(i)); }
    shell::PropertyList& List(std::size_t i) {
        auto* list = pages.at(i)->List();
        // A page has no list until OnInitPage built its contents, so call ShowAll first.
        if (!list)
            throw std::runtime_error("page not shown or empty");
        return *list;
    }
    // Shows every page (builds its contents).
    void ShowAll() {
        for (auto& p : pages)
            p->OnInitPage(*site);
    }
    void Set(std::size_t page, const std::string& item, int index) {
        auto& list = List(page);
        // ASSERT in a void helper ends only the helper, not the test; the gtest failure is still
        // recorded.
        ASSERT_NE(list.Find(item), shell::PropertyList::kNone) << item;
        ASSERT_TRUE(list.UserSetIndex(list.Find(item), index)) << item;
    }
    void SetText(std::size_t page, const std::string& item, const std::string& text) {
        auto& list = List(page);
        ASSERT_NE(list.Find(item), shell::PropertyList::kNone) << item;
        ASSERT_TRUE(list.UserSetText(list.Find(item), text)) << item;
    }
    const shell::PropertyItem& Item(std::size_t page, const std::string& item) {
        auto& list = List(page);
        const auto id = list.Find(item);
        if (id == shell::PropertyList::kNone)
            throw std::runtime_error("no item " + item);
        return list.Item(id);
    }
    bool HasItem(std::size_t page, const std::string& item) {
        return List(page).Find(item) != shell::PropertyList::kNone;
    }
    void Apply() {
        for (auto& p : pages)
            p->OnApply();
    }
};

inline Sheet OpenSheet(const std::vector<std::string>& paths) {
    Sheet sheet;
    auto init = shellext::testing::CreateHandler<shell::IShellExtInit>(CLSID_MessageProp,
                                                                       shell::IID_IShellExtInit);
    sheet.initResult = shellext::testing::InitializeWith(*init.Get(), paths);
    // Pages are only collected when Initialize returned S_OK; otherwise the sheet stays empty and
    // initResult holds the failure.
    if (sheet.initResult == S_OK) {
        shell::ComPtr<shell::IShellPropSheetExt> ext;
        EXPECT_EQ(init->QueryInterface(shell::IID_IShellPropSheetExt, ext.Out()), S_OK);
        EXPECT_EQ(ext->AddPages([&](std::unique_ptr<shell::IPropertyPage>& page) {
            sheet.pages.push_back(std::move(page));
            // Returning TRUE accepts each page, so AddPages goes on handing over the rest.
            return TRUE;
        }),
                  S_OK);
    }
    return sheet;
}

class PropTest : public ::testing::Test {
protected:
    void SetUp() override {
        // UTC makes local times and the hour rounding match the UTC constants used in the tests.
        setenv("TZ", "UTC", 1);
        tzset();
        // The probe reads driver each time it is called, so a test can flip the flag after SetUp.
        shellext::SetDriverProbe([this] { return driver; });
    }
    void TearDown() override {
        shellext::SetDriverProbe(nullptr);
        unsetenv("TZ");
        tzset();
    }

    bool driver = true;
    shellext::testing::ShellTestDrive drive;
    shellext::testing::RecordingServices services;
    shellext::testing::ServiceScope service;
};

} // namespace kestrune::prop::testing
