/*
 * Checks how locale names map to Windows language ids. This includes the fallback to 0x0409 for C,
 * POSIX, unknown and empty names, and the order in which GetUserDefaultLangID reads LC_ALL,
 * LC_MESSAGES and LANG.
 */
#include "platform/version/Language.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace kestrune;

TEST(Language, LocaleNamesMapToLanguageIds) {
    struct Case {
        const char* locale;
        LANGID id;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", 0x0407},
        {"de_CH.UTF-8", 0x0807},
        {"de_AT", 0x0C07},
        {"fr_FR.UTF-8@euro", 0x040C},
        {"fr_CA", 0x0C0C},
        {"fr", 0x040C},
        {"en_US.UTF-8", 0x0409},
        {"en_GB", 0x0809},
        {"pt_BR", 0x0416},
        {"pt_PT", 0x0816},
        {"C", 0x0409},
        {"POSIX", 0x0409},
        {"C.UTF-8", 0x0409},
        {"xx_YY", 0x0409},
        {"", 0x0409},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LangIdFromLocaleName(c.locale), c.id) << c.locale;
}

// Sets the process environment and leaves all three variables unset at the end, so the last check
// shows the 0x0409 fallback.
TEST(Language, LcAllThenLcMessagesThenLang) {
    setenv("LANG", "fr_FR.UTF-8", 1);
    setenv("LC_MESSAGES", "de_CH.UTF-8", 1);
    setenv("LC_ALL", "en_GB.UTF-8", 1);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0809);
    unsetenv("LC_ALL");
    EXPECT_EQ(GetUserDefaultLangID(), 0x0807);
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(GetUserDefaultLangID(), 0x040C);
    unsetenv("LANG");
    EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
}
