#pragma once
// Readable text of an HTML body, for mails that come without a plain-text
// part: block elements and <br> become line breaks, cells are separated by
// tabs, list items start with "- ", scripts, styles and the head are left
// out and runs of white space collapse. Lines end with CR LF.
#include <string>
#include <string_view>

namespace kestrune::mapi {

// html is UTF-8. The parser never fetches anything from the network.
std::string HtmlToText(std::string_view html);

} // namespace kestrune::mapi
