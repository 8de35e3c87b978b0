// Markdown to HTML: CommonMark with GitHub's extensions, rendered by
// cmark-gfm, with an id on every heading.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mivo {

struct MarkdownResult {
    bool ok = false;
    std::string html;     // when ok
    std::string failure;  // why not, otherwise
};

// Where a rendering's relative links to OTHER.md are resolved: DIRECTORY,
// a file name with its final slash (empty: links are left alone), in which
// a Markdown file that begins with front matter is a page when
// MARKDOWN_PAGES is true.
struct MarkdownLinks {
    std::string_view directory;
    bool markdown_pages = false;
};

// Renders TEXT (UTF-8) as HTML: tables, strikethrough, autolinks and task
// lists on, raw HTML kept, and each heading given an id made from its text
// (GitHub's: lower case in any script, punctuation, symbols and emoji
// dropped but '-' and '_', spaces as hyphens, "-1", "-2" for repeats), or
// the one it chooses by ending in "{#id}"; footnotes rendered; fenced code
// in a known language highlighted (lisp/highlight.hpp); a relative link to
// OTHER.md that is a page, or that a page source OTHER.lisp beside it
// renders, made a link to OTHER.html (see MarkdownLinks). Never throws:
// running out of memory, or past MEMORY_BUDGET bytes (0: what a text of this
// size may need), is a failure with its reason, and the library's memory is
// released in every case.
MarkdownResult render_markdown(std::string_view text, std::size_t memory_budget = 0, const MarkdownLinks& links = {});

// The native %MARKDOWN of the module content (natives::content):
// (%markdown text &optional link-directory markdown-pages image-directory
// root) => the HTML, or NIL and the reason it could not be rendered (a
// phrase: "the memory is exhausted"); and the image files given sizes. With
// the page's IMAGE-DIRECTORY, each image whose file is there gets its width
// and height (lisp/image-urls.hpp).

}  // namespace mivo
