// The cost of highlighting code: for each language, a block of about 64 KB
// of typical code highlighted alone (microseconds per KB of code), and a
// Markdown post holding it as a fenced block in that language against the
// same post with the block unmarked, which is only escaped. A post of prose
// alone is timed against cmark-gfm alone, to show that pages without code
// pay nothing for highlighting.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cmark_gfm_alone.hpp"
#include "lisp/highlight.hpp"
#include "lisp/markdown.hpp"

namespace {

// The language serves twice: as the argument to code_block_html and as the word after the opening
// fence.
struct Sample {
    const char* language;
    const char* code;
};

// Each piece ends in a newline, so copies join cleanly and the closing fence starts its own line.
// None may hold a line of three backticks, which would end the fenced block early and leave the
// rest to be parsed as Markdown.
const Sample kSamples[] = {
    {"lisp",
     "(defun word-count (text &key (separator #\\Space))\n"
     "  \"Return how many words TEXT has.\" ; counted by separators\n"
     "  (let ((count 0) (in-word nil))\n"
     "    (loop for char across text\n"
     "          do (cond ((char= char separator) (setf in-word nil))\n"
     "                   ((not in-word) (setf in-word t) (incf count))))\n"
     "    count))\n"},
    {"c",
     "#include <stdio.h>\n/* Count the words of a line. */\n"
     "static int word_count(const char *text, char separator) {\n"
     "    int count = 0, in_word = 0;\n"
     "    for (; *text != '\\0'; ++text) {\n"
     "        if (*text == separator) in_word = 0;\n"
     "        else if (!in_word) { in_word = 1; ++count; }\n"
     "    }\n    return count; // done\n}\n"},
    {"cpp",
     "#include <string_view>\n// Count the words of a line.\n"
     "template <typename Char>\nconstexpr int word_count(std::basic_string_view<Char> text, Char separator) {\n"
     "    int count = 0;\n    bool in_word = false;\n"
     "    for (const Char c : text) {\n        if (c == separator) in_word = false;\n"
     "        else if (!in_word) { in_word = true; ++count; }\n    }\n    return count;\n}\n"},
    {"python",
     "import sys\n\n\ndef word_count(text, separator=' '):\n"
     "    \"\"\"Return how many words TEXT has.\"\"\"\n    count, in_word = 0, False\n"
     "    for char in text:  # one pass\n        if char == separator:\n            in_word = False\n"
     "        elif not in_word:\n            in_word, count = True, count + 1\n    return count\n"},
    {"javascript",
     "// Count the words of a line.\nfunction wordCount(text, separator = ' ') {\n"
     "  let count = 0, inWord = false;\n  for (const char of text) {\n"
     "    if (char === separator) { inWord = false; }\n"
     "    else if (!inWord) { inWord = true; count += 1; }\n  }\n  return count;\n}\n"
     "console.log(`${wordCount('a b c')} words`);\n"},
    {"sh",
     "#!/bin/sh\n# Count the words of each file.\nfor file in \"$@\"; do\n"
     "  if [ -f \"$file\" ]; then\n    words=$(wc -w < \"$file\")\n    echo \"$file: $words\"\n"
     "  else\n    echo \"no such file: $file\" >&2; exit 1\n  fi\ndone\n"},
    {"html",
     "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Words</title></head>\n"
     "<body>\n  <!-- the counter -->\n  <main class=\"counter\">\n    <p id=\"count\">0 words</p>\n"
     "    <textarea rows=\"4\" cols=\"40\"></textarea>\n  </main>\n</body>\n</html>\n"},
    {"css",
     "/* The counter. */\n.counter {\n  display: grid;\n  gap: 0.5rem;\n  color: #333;\n}\n"
     ".counter p#count::after {\n  content: \" counted\";\n  font-weight: bold;\n}\n"
     "@media (max-width: 40em) { .counter { gap: 0; } }\n"},
    {"json",
     "{\n  \"name\": \"word-count\",\n  \"version\": \"1.2.0\",\n  \"private\": true,\n"
     "  \"files\": [\"index.js\", \"README.md\"],\n  \"limits\": {\"words\": 10000, \"ratio\": 0.75},\n"
     "  \"author\": null\n}\n"},
    {"yaml",
     "# The counter's settings\nname: word-count\nversion: 1.2.0\nprivate: true\n"
     "files:\n  - index.js\n  - \"README.md\"\nlimits: {words: 10000, ratio: 0.75}\n"
     "author: ~\nnotes: |\n  Counts words.\n"},
};

// Appends whole copies until the text has at least SIZE bytes, so no token is cut in half and the
// result overshoots by less than one copy: a piece of 100 bytes and a size of 250 give 300. The
// piece must not be empty, or a nonzero size would never be reached.
std::string repeated(const char* piece, std::size_t size) {
    std::string text;
    while (text.size() < size) text += piece;
    return text;
}

// Runs the function five times and keeps the shortest time, as interruptions by other work can
// only lengthen a round. The function returns the size of what it produced; testing that size
// makes the result used, and an empty output stops the program instead of passing for a fast one.
template <typename Function>
double best_seconds(Function function) {
    // Far longer than any round takes, so the first round replaces it.
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        // The steady clock never goes backwards, so a change of the system time during a round
        // cannot distort the difference.
        const auto start = std::chrono::steady_clock::now();
        if (function() == 0) std::abort();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

// A failed rendering aborts, so that its time never enters the table. The size goes back to
// best_seconds, which refuses zero.
std::size_t rendered_size(const std::string& text) {
    const mivo::MarkdownResult result = mivo::render_markdown(text);
    if (!result.ok) std::abort();
    return result.html.size();
}

}  // namespace

int main() {
    constexpr std::size_t kCodeSize = 64 * 1024;
    // This text of at least 16 KB is the start of both posts below and is also timed by itself at
    // the end. It ends with a blank line, so the fence that follows opens a new block.
    const std::string prose = repeated(
        "## A heading\n\nSome *prose* with a [link](https://example.org/) and "
        "`inline code`, then more words to make a paragraph of it.\n\n",
        16 * 1024);
    std::printf("best of 5 each; code of about %zu KB per language\n", kCodeSize / 1024);
    std::printf("  %-11s %12s %14s %16s %12s\n", "language", "highlight", "per KB", "post, fenced", "unmarked");
    for (const Sample& sample : kSamples) {
        // Usually a little over 64 KB because whole samples are repeated; the cost per KB is
        // therefore worked out from the real size.
        const std::string code = repeated(sample.code, kCodeSize);
        // Highlights the code without any Markdown around it, so this column holds no parsing of
        // the post.
        const double highlight = best_seconds([&] { return mivo::code_block_html(code, sample.language).size(); });
        const std::string fenced = prose + "```" + sample.language + "\n" + code + "```\n";
        // Differs from the fenced post only in the missing language name, so the gap between the
        // two times comes from what that name sets off.
        const std::string unmarked = prose + "```\n" + code + "```\n";
        const double with_language = best_seconds([&] { return rendered_size(fenced); });
        const double without = best_seconds([&] { return rendered_size(unmarked); });
        // Times are in seconds: 1e3 turns them into milliseconds, 1e6 into microseconds before the
        // division by KB. For example, 0.0016 s over 64 KB prints as 1.60 ms and 25.0 us/KB.
        std::printf("  %-11s %9.2f ms %9.1f us/KB %13.2f ms %9.2f ms\n", sample.language, highlight * 1e3,
                    highlight * 1e6 / (static_cast<double>(code.size()) / 1024), with_language * 1e3, without * 1e3);
    }
    // Both renderers get the same prose with no fenced block, so a ratio near 1 means that mivo
    // adds little to the plain library's time.
    const double alone = best_seconds([&] { return cmark_gfm_alone(prose); });
    const double mivo = best_seconds([&] { return rendered_size(prose); });
    std::printf("prose alone (%zu KB, no code): cmark-gfm alone %.2f ms, mivo %.2f ms, %.2f x\n", prose.size() / 1024,
                alone * 1e3, mivo * 1e3, mivo / alone);
    return 0;
}
