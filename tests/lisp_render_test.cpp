// What Markdown renders beyond CommonMark: headings that choose their id,
// links to Markdown pages, highlighted code, footnotes; and the table of
// contents and the newer element functions.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "lisp/highlight.hpp"
#include "lisp/markdown.hpp"
#include "lisp_env.hpp"

namespace {

using mivo::testing::eval;
using mivo::testing::expect_all;
using mivo::testing::lisp_string;
using mivo::testing::signals;
using mivo::testing::write_site_file;

// The text becomes a Lisp string literal, so quotes, backslashes and newlines in a case reach the
// renderer unchanged. The result is the bare HTML without Lisp quotes, which lets the cases
// compare it directly, final newline included.
std::string markdown(const std::string& text) { return eval("(markdown " + lisp_string(text) + ")"); }

// The first field is the input and the second the exact output. The table of contents tests put
// HTML into the input field too, and expect "NIL" where there is no result.
struct TextCase {
    std::string markdown;
    std::string html;
};

// The braces count as an id when they end the heading's text, follow a blank, and hold a name
// without blanks or quotes. Closing hashes are taken off first, so "# Closed #s {#c} ##" still
// ends in its id. Otherwise the id comes from the text: lower case, blanks to hyphens, braces and
// # dropped. "Title {#a b}" gives title-a-b, and "Title {#}" gives title- because the blank before
// the braces still becomes a hyphen.
TEST(HeadingIds, AHeadingEndingInABracedIdChoosesIt) {
    const std::vector<TextCase> cases = {
        {"# Title {#intro}", "<h1 id=\"intro\">Title</h1>\n"},
        {"## Snake {#my_id}", "<h2 id=\"my_id\">Snake</h2>\n"},
        {"# Dotted {#v1.2:x}", "<h1 id=\"v1.2:x\">Dotted</h1>\n"},
        {"# *Emphasis* and more   {#e}", "<h1 id=\"e\"><em>Emphasis</em> and more</h1>\n"},
        {"# {#only}", "<h1 id=\"only\"></h1>\n"},
        {"Setext {#s}\n===", "<h1 id=\"s\">Setext</h1>\n"},
        {"# Closed #s {#c} ##", "<h1 id=\"c\">Closed #s</h1>\n"},
        // Chosen ids are given before ids made from text, wherever they stand.
        {"# A {#a}\n# A", "<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">A</h1>\n"},
        {"# A\n# B {#a}", "<h1 id=\"a-1\">A</h1>\n<h1 id=\"a\">B</h1>\n"},
        // Anything else stays text, and the id is made from it.
        {"# Title{#x}", "<h1 id=\"titlex\">Title{#x}</h1>\n"},
        {"# Title {#}", "<h1 id=\"title-\">Title {#}</h1>\n"},
        {"# Title {#a b}", "<h1 id=\"title-a-b\">Title {#a b}</h1>\n"},
        {"# Title {#a\"b}", "<h1 id=\"title-ab\">Title {#a&quot;b}</h1>\n"},
        {"# Title {#x} more", "<h1 id=\"title-x-more\">Title {#x} more</h1>\n"},
        {"# `code {#x}`", "<h1 id=\"code-x\"><code>code {#x}</code></h1>\n"},
        {"Para {#p}", "<p>Para {#p}</p>\n"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(markdown(c.markdown), c.html) << c.markdown;
}

// A directory of Markdown files that are pages in different ways, and a
// post whose links lead to them.
void write_linked_site() {
    // Front matter is what makes this file a page of its own, so links to it change only while
    // *markdown-pages* is true.
    write_site_file("links/other.md", "---\ntitle: Other\n---\nOther.\n");
    // The byte order mark stands before the +++ line, so front matter has to be recognised behind
    // those three bytes.
    write_site_file("links/bom.md", "\xEF\xBB\xBF+++\ntitle = 'Bom'\n+++\n");
    write_site_file("links/plain.md", "No front matter.\n");
    // This file has no front matter; the Lisp file of the same name beside it makes the page.
    // Links to it therefore lead to wrapped.html whatever *markdown-pages* is.
    write_site_file("links/wrapped.md", "Rendered by wrapped.lisp.\n");
    write_site_file("links/wrapped.lisp", "(echo (markdown-file \"wrapped.md\"))\n");
    write_site_file("links/sub/deep.md", "---\ntitle: Deep\n---\n");
    // The name on disk has a blank while the link says my%20post.md. The destination must be
    // decoded to find the file, yet the rewritten link keeps %20.
    write_site_file("links/my post.md", "---\ntitle: Spaced\n---\n");
    // A directory whose own name ends in .md: a link to dir.md must stay as it is, even though the
    // index.md inside has front matter.
    write_site_file("links/dir.md/index.md", "---\ntitle: A directory\n---\n");
    // A link to only-source.md names a file that does not exist, so it stays unchanged although a
    // Lisp source of that name is there.
    write_site_file("links/only-source.lisp", "(echo \"A page without its Markdown file.\")\n");
}

// The destination of each link of HTML, in order.
std::vector<std::string> hrefs(const std::string& html) {
    std::vector<std::string> found;
    // The regex needs a name of its own because the iterator keeps a pointer to it; a temporary
    // would be gone before the first step. The group stops at the closing quote, so one match
    // cannot run into the next attribute.
    const std::regex href("href=\"([^\"]*)\"");
    // The scan goes from left to right, which gives the links in document order; the link test
    // relies on this when it pairs them with its cases by index.
    for (auto it = std::sregex_iterator(html.begin(), html.end(), href); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

struct LinkCase {
    // Used both as the text of the link and as its destination, so it must be able to stand inside
    // square brackets and parentheses as it is.
    std::string destination;
    std::string with_markdown_pages;  // where *markdown-pages* is true
    std::string without;              // where it is not
};

// The order matters: link number i of the rendered post is checked against entry i. Where a link
// is rewritten, only the .md ending changes; a leading ./, a .. step and a fragment are kept, as
// in other.md#part to other.html#part. A query, as in other.md?x=1, leaves the link alone.
const std::vector<LinkCase> kLinkCases = {
    {"other.md", "other.html", "other.md"},
    {"other.md#part", "other.html#part", "other.md#part"},
    {"./other.md", "./other.html", "./other.md"},
    {"bom.md", "bom.html", "bom.md"},
    {"sub/deep.md#x", "sub/deep.html#x", "sub/deep.md#x"},
    {"sub/../other.md", "sub/../other.html", "sub/../other.md"},
    {"my%20post.md", "my%20post.html", "my%20post.md"},
    {"wrapped.md", "wrapped.html", "wrapped.html"},
    {"wrapped.md#top", "wrapped.html#top", "wrapped.html#top"},
    // Left alone: no page, no front matter, not relative, not .md.
    {"plain.md", "plain.md", "plain.md"},
    {"missing.md", "missing.md", "missing.md"},
    {"only-source.md", "only-source.md", "only-source.md"},
    {"dir.md", "dir.md", "dir.md"},
    {"sub/", "sub/", "sub/"},
    {"other.md?x=1", "other.md?x=1", "other.md?x=1"},
    {"other.txt", "other.txt", "other.txt"},
    {"other.MD", "other.MD", "other.MD"},
    {"#other.md", "#other.md", "#other.md"},
    {"/links/other.md", "/links/other.md", "/links/other.md"},
    {"https://example.org/other.md", "https://example.org/other.md", "https://example.org/other.md"},
    {"file:other.md", "file:other.md", "file:other.md"},
};

// Writes one list item for each case, in the order of the table, so that the links found in the
// HTML line up with it.
std::string linking_post() {
    std::string post = "# Links\n\n";
    for (const LinkCase& c : kLinkCases) post += "- [" + c.destination + "](" + c.destination + ")\n";
    return post;
}

// The same links are rendered along two paths: from a Markdown file read by a page in another
// directory, and from text inside a page that stands beside the targets. Both must resolve them
// against links/. The target files are written first, since whether a link is rewritten depends on
// what is on disk.
TEST(MarkdownLinks, ALinkToAMarkdownPageLeadsToItsPage) {
    write_linked_site();
    // The raw HTML link comes after the list, so it adds one href at the end and does not shift
    // the indices of the cases before it.
    write_site_file("links/post.md", linking_post() + "\n<a href=\"other.md\">raw HTML is kept</a>\n");
    // The links of a Markdown file lead from its directory, not the page's.
    write_site_file("elsewhere/page.lisp", "(echo (markdown-file \"../links/post.md\"))\n");
    write_site_file("links/inline.lisp", "(echo (markdown " + lisp_string(linking_post()) + "))\n");
    for (const bool markdown_pages : {true, false}) {
        // False is tested as an unbound variable, not as NIL, so the renderer must cope with the
        // variable having no value. The setting is global and outlasts this call, which is how the
        // page evaluated next sees it.
        eval(markdown_pages ? "(defparameter mivo::*markdown-pages* t)" : "(makunbound 'mivo::*markdown-pages*)");
        for (const char* page : {"elsewhere/page.lisp", "links/inline.lisp"}) {
            const std::string html = eval(std::string("(mivo::inc-first \"") + page + "\")");
            const std::vector<std::string> found = hrefs(html);
            // Stops the test here because the loop below indexes found by case number. More links
            // than cases are allowed: the page that reads post.md has 22 for the 21 cases, the
            // inline one has 21.
            ASSERT_GE(found.size(), kLinkCases.size()) << html;
            for (std::size_t i = 0; i < kLinkCases.size(); ++i) {
                const LinkCase& c = kLinkCases[i];
                EXPECT_EQ(found[i], markdown_pages ? c.with_markdown_pages : c.without)
                    << page << ": " << c.destination << (markdown_pages ? " with" : " without") << " *markdown-pages*";
            }
            // True just for the page that reads post.md, whose extra link was written as HTML. It
            // keeps other.md even while Markdown links to the same file become other.html.
            if (found.size() > kLinkCases.size()) EXPECT_EQ(found.back(), "other.md") << "raw HTML";
        }
    }
    // The variable would outlast this test and change how later ones render links. Unbinding it a
    // second time does no harm.
    eval("(makunbound 'mivo::*markdown-pages*)");
}

// With no page being built, links are resolved against *default-pathname-defaults*. The same link
// is rewritten when that is links/ and left alone when it is not, because no wrapped.md is found
// there.
TEST(MarkdownLinks, TextOutsideABuildLeadsFromTheDefaultDirectory) {
    // TRUENAME signals an error for a directory that does not exist, so links/ must be written
    // before the forms run; doing it here lets the test run by itself.
    write_linked_site();
    expect_all({
        {"(let ((*default-pathname-defaults* (truename \"links/\"))) (markdown \"[a](wrapped.md)\"))",
         "<p><a href=\"wrapped.html\">a</a></p>\n"},
        {"(markdown \"[a](wrapped.md)\")", "<p><a href=\"wrapped.md\">a</a></p>\n"},
        // A link in a heading too, whose id is made from its text.
        {"(let ((*default-pathname-defaults* (truename \"links/\"))) (markdown \"## See [a](wrapped.md)\"))",
         "<h2 id=\"see-a\">See <a href=\"wrapped.html\">a</a></h2>\n"},
    });
}

// A piece of each language that has the words of its syntax.
struct LanguageCase {
    std::string language;
    std::string code;
};

// Three tests go through this table, so a new entry must yield at least one classed span, come
// back unchanged once its tags are removed, and use classes that the stylesheet covers. LISP in
// capitals checks that the language is found whatever its case while the class keeps the spelling
// given.
const std::vector<LanguageCase> kLanguages = {
    {"lisp", "(defun square (x) \"Square.\" (* x x)) ; note"},
    {"common-lisp", "(let ((a 1)) a)"},
    {"c", "#include <stdio.h>\nint main(void) { return 0; } /* done */"},
    {"cpp", "template <typename T> class Box { public: T value; };"},
    {"c++", "namespace a { int b = 1; }"},
    {"python", "def f(x):\n    return x  # comment"},
    {"javascript", "const f = (x) => { return 'x'; };"},
    {"js", "let a = 1;"},
    {"sh", "if [ -f x ]; then echo \"yes\"; fi # test"},
    {"bash", "for f in *; do echo $f; done"},
    {"shell", "export A=1"},
    {"html", "<p class=\"x\">Hi</p><!-- c -->"},
    {"css", "body { color: red; } /* c */"},
    {"json", "{\"key\": \"value\", \"n\": 1, \"t\": true}"},
    {"yaml", "title: Hello # c\ntags: [a, b]\ndraft: true\ncount: 3\n- item"},
    {"yml", "a: 'b'"},
    {"LISP", "(car x)"},
    {"ruby", "def f; end"},
};

std::string highlight(const std::string& code, const std::string& language) {
    return eval("(highlight " + lisp_string(code) + " :language " + lisp_string(language) + ")");
}

TEST(Highlight, EachLanguageGetsClassedSpans) {
    for (const LanguageCase& c : kLanguages) {
        const std::string html = highlight(c.code, c.language);
        EXPECT_TRUE(html.starts_with("<pre><code class=\"language-" + c.language + "\">")) << html;
        EXPECT_TRUE(html.ends_with("</code></pre>")) << html;
        EXPECT_NE(html.find("<span class=\"hl-"), std::string::npos) << c.language << ": " << html;
        // Colours come from the stylesheet through classes, not from inline styles. A sample that
        // contained this text itself would fail here.
        EXPECT_EQ(html.find("style="), std::string::npos) << html;
        // The C++ predicate has to agree with what the Lisp function does for the same name,
        // aliases and capitals included.
        EXPECT_TRUE(mivo::highlightable_language(c.language)) << c.language;
    }
}

TEST(Highlight, TheTextOfTheCodeIsKeptAndEscaped) {
    // Without its tags and with its escapes undone, the block is the code.
    const auto text_of = [](std::string html) {
        // Tags go first, while a < of the code is still &lt;. Undoing the escapes before this
        // would make the code's own markup look like tags and delete it.
        html = std::regex_replace(html, std::regex("<[^>]*>"), "");
        // The ampersand is undone last: &amp;lt; stands for the text &lt;, and replacing &amp;
        // first would turn it into < in the following step.
        for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
            html = std::regex_replace(html, std::regex(entity), character);
        }
        return html;
    };
    for (const LanguageCase& c : kLanguages) {
        EXPECT_EQ(text_of(highlight(c.code, c.language)), c.code) << c.language;
    }
    // Three highlighted languages and an unknown one, so both the highlighting path and the plain
    // escaping path are covered.
    for (const char* language : {"html", "js", "lisp", "nolanguage"}) {
        const std::string html = highlight("</code></pre><script>alert(\"&amp;\")</script>", language);
        EXPECT_EQ(html.find("<script"), std::string::npos) << language << ": " << html;
        // The real end of the block has nothing after it, so this sequence could come only from
        // code that was let through unescaped.
        EXPECT_EQ(html.find("</pre><"), std::string::npos) << language << ": " << html;
        // The code already contains &amp;, and its ampersand must be escaped again; leaving it
        // would show the reader a bare & instead of what was written.
        EXPECT_NE(html.find("&amp;amp;"), std::string::npos) << language << ": " << html;
    }
}

// An empty language counts as none and gives no class, while an unknown one is still named in the
// class, escaped for the attribute. Empty code gives an empty block.
TEST(Highlight, AnUnknownOrMissingLanguageIsOnlyEscaped) {
    expect_all({
        {"(highlight \"<b>&\\\"x\\\"\" :language \"brainfood\")",
         "<pre><code class=\"language-brainfood\">&lt;b&gt;&amp;&quot;x&quot;</code></pre>"},
        {"(highlight \"a<b\")", "<pre><code>a&lt;b</code></pre>"},
        {"(highlight \"x\" :language \"\")", "<pre><code>x</code></pre>"},
        {"(highlight \"x\" :language \"a\\\"b\")", "<pre><code class=\"language-a&quot;b\">x</code></pre>"},
        {"(highlight \"\" :language \"lisp\")", "<pre><code class=\"language-lisp\"></code></pre>"},
    });
    EXPECT_TRUE(signals("(highlight 42 :language \"lisp\")", "type-error"));
    // A symbol is refused, not converted to its name; the language has to be a string.
    EXPECT_TRUE(signals("(highlight \"x\" :language 'lisp)", "type-error"));
    EXPECT_FALSE(mivo::highlightable_language("brainfood"));
    EXPECT_FALSE(mivo::highlightable_language(""));
}

TEST(Highlight, AStateOfOneBlockDoesNotLeakIntoTheNext) {
    // An unclosed comment or string ends with its block.
    const std::string comment = highlight("/* open", "c");
    // Makes sure the unclosed comment was really recognised; otherwise the checks below would pass
    // without testing anything.
    EXPECT_NE(comment.find("hl-comment"), std::string::npos) << comment;
    EXPECT_EQ(highlight("int x;", "c"), highlight("int x;", "c"));
    const std::string after = highlight("int x;", "c");
    EXPECT_EQ(after.find("hl-comment"), std::string::npos) << after;
    EXPECT_NE(after.find("<span class=\"hl-type\">int</span>"), std::string::npos) << after;
}

TEST(Highlight, TheStylesheetHasARuleForEveryClassInBothSchemes) {
    const std::string css = eval("(highlight-css)");
    const std::size_t dark = css.find("@media (prefers-color-scheme: dark)");
    ASSERT_NE(dark, std::string::npos) << css;
    std::set<std::string> classes;
    const std::regex span("class=\"(hl-[a-z_]+)\"");
    for (const LanguageCase& c : kLanguages) {
        const std::string html = highlight(c.code, c.language);
        for (auto it = std::sregex_iterator(html.begin(), html.end(), span); it != std::sregex_iterator(); ++it) {
            classes.insert((*it)[1]);
        }
    }
    // Guards the loop below, which would pass without checking anything if no class had been
    // collected.
    EXPECT_GE(classes.size(), 8u);
    for (const std::string& name : classes) {
        EXPECT_NE(css.find("." + name), std::string::npos) << name;
        if (name != "hl-todo") EXPECT_NE(css.find("." + name, dark), std::string::npos) << name << " (dark)";
    }
}

// The rest of the line after the first word is ignored, so "lisp {linenos=true}" renders just as
// "lisp" does, and a blank before the word is skipped. Fenced code keeps its last newline inside
// the block, unlike the direct calls of highlight above, whose code has none.
TEST(Highlight, FencedCodeInMarkdownIsHighlightedByItsFirstWord) {
    const std::vector<TextCase> cases = {
        {"```lisp\n(car x)\n```",
         "<pre><code class=\"language-lisp\"><span class=\"hl-cbracket\">(</span><span "
         "class=\"hl-keyword\">car</span> x<span class=\"hl-cbracket\">)</span>\n</code></pre>\n"},
        {"```lisp {linenos=true}\n(car x)\n```",
         "<pre><code class=\"language-lisp\"><span class=\"hl-cbracket\">(</span><span "
         "class=\"hl-keyword\">car</span> x<span class=\"hl-cbracket\">)</span>\n</code></pre>\n"},
        {"~~~ yaml\nkey: 1\n~~~",
         "<pre><code class=\"language-yaml\"><span class=\"hl-key\">key</span><span "
         "class=\"hl-symbol\">:</span> <span class=\"hl-number\">1</span>\n</code></pre>\n"},
        // As cmark-gfm renders them: no language, an unknown one, indented code.
        {"```\na<b\n```", "<pre><code>a&lt;b\n</code></pre>\n"},
        {"```nope\na<b \"c\"\n```", "<pre><code class=\"language-nope\">a&lt;b &quot;c&quot;\n</code></pre>\n"},
        {"    (car x)", "<pre><code>(car x)\n</code></pre>\n"},
        {"Inline `(car x)` code.", "<p>Inline <code>(car x)</code> code.</p>\n"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(markdown(c.markdown), c.html) << c.markdown;
    const std::string escaped = markdown("```html\n</code></pre><script>alert(1)</script>\n```");
    EXPECT_EQ(escaped.find("<script"), std::string::npos) << escaped;
    // The C++ renderer that tests and benchmarks use does the same.
    const mivo::MarkdownResult rendered = mivo::render_markdown("```c\nint x;\n```\n");
    // On failure the test stops here and prints the reason, before the HTML is looked at.
    ASSERT_TRUE(rendered.ok) << rendered.failure;
    EXPECT_NE(rendered.html.find("<span class=\"hl-type\">int</span>"), std::string::npos) << rendered.html;
}

// The ids carry the names of the notes while the visible numbers follow the references. In the
// second case b is referred to first, so it shows as 1 and leads the list, although a is defined
// before it.
TEST(Footnotes, AreNumberedAndListedAtTheEnd) {
    const std::vector<TextCase> cases = {
        {"Text[^1].\n\n[^1]: A note.",
         "<p>Text<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref>1</a></sup>.</p>\n"
         "<section class=\"footnotes\" data-footnotes>\n<ol>\n<li id=\"fn-1\">\n<p>A note. <a href=\"#fnref-1\" "
         "class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to content\">↩</a></p>\n</li>\n"
         "</ol>\n</section>\n"},
        // Numbered in the order they are referred to, whatever their names.
        {"B[^b] A[^a]\n\n[^a]: First.\n[^b]: Second.",
         "<p>B<sup class=\"footnote-ref\"><a href=\"#fn-b\" id=\"fnref-b\" data-footnote-ref>1</a></sup> "
         "A<sup class=\"footnote-ref\"><a href=\"#fn-a\" id=\"fnref-a\" data-footnote-ref>2</a></sup></p>\n"
         "<section class=\"footnotes\" data-footnotes>\n<ol>\n<li id=\"fn-b\">\n<p>Second. <a href=\"#fnref-b\" "
         "class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to content\">↩</a></p>\n</li>\n"
         "<li id=\"fn-a\">\n<p>First. <a href=\"#fnref-a\" class=\"footnote-backref\" data-footnote-backref "
         "aria-label=\"Back to content\">↩</a></p>\n</li>\n</ol>\n</section>\n"},
        // A reference without its note is text.
        {"a[^nope] b", "<p>a[^nope] b</p>\n"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(markdown(c.markdown), c.html) << c.markdown;
}

TEST(TableOfContents, NestsTheHeadingsByLevel) {
    // The items are left open because a nested list belongs inside the item it falls under; each
    // case adds the closing tag where that item ends.
    const std::string a = "<li><a href=\"#a\">A</a>";
    const std::string b = "<li><a href=\"#b\">B</a>";
    const std::string c = "<li><a href=\"#c\">C</a>";
    const std::string d = "<li><a href=\"#d\">D</a>";
    // In the third case B, at level 4, nests one list below A at level 2. C at level 3 is higher
    // than B but still below A, so it closes B's item and joins the same list. An attribute such
    // as data-id must not be taken for an id.
    const std::vector<TextCase> cases = {
        {"<h2 id=\"a\">A</h2><h3 id=\"b\">B</h3><h2 id=\"c\">C</h2>",
         "<nav class=\"toc\"><ul>" + a + "<ul>" + b + "</li></ul></li>" + c + "</li></ul></nav>"},
        {"<h1 id=\"a\">A</h1><h2 id=\"b\">B</h2><h3 id=\"c\">C</h3><h1 id=\"d\">D</h1>",
         "<nav class=\"toc\"><ul>" + a + "<ul>" + b + "<ul>" + c + "</li></ul></li></ul></li>" + d +
             "</li></ul></nav>"},
        // A level skipped nests once; a heading above the first is its sibling.
        {"<h2 id=\"a\">A</h2><h4 id=\"b\">B</h4><h3 id=\"c\">C</h3>",
         "<nav class=\"toc\"><ul>" + a + "<ul>" + b + "</li>" + c + "</li></ul></li></ul></nav>"},
        {"<h3 id=\"a\">A</h3><h2 id=\"b\">B</h2>", "<nav class=\"toc\"><ul>" + a + "</li>" + b + "</li></ul></nav>"},
        // Headings without an id are left out; without any, there is none.
        {"<h2>A</h2><h2 id=\"b\">B</h2><h2 data-id=\"c\">C</h2>", "<nav class=\"toc\"><ul>" + b + "</li></ul></nav>"},
        {"<p>No headings.</p>", "NIL"},
        // The text of a heading, without its tags and footnote references.
        {"<h2 class=\"x\" id=\"a\">Fish <code>&amp;</code>\nchips<sup class=\"footnote-ref\"><a href=\"#fn-1\">1</a>"
         "</sup></h2>",
         "<nav class=\"toc\"><ul><li><a href=\"#a\">Fish &amp; chips</a></li></ul></nav>"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(eval("(table-of-contents " + lisp_string(c.markdown) + ")"), c.html) << c.markdown;
}

TEST(TableOfContents, ListsDepthLevelsFromTheHighest) {
    // This is a Lisp expression, not HTML, and is spliced into the calls below. Its headings are
    // T, A, B, C at levels 1 to 4, then D at level 2. Without :depth three levels are listed,
    // which leaves out C; depth 1 keeps T alone, and depth 4 brings C in.
    const std::string html = "(markdown (format nil \"# T~%## A~%### B~%#### C~%## D\"))";
    expect_all({
        {"(table-of-contents " + html + ")",
         "<nav class=\"toc\"><ul><li><a href=\"#t\">T</a><ul><li><a href=\"#a\">A</a><ul><li><a href=\"#b\">B</a>"
         "</li></ul></li><li><a href=\"#d\">D</a></li></ul></li></ul></nav>"},
        {"(table-of-contents " + html + " :depth 1)",
         "<nav class=\"toc\"><ul><li><a href=\"#t\">T</a></li></ul></nav>"},
        {"(table-of-contents " + html + " :depth 4)",
         "<nav class=\"toc\"><ul><li><a href=\"#t\">T</a><ul><li><a href=\"#a\">A</a><ul><li><a href=\"#b\">B</a>"
         "<ul><li><a href=\"#c\">C</a></li></ul></li></ul></li><li><a href=\"#d\">D</a></li></ul></li></ul></nav>"},
        {"(table-of-contents (markdown (format nil \"## Intro {#start}~%### Ünïcode\")))",
         "<nav class=\"toc\"><ul><li><a href=\"#start\">Intro</a><ul><li><a href=\"#ünïcode\">Ünïcode</a></li></ul>"
         "</li></ul></nav>"},
    });
    EXPECT_TRUE(signals("(table-of-contents \"<h1 id=\\\"a\\\">A</h1>\" :depth 0)", "type-error"));
    // NIL as input is an error, unlike HTML without headings, for which the function returns NIL.
    EXPECT_TRUE(signals("(table-of-contents nil)", "type-error"));
}

// Elements without content, such as img and source, end in />, while others get a closing tag even
// when empty, as slot does. An empty attribute value is written out as alt="". The search element
// has a function of another name because SEARCH already belongs to Common Lisp.
TEST(Elements, TheNewerElementsOfHtml) {
    expect_all({
        {"(main (h1 \"Notes\"))", "<main><h1>Notes</h1></main>"},
        {"(picture (source :srcset \"a.webp\") (img :src \"a.png\" :alt \"\"))",
         "<picture><source srcset=\"a.webp\"/><img src=\"a.png\" alt=\"\"/></picture>"},
        {"(template :id \"row\" (li))", "<template id=\"row\"><li></li></template>"},
        {"(dialog :open \"\" \"Saved.\")", "<dialog open=\"\">Saved.</dialog>"},
        {"(data :value \"398\" \"Mini\")", "<data value=\"398\">Mini</data>"},
        {"(slot :name \"title\")", "<slot name=\"title\"></slot>"},
        {"(search-region (form :action \"find.html\"))", "<search><form action=\"find.html\"></form></search>"},
        // CL's SEARCH is still the standard function.
        {"(search \"b\" \"abc\")", "1"},
    });
}

}  // namespace
