/*
 * Holds the encodings the options dialog offers as display strings, and maps a display string to
 * the bare name that the driver and the Encoding setting use; FindEncoding turns a stored name
 * back into a list index.
 */
#include "kestrune/app/dialogs/DriveEncodingTable.h"

namespace kestrune {

const std::array<const char*, 48> DriveEncodingTable = {
    "default (System's language)",
    "ascii (English)",
    "big5 (Trad. Chinese)",
    "cp850 (Western Europe)",
    "cp437 (English)",
    "cp737 (Greek)",
    "cp775 (Baltic languages)",
    "cp850 (Western Europe)",
    "cp852 (Central & East. Europe)",
    "cp855 (Russian)",
    "cp857 (Turkish)",
    "cp860 (Portuguese)",
    "cp861 (Icelandic)",
    "cp862 (Hebrew)",
    "cp863 (Canadian)",
    "cp864 (Arabic)",
    "cp865 (Danish, Norwegian)",
    "cp866 (Russian)",
    "cp869 (Greek)",
    "cp874 (Thai)",
    "cp932 (Japanese)",
    "cp936 (Chinese)",
    "cp949 (Korean)",
    "cp950 (Trad. Chinese)",
    "cp1250 (Central & East. Europe)",
    "cp1251 (Russian)",
    "cp1255 (Hebrew)",
    "euc-jp (Japanese)",
    "euc-kr (Korean)",
    "gb2312 (Chinese)",
    "iso8859-1 (West Europe)",
    "iso8859-2 (Central & East. Europe)",
    "iso8859-3 (Esperanto, Maltese)",
    "iso8859-4 (Baltic languagues)",
    "iso8859-5 (Russian)",
    "iso8859-6 (Arabic)",
    "iso8859-7 (Greek)",
    "iso8859-8 (Hebrew)",
    "iso8859-9 (Turkish)",
    "iso8859-13 (Baltic languages)",
    "iso8859-14 (Celtic languages)",
    "iso8859-15 (Western Europe)",
    "koi8-r (Russian)",
    "koi8-u (Ukrainian)",
    "koi8-ru (Russian, Ukrainian)",
    "sjis (Japanese)",
    "tis-620 (Thai)",
    "utf8 (All Languages)",
};

// Cuts at the first " (": "iso8859-15 (Western Europe)" gives "iso8859-15"; text without it, such
// as a bare name, comes back whole.
std::string EncodingName(const std::string& entry) {
    const std::size_t at = entry.find(" (");
    return at == std::string::npos ? entry : entry.substr(0, at);
}

// A linear scan that returns the first match, so "cp850", which is listed twice, always maps to
// index 3.
int FindEncoding(const std::string& name) {
    for (std::size_t i = 0; i < DriveEncodingTable.size(); ++i)
        if (EncodingName(DriveEncodingTable[i]) == name)
            return static_cast<int>(i);
    return -1;
}

} // namespace kestrune
