// Documents of many headings with the same text, whose ids are numbered
// repeats: mivo's rendering (heading ids, tracked memory) against cmark-gfm
// rendering the same text alone, timed in the same run. Giving the ids costs
// time in proportion to the headings, so the ratio stays small however many
// repeats there are.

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

std::string same_headings(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "# a\n";
    return text;
}

// A changelog: a heading a release, each with the same three subheadings.
std::string changelog(int releases) {
    std::string text = "# Changelog\n\n";
    for (int n = releases; n > 0; --n) {
        text += "## 1." + std::to_string(n) + "\n\n";
        for (const char* part : {"Added", "Fixed", "Changed"})
            text += std::string("### ") + part + "\n\n- a change to the " + part + " list, number " +
                    std::to_string(n) + "\n\n";
    }
    return text;
}

std::size_t mivo_render(const std::string& text) {
    const mivo::MarkdownResult result = mivo::render_markdown(text);
    if (!result.ok) std::abort();
    return result.html.size();
}

double best_seconds(const std::function<std::size_t(const std::string&)>& render, const std::string& text) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (render(text) == 0) std::abort();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

}  // namespace

int main() {
    cmark_gfm_core_extensions_ensure_registered();
    struct Document {
        const char* name;
        std::string text;
    };
    const std::vector<Document> documents = {
        {"5,000 headings '# a'", same_headings(5000)},
        {"20,000 headings '# a'", same_headings(20000)},
        {"a changelog of 1,500 releases (6,001 headings)", changelog(1500)},
    };
    std::printf("best of 5 renderings each\n");
    for (const Document& document : documents) {
        const double alone = best_seconds(cmark_gfm_alone, document.text);
        const double mivo = best_seconds(mivo_render, document.text);
        std::printf("  %-48s %7zu bytes  cmark-gfm alone %8.2f ms  mivo %8.2f ms  %5.2f x\n", document.name,
                    document.text.size(), alone * 1e3, mivo * 1e3, mivo / alone);
    }
    return 0;
}
