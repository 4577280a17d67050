// The services' view of the component: arguments handed through as they
// are, a failed call that wrote no result counted as an error, the
// component released at the end of the pass, and the phone question.
#include "kestrunempipe/feed/FeedComponentLayer.h"
#include "kestrunempipe/sync/GImageSync.h"
#include "kestrunempipe/testing/FakeFeed.h"
#include "kestrunempipe/testing/LogCapture.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace kestrune;
using namespace kestrune::mpipe;
using namespace kestrune::mpipe::testing;
using namespace kestrune::paths::testing;

namespace {

// A component that answers as told and records what it was given.
class ScriptedComponent final : public feed::IFeedCommunicationLayer {
public:
    // hr is returned from each sync call, write decides whether value is stored into the result,
    // and releases counts Release calls. texts and numbers hold the last call's arguments in their
    // order.
    HRESULT hr = S_OK;
    bool write = true;
    LONG value = 0;
    int releases = 0;
    std::vector<std::string> texts;
    std::vector<LONG> numbers;

    // Refusing every interface leaves the layer without a cancel interface.
    HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
    // The object lives on the test's stack, so the reference counts are fixed numbers and Release
    // only counts; it never deletes.
    ULONG AddRef() override { return 2; }
    ULONG Release() override {
        ++releases;
        return 1;
    }
    HRESULT SyncPop3Mail(const char* server, LONG port, LONG r1, const char* account,
                         const char* password, LONG r2, LONG r3, const char* folder,
                         const char* lastSync, LONG* result) override {
        texts = {server, account, password, folder, lastSync};
        numbers = {port, r1, r2, r3};
        return Answer(result);
    }
    HRESULT SyncImageFeed(const char* folder, const char* user, const char* password,
                          const char* proxy, const char* upload, LONG phone,
                          LONG* result) override {
        texts = {folder, user, password, proxy, upload};
        numbers = {phone};
        return Answer(result);
    }

private:
    HRESULT Answer(LONG* result) {
        if (write)
            *result = value;
        return hr;
    }
};

} // namespace

// A folder of the drive reaches the component where the user sees it: the
// drive's mount, not the engine's backing folder.
TEST(FeedLayer, TheComponentGetsTheFolderOnTheDrivesMount) {
    TempRoot root;
    // Maps X: to the drive's device, which gives X: paths a mount point for the layer to resolve.
    ASSERT_TRUE(paths::DefineDosDevice(0, "X:", "\\Device\\kestrunefd\\kestrunefd0"));
    ScriptedComponent c;
    FeedComponentLayer layer(&c);
    LONG result = 0;
    layer.SyncPop3Mail("pop", 110, 0, "jane", "pw", 0, 1, "X:\\Phone\\Mail", "20091225143000",
                       &result);
    ASSERT_EQ(c.texts.size(), 5u);
    // texts[3] is the folder argument of SyncPop3Mail; the backslashes come out as slashes below
    // the mount.
    EXPECT_EQ(c.texts[3], paths::MountPoint('X') + "/Phone/Mail");
    layer.SyncImageFeed("X:\\Pics", "jane", "pw", "", "", 0, &result);
    EXPECT_EQ(c.texts[0], paths::MountPoint('X') + "/Pics");
}

TEST(FeedLayer, HandsTheArgumentsThroughAndReleasesTheComponent) {
    ScriptedComponent c;
    {
        FeedComponentLayer layer(&c);
        LONG result = 0;
        // The component reports a logon error through a successful call: the HRESULT stays S_OK
        // and the written value reaches result.
        c.value = FeedLogonError;
        EXPECT_EQ(layer.SyncPop3Mail("pop.example.org", 995, 0, "jane", "p\xC3\xA4ss", 0, 1,
                                     "K:\\Mail", "20091225143000", &result),
                  S_OK);
        EXPECT_EQ(result, FeedLogonError);
        EXPECT_EQ(c.texts, (std::vector<std::string>{"pop.example.org", "jane", "p\xC3\xA4ss",
                                                     "K:\\Mail", "20091225143000"}));
        EXPECT_EQ(c.numbers, (std::vector<LONG>{995, 0, 0, 1}));
        layer.SyncImageFeed("K:\\Pics", "jane", "pw", "proxy:8080", "/up", 1, &result);
        EXPECT_EQ(c.texts,
                  (std::vector<std::string>{"K:\\Pics", "jane", "pw", "proxy:8080", "/up"}));
        EXPECT_EQ(c.numbers, (std::vector<LONG>{1}));
        // Still zero inside the scope, because the layer holds the reference until its destructor
        // releases it once.
        EXPECT_EQ(c.releases, 0);
    }
    EXPECT_EQ(c.releases, 1);
}

TEST(FeedLayer, AFailedCallWithoutAResultIsAnError) {
    // Each case runs both calls on a fresh component and layer; with write false, the result can
    // only come from Settle.
    const struct {
        HRESULT hr;
        bool write;
        LONG value;
        LONG expected;
    } cases[] = {
        {E_FAIL, false, 0, FeedError},            // failed, nothing written: an error
        {S_OK, false, 0, 0},                      // succeeded, nothing written: stays 0
        {E_FAIL, true, FeedSuccess, FeedSuccess}, // a written result stands
        {S_OK, true, 7, 7},
    };
    for (const auto& k : cases) {
        ScriptedComponent c;
        c.hr = k.hr;
        c.write = k.write;
        c.value = k.value;
        FeedComponentLayer layer(&c);
        // Both outputs start at 0, so the second case shows that an unwritten result after a
        // successful call keeps the caller's value.
        LONG pop = 0, image = 0;
        layer.SyncPop3Mail("s", 110, 0, "a", "p", 0, 1, "K:\\M", "x", &pop);
        layer.SyncImageFeed("K:\\P", "u", "p", "", "", 0, &image);
        EXPECT_EQ(pop, k.expected) << k.hr << " " << k.write;
        EXPECT_EQ(image, k.expected) << k.hr << " " << k.write;
    }
}

TEST(FeedLayer, AnImagePassWhoseCallFailedShowsAnError) {
    TempRoot root;
    LogCapture log{root.path()};
    FakeFeed fake(1261751400);
    auto env = fake.Environment();
    ScriptedComponent c;
    c.hr = E_FAIL;
    c.write = false;
    // The factory wraps the scripted component, so the creation and release of the layer during
    // the pass can be counted.
    env->feedLayers = [&c] { return std::make_unique<FeedComponentLayer>(&c); };
    ImageFeedAccount account;
    account.userAccount = "jane";
    GImageSync svc(env, "\\Pics", 60, account);
    SyncState during = SyncState::Running;
    // At the service's sleep the state is captured, and Stop is called so that Run ends.
    fake.clock.OnSleep([&](unsigned) {
        during = svc.GetState();
        svc.Stop();
    });
    svc.Run();
    EXPECT_EQ(during, SyncState::WaitingError);
    // One release means the layer of the pass was destroyed when the pass ended.
    EXPECT_EQ(c.releases, 1);
}

TEST(FeedLayer, OnlyAnSOkAnswerMeansAConnectedPhone) {
    const struct {
        std::function<HRESULT()> query;
        bool connected;
    } cases[] = {
        {[] { return S_OK; }, true},
        {[] { return HRESULT(1); }, false}, // S_FALSE
        {[] { return E_FAIL; }, false},
        {[]() -> HRESULT { throw std::runtime_error("no bus"); }, false},
        {nullptr, false},
    };
    // Both functions are installed even when query is empty; only the answer of isPhoneConnected
    // differs between cases.
    for (const auto& k : cases) {
        SyncEnvironment env;
        InstallFeedCalls(env, k.query);
        ASSERT_TRUE(env.isPhoneConnected);
        ASSERT_TRUE(env.feedLayers);
        EXPECT_EQ(env.isPhoneConnected(), k.connected);
    }
}
