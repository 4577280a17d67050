/*
 * Checks that a class not overriding GetClassName gives the base name, even through the interface
 * IQuiet. It also checks that deleting a CNamedThing through a CAbstractObject pointer runs its
 * destructor, which g_destroyed counts.
 */
#include "kestrune/core/log/CAbstractObject.h"

#include <gtest/gtest.h>
#include <memory>

namespace kestrune {
namespace {

int g_destroyed = 0;

class CNamedThing : public CAbstractObject {
public:
    ~CNamedThing() override { ++g_destroyed; }
    const char* GetClassName() const override { return "CNamedThing"; }
};

// An interface that keeps the base answer.
class IQuiet : public CAbstractObject {};
class CQuietThing : public IQuiet {};

TEST(CAbstractObject, NameAndDeletionGoThroughTheBase) {
    EXPECT_STREQ(CAbstractObject().GetClassName(), "CAbstractObject");
    EXPECT_STREQ(CQuietThing().GetClassName(), "CAbstractObject");

    g_destroyed = 0;
    std::unique_ptr<CAbstractObject> p = std::make_unique<CNamedThing>();
    EXPECT_STREQ(p->GetClassName(), "CNamedThing");
    p.reset();
    EXPECT_EQ(g_destroyed, 1);
}

} // namespace
} // namespace kestrune
