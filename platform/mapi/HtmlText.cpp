/*
 * Turns HTML into plain text. HtmlToText parses the markup with libxml2 in recovery mode, and Walk
 * descends the tree in document order, telling a TextSink about text, breaks and cell tabs. The
 * sink holds back blanks and line breaks until visible text follows, so runs of white space become
 * one blank and breaks never open or close the text. Skipped elements drop their whole subtree.
 */
#include "platform/mapi/HtmlText.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kestrune::mapi {

namespace {

bool IsOneOf(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (std::strcmp(name, n) == 0)
            return true;
    return false;
}

// Collects text with at most one blank between words and at most one empty
// line between blocks.
class TextSink {
public:
    // Outside preformatted text white space only marks that a blank is due; inside it, spaces and
    // tabs are kept as they are and each newline becomes one line break.
    void Text(std::string_view s, bool preformatted) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            // U+00A0 (no-break space) counts as a blank.
            if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
                ++i;
                c = ' ';
            }
            if (preformatted) {
                if (c == '\r')
                    continue;
                if (c == '\n') {
                    Break(1);
                    continue;
                }
                Flush();
                out_ += static_cast<char>(c);
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                space_ = true;
                continue;
            }
            Flush();
            out_ += static_cast<char>(c);
        }
    }

    // Ends the current line; lines > 1 leaves empty lines between.
    void Break(int lines) {
        space_ = false;
        // Breaks before any text are dropped, so the output never starts with empty lines.
        if (out_.empty())
            return;
        // Breaks combine by maximum, not sum: a block ending with 2 and one starting with 1 give 2
        // breaks, one empty line.
        pendingBreaks_ = std::max(pendingBreaks_, lines);
    }

    void Tab() {
        space_ = false;
        Flush();
        out_ += '\t';
        // Clearing the blank after the tab drops white space that follows the tab.
        space_ = false;
    }

    // Pending breaks and a pending blank at the end are never written, so the text has no trailing
    // line breaks.
    std::string Take() { return std::move(out_); }

private:
    void Flush() {
        if (pendingBreaks_ > 0) {
            for (int i = 0; i < pendingBreaks_; ++i)
                out_ += "\r\n";
            pendingBreaks_ = 0;
            space_ = false;
        }
        // A blank is not written at the start of the text, after a line break or after a tab.
        if (space_ && !out_.empty() && out_.back() != '\n' && out_.back() != '\t')
            out_ += ' ';
        space_ = false;
    }

    std::string out_;
    bool space_ = false;
    int pendingBreaks_ = 0;
};

bool HasElementBefore(xmlNode* node) {
    // Any earlier element sibling counts, not only cells, so the first cell of a row gets no
    // leading tab.
    for (xmlNode* p = node->prev; p; p = p->prev)
        if (p->type == XML_ELEMENT_NODE)
            return true;
    return false;
}

void Walk(xmlNode* node, TextSink& sink, bool pre) {
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                sink.Text(reinterpret_cast<const char*>(node->content), pre);
            continue;
        }
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const char* name = reinterpret_cast<const char*>(node->name);
        // These elements are skipped with all their children, so their text never appears.
        if (IsOneOf(name, {"script", "style", "head", "title", "template", "noscript"}))
            continue;
        if (IsOneOf(name, {"br"})) {
            sink.Break(1);
            continue;
        }
        const bool paragraph = IsOneOf(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "pre",
                                              "blockquote", "table", "ul", "ol", "dl", "hr"});
        const bool block =
            paragraph || IsOneOf(name, {"div", "li", "tr", "section", "article", "header", "footer",
                                        "address", "dt", "dd", "form", "fieldset", "nav", "aside",
                                        "main", "figure", "caption"});
        if (block)
            sink.Break(paragraph ? 2 : 1);
        if (IsOneOf(name, {"li"}))
            sink.Text("- ", true);
        if (IsOneOf(name, {"td", "th"}) && HasElementBefore(node))
            sink.Tab();
        // Preformatting carries down to every descendant of a pre.
        Walk(node->children, sink, pre || IsOneOf(name, {"pre"}));
        if (block)
            sink.Break(paragraph ? 2 : 1);
    }
}

} // namespace

std::string HtmlToText(std::string_view html) {
    static std::once_flag once;
    // libxml2 is initialised once per process, whichever thread calls first.
    std::call_once(once, [] { xmlInitParser(); });
    if (html.empty())
        return std::string();
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                        HTML_PARSE_RECOVER | HTML_PARSE_NOIMPLIED);
    if (!doc)
        return std::string();
    TextSink sink;
    Walk(doc->children, sink, false);
    // The document is freed before the text is taken; the sink holds its own copy of all text.
    xmlFreeDoc(doc);
    return sink.Take();
}

} // namespace kestrune::mapi
