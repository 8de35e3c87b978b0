// The two Markdown libraries of Debian, measured on the same posts: cmark-gfm
// (the one mivo uses; alone, and as mivo calls it, with heading ids and its
// tracking allocator) and md4c's HTML renderer, each with GitHub's
// extensions.  Prints the time per post of each, best of several rounds
// taken in turns, and the ratio to cmark-gfm alone.
#include <md4c-html.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cmark_gfm_alone.hpp"
#include "lisp/markdown.hpp"

namespace {

// A blog post of about 5 KB: headings, paragraphs with inline markup,
// lists, a table, a task list, code, a quotation and a little raw HTML.
std::string post(int n) {
    std::string text = "# Post number " + std::to_string(n) + ": notes from the week\n\n";
    for (int section = 0; section < 8; ++section) {
        text += "## Section " + std::to_string(section) + " of post " + std::to_string(n) + "\n\n";
        text += "Some *emphasis*, some **strong words**, a `code span` and a [link](page" + std::to_string(section) +
                ".html \"title\"). Autolinked: www.example.org/" + std::to_string(n) +
                " and https://example.org/a?b=" + std::to_string(section) +
                ". A sentence that goes on for a while, as prose does, with ~~a mistake~~ fixed.\n\n";
        text += "- first item with _emphasis_\n- second item\n  - nested item\n- third item\n\n";
        text += "| Column | Value | Note |\n|:-------|------:|------|\n";
        for (int row = 0; row < 4; ++row)
            text += "| row " + std::to_string(row) + " | " + std::to_string(row * section) + " | *ok* |\n";
        text += "\n- [x] done\n- [ ] to do\n\n";
        text += "```lisp\n(echo (html (body (p \"code block \" " + std::to_string(section) + "))))\n```\n\n";
        text += "> A quotation that spans\n> two lines.\n\n<div class=\"note\">raw HTML</div>\n\n";
    }
    return text;
}

void append_output(const MD_CHAR* text, MD_SIZE size, void* out) { static_cast<std::string*>(out)->append(text, size); }

std::size_t md4c_html(const std::string& text) {
    std::string out;
    if (md_html(text.data(), static_cast<MD_SIZE>(text.size()), append_output, &out, MD_DIALECT_GITHUB, 0) != 0)
        std::abort();
    return out.size();
}

std::size_t cmark_gfm_as_mivo_calls_it(const std::string& text) {
    const mivo::MarkdownResult result = mivo::render_markdown(text);
    if (!result.ok) std::abort();
    return result.html.size();
}

double seconds_for(const std::function<std::size_t(const std::string&)>& render, const std::vector<std::string>& posts,
                   int repeats) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    for (int r = 0; r < repeats; ++r)
        for (const std::string& text : posts) bytes += render(text);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (bytes == 0) std::abort();
    return elapsed.count();
}

}  // namespace

int main() {
    cmark_gfm_core_extensions_ensure_registered();
    std::vector<std::string> posts;
    std::size_t bytes = 0;
    for (int n = 0; n < 50; ++n) {
        posts.push_back(post(n));
        bytes += posts.back().size();
    }
    struct Library {
        const char* name;
        std::function<std::size_t(const std::string&)> render;
        double best = 1e9;
    };
    std::vector<Library> libraries = {
        {"cmark-gfm 0.29.0.gfm.6", cmark_gfm_alone},
        {"cmark-gfm as mivo calls it (ids, tracked memory)", cmark_gfm_as_mivo_calls_it},
        {"md4c 0.4.8 (md_html)", md4c_html},
    };
    constexpr int kRepeats = 40;
    for (Library& library : libraries) seconds_for(library.render, posts, 2);  // warm up
    for (int round = 0; round < 7; ++round)
        for (Library& library : libraries)
            library.best = std::min(library.best, seconds_for(library.render, posts, kRepeats));
    const double per_post = 1.0 / (posts.size() * kRepeats);
    std::printf("%zu posts of %zu bytes on average, each rendered %d times; best of 7 rounds\n", posts.size(),
                bytes / posts.size(), kRepeats);
    for (const Library& library : libraries) {
        std::printf("  %-50s %7.1f us a post  %5.2f x cmark-gfm alone  %6.1f MB/s\n", library.name,
                    library.best * per_post * 1e6, library.best / libraries[0].best,
                    bytes * kRepeats / library.best / 1e6);
    }
    return 0;
}
