// Code highlighted by GNU source-highlight's library, as HTML spans with CSS
// classes ("hl-keyword", "hl-string", ...), never inline styles.  Its
// language definitions are found where the library looks for them
// (SOURCE_HIGHLIGHT_DATADIR, its configuration file, then the directory it
// was installed with); YAML, which it lacks, is defined here.  One
// highlighter is made per language, on its first use, and kept.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mivo {

// A language that is known but that the library fails to highlight (its
// definition files missing or broken, a regular expression too costly).
struct HighlightFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether LANGUAGE (a fence's first word: "lisp", "c++", "yaml", ...; case
// does not matter) names a language that can be highlighted.
bool highlightable_language(std::string_view language);

// CODE (UTF-8) as the block Markdown makes of a fenced block in LANGUAGE:
// <pre><code class="language-LANGUAGE">, the code and </code></pre> (which
// Markdown follows with a line feed), the code highlighted when its language is highlightable and only
// escaped (& < > ") otherwise; without a language, <pre><code>.  Throws
// HighlightFailure.
std::string code_block_html(std::string_view code, std::string_view language);

// For a renderer that may hold no C++ object (Markdown's, whose allocator
// can jump back to its start): the block of CODE in a buffer of this
// thread's that lasts until the next call, with its line feed.  HTML is nullptr when LANGUAGE is
// not highlightable, and FAILURE is set instead when highlighting fails.
struct HighlightedBlock {
    const char* html = nullptr;
    std::size_t size = 0;
    const char* failure = nullptr;
};
HighlightedBlock highlighted_block(std::string_view code, std::string_view language) noexcept;

// The natives of the module highlight (natives::highlight):
// (%highlight code language) => the block's HTML, or NIL and the reason it
// could not be highlighted.

}  // namespace mivo
