/*
 * Maps POSIX locale names to Windows language ids through two tables. The language part picks the
 * primary id, and the whole language_COUNTRY name may pick a sub-language other than the default.
 * GetUserDefaultLangID feeds it the first locale variable that is set.
 */
#include "platform/version/Language.h"

#include <cstdlib>
#include <cstring>

namespace kestrune {

namespace {

struct Primary {
    const char* code;
    WORD id;
};

// ISO 639-1 codes and their primary language ids.
constexpr Primary kPrimary[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C},
    {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22},
    {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"fa", 0x29},
    {"vi", 0x2A}, {"hi", 0x39}, {"ga", 0x3C}, {"ms", 0x3E},
};

struct Country {
    const char* locale; // language_COUNTRY
    WORD sub;
};

// Sub-languages that differ from the default (1) of their language.
constexpr Country kCountry[] = {
    {"zh_TW", 0x01}, {"zh_CN", 0x02}, {"zh_HK", 0x03}, {"zh_SG", 0x04}, {"de_CH", 0x02},
    {"de_AT", 0x03}, {"de_LU", 0x04}, {"de_LI", 0x05}, {"en_GB", 0x02}, {"en_AU", 0x03},
    {"en_CA", 0x04}, {"en_NZ", 0x05}, {"en_IE", 0x06}, {"en_ZA", 0x07}, {"en_IN", 0x10},
    {"es_MX", 0x02}, {"es_ES", 0x03}, {"es_AR", 0x0B}, {"fr_BE", 0x02}, {"fr_CA", 0x03},
    {"fr_CH", 0x04}, {"fr_LU", 0x05}, {"it_CH", 0x02}, {"nl_BE", 0x02}, {"nn_NO", 0x02},
    {"pt_PT", 0x02}, {"sv_FI", 0x02}, {"sr_RS", 0x09}, {"ar_EG", 0x03},
};

} // namespace

// Example: "de_CH.UTF-8" becomes "de_CH". Its language "de" gives primary 0x07, "de_CH" gives sub
// 0x02, and MakeLangId returns (2 << 10) | 7 = 0x0807. Matching is case-sensitive, so "DE_ch"
// falls back to English.
LANGID LangIdFromLocaleName(const std::string& locale) {
    constexpr LANGID kEnglishUs = 0x0409;
    // Drop ".codeset" and "@modifier".
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    const std::string language = name.substr(0, name.find('_'));
    WORD primary = 0;
    for (const Primary& p : kPrimary)
        if (language == p.code)
            primary = p.id;
    if (primary == 0)
        return kEnglishUs;
    // A country missing from kCountry, or no country at all, keeps sub-language 1, so "fr_SN"
    // gives the same id as "fr".
    WORD sub = 0x01;
    for (const Country& c : kCountry)
        if (name == c.locale)
            sub = c.sub;
    return MakeLangId(primary, sub);
}

LANGID GetUserDefaultLangID() {
    // An empty variable is skipped like an unset one, keeping the priority LC_ALL over LC_MESSAGES
    // over LANG.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0')
            return LangIdFromLocaleName(v);
    }
    return LangIdFromLocaleName("C");
}

} // namespace kestrune
