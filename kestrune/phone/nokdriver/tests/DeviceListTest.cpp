// Failures of the device list: each is shown in a box naming the call, the
// listing ends there, and nothing the API handed out is kept.
#include "kestrune/phone/nokdriver/testing/PhoneDriverFixture.h"
#include "platform/conapi/ConaResultCodes.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

using DeviceListTest = PhoneDriverTest;

TEST_F(DeviceListTest, AFailedListingShowsTheFailingCall) {
    MakePhone("S1", "Sim phone");
    struct Case {
        const char* rule;
        const char* box;
        bool served; // the phone was handed on before the failure
    };
    const Case cases[] = {
        {"fail CONAGetDeviceCount\n", "CPhoneListBox::ListAllPhones(): CONAGetDeviceCount failed!",
         false},
        {"fail CONAGetDevices\n", "CPhoneListBox::ListAllPhones(): CONAGetDevices failed!", false},
    };
    std::size_t boxes = 0;
    for (const Case& c : cases) {
        SetFaults("", c.rule);
        ASSERT_NE(Start(), nullptr) << c.rule;
        ASSERT_TRUE(boxes_->WaitForOpened(++boxes)) << c.rule;
        const std::string text = boxes_->Boxes().back().text;
        EXPECT_EQ(text.rfind(c.box, 0), 0u) << text;
        EXPECT_NE(text.find("Error: 0x80100026"), std::string::npos) << text;
        EXPECT_EQ(Phone("S1") != nullptr, c.served) << c.rule;
        Stop();
        ExpectNothingHeld();
    }
}

TEST_F(DeviceListTest, AFailedReleaseComesAfterThePhonesWereServed) {
    MakePhone("S1", "Sim phone");
    SetFaults("", "fail CONAFreeDeviceStructure times=1\n");
    ASSERT_NE(Start(), nullptr);
    ASSERT_TRUE(boxes_->WaitForOpened(1));
    EXPECT_EQ(boxes_->Boxes().back().text.rfind(
                  "CPhoneListBox::ListAllPhones(): CONAFreeDeviceStructure failed!", 0),
              0u);
    ASSERT_NE(Phone("S1"), nullptr);
    EXPECT_TRUE(Phone("S1")->IsConnected());
    // The records the failed release kept are the API's to account for.
    checkCounters_ = false;
}

TEST_F(DeviceListTest, NoPhoneNoListAndNoBox) {
    SetFaults("", "fail CONAGetDevices\n");
    ASSERT_NE(Start(), nullptr);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

} // namespace
