// Writing content: Markdown rendered by the native, page listings read from
// page-info forms and recorded as dependencies, the Atom feed and the sitemap.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "lisp/markdown.hpp"
#include "lisp_env.hpp"

namespace {

using mivo::testing::Case;
using mivo::testing::eval;
using mivo::testing::expect_all;
using mivo::testing::lisp_string;
using mivo::testing::read_site_file;
using mivo::testing::set_mtime;
using mivo::testing::signals;
using mivo::testing::site;
using mivo::testing::write_site_file;

std::string markdown(const std::string& text) { return eval("(markdown " + lisp_string(text) + ")"); }

// A point in the past from which tests set file times.
const time_t kPast = std::time(nullptr) - 100000;

TEST(Markdown, RendersCommonMarkWithGitHubsExtensions) {
    expect_all({
        {"(markdown \"\")", ""},
        {"(markdown \"Hello *world*\")", "<p>Hello <em>world</em></p>\n"},
        {"(markdown \"~~gone~~\")", "<p><del>gone</del></p>\n"},
        {"(markdown \"See www.example.org and https://example.org/a?b=1.\")",
         "<p>See <a href=\"http://www.example.org\">www.example.org</a> and "
         "<a href=\"https://example.org/a?b=1\">https://example.org/a?b=1</a>.</p>\n"},
        {"(markdown (format nil \"- [x] done~%- [ ] todo\"))",
         "<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n"
         "<li><input type=\"checkbox\" disabled=\"\" /> todo</li>\n</ul>\n"},
        {"(markdown (format nil \"| a | b |~%|---|--:|~%| 1 | 2 |\"))",
         "<table>\n<thead>\n<tr>\n<th>a</th>\n<th align=\"right\">b</th>\n</tr>\n</thead>\n"
         "<tbody>\n<tr>\n<td>1</td>\n<td align=\"right\">2</td>\n</tr>\n</tbody>\n</table>\n"},
        // The author's own HTML is kept, blocks and inline, scripts too.
        {R"lisp((markdown (format nil "<div class=\"note\">Raw</div>~%~%a <b>b</b> <script>x()</script>")))lisp",
         "<div class=\"note\">Raw</div>\n<p>a <b>b</b> <script>x()</script></p>\n"},
        {"(markdown \"Fish & chips < 3\")", "<p>Fish &amp; chips &lt; 3</p>\n"},
        {"(markdown \"Café ☃\")", "<p>Café ☃</p>\n"},
    });
}

// An id is the heading's text in lower case, with each space or line break turned into a hyphen
// and punctuation and symbols dropped; underscores and hyphens stay. Hyphens are not merged: in "½
// © — «x» ☃ x²" the five spaces all remain, which gives "---x--x". When nothing is left, as with
// "?!", the id is "section".
TEST(Markdown, HeadingsGetIdsMadeFromTheirText) {
    // A repeat takes the lowest free number after its own base. In the last case A-2 takes a-2,
    // then the As take a, a-1 and a-3, skipping the number already used. A-1 finds a-1 taken and
    // becomes a-1-1, and the final A gets a-4.
    expect_all({
        {"(markdown \"# Hello *world*\")", "<h1 id=\"hello-world\">Hello <em>world</em></h1>\n"},
        {"(markdown \"## What's new?! (2026)\")", "<h2 id=\"whats-new-2026\">What's new?! (2026)</h2>\n"},
        {"(markdown \"### `code` and snake_case\")",
         "<h3 id=\"code-and-snake_case\"><code>code</code> and snake_case</h3>\n"},
        {"(markdown \"# Café notes\")", "<h1 id=\"café-notes\">Café notes</h1>\n"},
        {"(markdown \"# ?!\")", "<h1 id=\"section\">?!</h1>\n"},
        // Any script in lower case, whatever the process's locale; symbols and emoji dropped.
        {"(markdown \"# Ünïcode Héading\")", "<h1 id=\"ünïcode-héading\">Ünïcode Héading</h1>\n"},
        {"(markdown \"# ΣΟΦΊΑ and Ⱥ, 中文 Ⅻ\")", "<h1 id=\"σοφία-and-ⱥ-中文-ⅻ\">ΣΟΦΊΑ and Ⱥ, 中文 Ⅻ</h1>\n"},
        {"(markdown \"## Debugging aspirations 👩‍💻\")",
         "<h2 id=\"debugging-aspirations-\">Debugging aspirations 👩‍💻</h2>\n"},
        {"(markdown \"# ½ © — «x» ☃ x²\")", "<h1 id=\"---x--x\">½ © — «x» ☃ x²</h1>\n"},
        {"(markdown (format nil \"Setext~%heading~%===\"))", "<h1 id=\"setext-heading\">Setext\nheading</h1>\n"},
        // Repeats are numbered; a heading inside a list item gets one too.
        {"(markdown (format nil \"# A~%# A~%- # A~%# A-1\"))",
         "<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">A</h1>\n<ul>\n<li>\n<h1 id=\"a-2\">A</h1>\n</li>\n</ul>\n"
         "<h1 id=\"a-1-1\">A-1</h1>\n"},
        // A number an earlier heading took is skipped, whichever came first.
        {"(markdown (format nil \"# A-2~%# A~%# A~%# A~%# A-1~%# A\"))",
         "<h1 id=\"a-2\">A-2</h1>\n<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">A</h1>\n<h1 id=\"a-3\">A</h1>\n"
         "<h1 id=\"a-1-1\">A-1</h1>\n<h1 id=\"a-4\">A</h1>\n"},
    });
}

// A numbering that tried again from 1 for each heading would need about 12.5 million lookups here,
// the sum of 1 to 4999. The renderer is called directly, without going through Lisp.
TEST(Markdown, ThousandsOfRepeatedHeadingsAreNumberedInOrder) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "# a\n";
    const mivo::MarkdownResult rendered = mivo::render_markdown(text);
    ASSERT_TRUE(rendered.ok) << rendered.failure;
    std::string expected = "<h1 id=\"a\">a</h1>\n";
    // Starts at 1 because the first heading keeps the plain id; the last of the 5000 is a-4999.
    for (int i = 1; i < 5000; ++i) expected += "<h1 id=\"a-" + std::to_string(i) + "\">a</h1>\n";
    EXPECT_EQ(rendered.html, expected);
}

TEST(Markdown, ATextThatIsNoStringIsATypeError) {
    // NIL is refused like the number and is not taken as an empty text.
    EXPECT_TRUE(signals("(markdown 42)", "type-error"));
    EXPECT_TRUE(signals("(markdown nil)", "type-error"));
}

TEST(Markdown, ARenderingOverItsMemoryBudgetFailsAndTheNextOneWorks) {
    std::string long_text;
    for (int i = 0; i < 2000; ++i) long_text += "# Heading " + std::to_string(i) + "\n\nSome *text*.\n\n";
    // The budget is 65,536, while the text alone has 58,890 bytes, so there is no room left for
    // the parsed nodes and the output. A failure has to give its reason and no partial HTML.
    const mivo::MarkdownResult failed = mivo::render_markdown(long_text, 64 * 1024);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.failure, "it needs more memory than a document of its size may use");
    EXPECT_TRUE(failed.html.empty());
    // The same text with the default budget. That it succeeds shows that the failed rendering left
    // nothing behind that hinders the next one.
    const mivo::MarkdownResult rendered = mivo::render_markdown(long_text);
    ASSERT_TRUE(rendered.ok) << rendered.failure;
    EXPECT_NE(rendered.html.find("<h1 id=\"heading-1999\">Heading 1999</h1>"), std::string::npos);
}

// Every cell is a node: a table of 100,000 short rows needs far more memory
// for each byte of its text than prose does.
TEST(Markdown, ALongTableOfShortRowsRendersWithinTheBudgetOfItsSize) {
    std::string table = "| a | b |\n|---|---|\n";
    for (int row = 0; row < 100000; ++row) table += "|" + std::to_string(row % 10) + "|x|\n";
    const mivo::MarkdownResult rendered = mivo::render_markdown(table);
    ASSERT_TRUE(rendered.ok) << rendered.failure;
    // The rows count from 0 to 99,999 and show their number modulo 10, so the last one holds a 9.
    // Comparing the end of the output shows that the table was not cut short.
    const std::string last_row = "<tr>\n<td>9</td>\n<td>x</td>\n</tr>\n</tbody>\n</table>\n";
    // Asserted first because the subtraction below is unsigned: on a shorter output it would wrap
    // round and substr would throw.
    ASSERT_GE(rendered.html.size(), last_row.size());
    EXPECT_EQ(rendered.html.substr(rendered.html.size() - last_row.size()), last_row);
    // Each body row comes to 22 characters, line breaks included: 5 for the opening tr, 11 for the
    // cell and 6 for the closing tr. 100,000 of them make 2,200,000, and the table's head and
    // closing tags add 55 and 18.
    EXPECT_EQ(
        eval("(length (markdown (format nil \"| a |~%|---|~%~{|~a|~%~}\" (make-list 100000 :initial-element 1))))"),
        "2200073");
}

TEST(MarkdownFile, IsNamedLikeAnIncludeAndRecordedAsOne) {
    write_site_file("md/sub/post.md", "# Post\n\nText.\n");
    write_site_file("md/sub/page.lisp", "(echo (markdown-file \"post.md\"))\n");
    // The path leads from md/parts up to md and down to sub. Taken from the page's own directory,
    // md, it would name a file that this test does not write.
    write_site_file("md/parts/layout.lisp", "(echo (div (markdown-file \"../sub/post.md\")))\n");
    write_site_file("md/via-include.lisp", "(echo (inc \"parts/layout.lisp\"))\n");
    // The building cases come before those that look into the dependency map, because the entries
    // are recorded while a page is evaluated. The page with an include has two: the include, and
    // the Markdown file that the include reads.
    expect_all({
        {"(mivo::inc-first \"md/sub/page.lisp\")", "<h1 id=\"post\">Post</h1>\n<p>Text.</p>\n"},
        {"(mapcar #'mivo::display-name (gethash (truename \"md/sub/page.lisp\") mivo::*lisp-dependencies*))",
         "(\"" + (site() / "md/sub/post.md").string() + "\")"},
        // Relative to the file being evaluated, the include, not the page.
        {"(mivo::inc-first \"md/via-include.lisp\")", "<div><h1 id=\"post\">Post</h1>\n<p>Text.</p>\n</div>"},
        {"(length (gethash (truename \"md/via-include.lisp\") mivo::*lisp-dependencies*))", "2"},
    });
}

TEST(MarkdownFile, AFileThatIsNotUtf8OrMissingFailsNamingIt) {
    // E9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, which the line break after it
    // cannot continue.
    write_site_file("md/latin1.md", "caf\xe9\n");
    write_site_file("md/latin1.lisp", "(echo (markdown-file \"latin1.md\"))\n");
    write_site_file("md/missing.lisp", "(echo (markdown-file \"nowhere.md\"))\n");
    // An error comes back from eval as text that holds its type and report, so the failure can be
    // searched like any other result.
    const std::string latin1 = eval("(mivo::inc-first \"md/latin1.lisp\")");
    EXPECT_NE(latin1.find("FILE-FAILURE"), std::string::npos) << latin1;
    EXPECT_NE(latin1.find((site() / "md/latin1.md").string() + ": not UTF-8 text"), std::string::npos) << latin1;
    const std::string missing = eval("(mivo::inc-first \"md/missing.lisp\")");
    EXPECT_NE(missing.find("nowhere.md"), std::string::npos) << missing;
}

TEST(PageInfo, DoesNothingWhenEvaluated) {
    // An evaluated argument would turn the second result into the text of an error.
    expect_all({
        {"(page-info :title \"Hello\" :date \"2026-12-01\")", "NIL"},
        {"(page-info :title (error \"never evaluated\"))", "NIL"},
    });
}

// A blog: three posts in blog/posts, one excluded, one without page-info.
void write_blog(const std::string& root) {
    // The directory differs for each test, because all of them write below the same site. This
    // post and the next carry dates; the other pages have none and show how a missing date is
    // treated.
    write_site_file(root + "/posts/hello.lisp",
                    ";;; A post.\n\n(page-info :title \"Hello\" :date \"2026-12-01\" :summary \"First\" :n 3)\n"
                    "(echo (p \"hello\"))\n");
    // The upper-case head must be recognised too. The space in the name shows up as %20 in links,
    // and the error form under :later would fail the listing if it were ever evaluated.
    write_site_file(root + "/posts/second post.lisp",
                    "(PAGE-INFO :title \"Second\" :date \"2026-12-05\" :tags (a b) :later (error \"no\"))\n"
                    "(echo (p \"2\"))\n");
    write_site_file(root + "/posts/untitled.lisp", "(echo (p \"no page-info\"))\n");
    write_site_file(root + "/posts/draft.lisp", "(page-info :title \"Draft\")\n");
    // The draft has a readable page-info, so only its entry here keeps it out of the listings.
    write_site_file(root + "/posts/exclude.lisp", "(\"draft.lisp\")\n");
    write_site_file(root + "/posts/notes.md", "not a page\n");
    // A listing made from another directory includes this page like the rest, but the listing it
    // makes itself leaves it out.
    write_site_file(root + "/posts/index.lisp",
                    "(echo (mapcar (lambda (r) (list (page-get r :title) \" \")) (pages \".\")))\n");
}

std::string titles(const std::string& dir, const std::string& options = "") {
    return eval("(mapcar (lambda (r) (page-get r :title)) (pages \"" + dir + "\"" + options + "))");
}

TEST(Pages, ListTheSourcesOfADirectoryWithTheirPageInfo) {
    write_blog("blog1");
    write_site_file("blog1/index.lisp", "(echo)\n");
    // Relative names resolve against this variable, so the forms below can be written as in a page
    // of blog1.
    eval("(setf *default-pathname-defaults* (truename \"blog1/\"))");
    // Name order goes by the file and not the title. A page without a :title is listed under its
    // file's name, as "index" and "untitled" are. Sorting by :date puts the undated pages last in
    // either direction and keeps them in name order, while :reverse without a key turns the whole
    // list round.
    expect_all({
        // Name order; the exclusion file and what it lists are left out.
        {"(mapcar (lambda (r) (page-get r :title)) (pages \"posts/\"))",
         "(\"Hello\" \"index\" \"Second\" \"untitled\")"},
        {"(mapcar (lambda (r) (page-get r :title)) (pages \"posts\" :sort-by :date))",
         "(\"Hello\" \"Second\" \"index\" \"untitled\")"},
        // Records without the key stay last.
        {"(mapcar (lambda (r) (page-get r :title)) (pages \"posts/\" :sort-by :date :reverse t))",
         "(\"Second\" \"Hello\" \"index\" \"untitled\")"},
        {"(mapcar (lambda (r) (page-get r :title)) (pages \"posts/\" :reverse t))",
         "(\"untitled\" \"Second\" \"index\" \"Hello\")"},
        {"(mapcar #'page-href (pages \"posts/\"))",
         "(\"posts/hello.html\" \"posts/index.html\" \"posts/second%20post.html\" \"posts/untitled.html\")"},
        // The forms are read, never evaluated.
        {"(page-get (second (pages \"posts/\" :sort-by :date)) :later)", "(ERROR \"no\")"},
        {"(page-get (second (pages \"posts/\" :sort-by :date)) :tags)", "(A B)"},
        {"(page-get (first (pages \"posts/\")) :n)", "3"},
        {"(page-get (first (pages \"posts/\")) :missing)", "NIL"},
        {"(mivo::display-name (page-source (first (pages \"posts/\"))))", (site() / "blog1/posts/hello.lisp").string()},
        {"(mivo::display-name (page-html (first (pages \"posts/\"))))", (site() / "blog1/posts/hello.html").string()},
        {"(pages \"nowhere/\")", "#<ERROR FILE-FAILURE: Cannot list " + (site() / "blog1/nowhere/").string() +
                                     ": no directory inside the document root>"},
        {"(mivo::process-directory \"nowhere/\")", "#<ERROR FILE-FAILURE: Cannot build " +
                                                       (site() / "blog1/nowhere/").string() +
                                                       ": no directory inside the document root>"},
    });
    // The variable is shared by all tests in the process; left as it is, their relative names
    // would resolve below blog1.
    eval("(setf *default-pathname-defaults* mivo::*document-root*)");
}

// The page-info form is found past whatever the reader skips before the
// first form: blanks, the byte order mark an editor may put first, comments.
TEST(Pages, FindThePageInfoPastWhatTheReaderSkips) {
    const std::string bom = "\xEF\xBB\xBF";
    // The names start with the letters a to e because the listing is sorted by name, which fixes
    // the order of the titles expected below. The last source has the mark between the head and
    // the first key, where it must be skipped as well.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"a-bom", bom + "(page-info :title \"bom\")\n"},
        {"b-bom-comment", bom + ";;; A post.\n\n(page-info :title \"bom, comment\")\n"},
        {"c-blanks", " \t\r\n\f(page-info :title \"blanks\")\n"},
        {"d-block-comment", "#| A post. |#\n(page-info :title \"block comment\")\n"},
        {"e-bom-after-head", "(page-info" + bom + ":title \"bom after the head\")\n"},
    };
    for (const auto& [name, text] : sources) write_site_file("bom/" + name + ".lisp", text);
    EXPECT_EQ(titles("bom/"), "(\"bom\" \"bom, comment\" \"blanks\" \"block comment\" \"bom after the head\")");
}

TEST(Pages, HrefsAreRelativeToThePageBeingBuilt) {
    write_blog("blog2");
    // Links are taken from the page being built and the directory to list from the file that calls
    // pages. The two agree for this page and differ for the include below.
    write_site_file("blog2/list.lisp", "(echo (mapcar (lambda (r) (list (page-href r) \" \")) (pages \"posts/\")))\n");
    // Two levels down, so each link has to climb two levels before it enters blog2.
    write_site_file("other/deep/list.lisp",
                    "(echo (mapcar (lambda (r) (list (page-href r) \" \")) (pages \"../../blog2/posts/\")))\n");
    // An include elsewhere lists relative to itself, links relative to the page.
    write_site_file("blog2/parts/list.lisp",
                    "(echo (mapcar (lambda (r) (list (page-href r) \" \")) (pages \"../posts/\")))\n");
    // The include reaches the posts through "../posts/", yet its links must start with "posts/",
    // since they end up in a page that lies in blog2.
    write_site_file("blog2/via.lisp", "(echo (inc \"parts/list.lisp\"))\n");
    write_site_file("colon/Re:x.lisp", "(echo)\n");
    // The page leaves itself out, so the first record is the other file. A link that began with
    // "Re:" would be read as an address with the scheme Re; the "./" in front prevents that.
    write_site_file("colon/list.lisp", "(echo (page-href (first (pages \".\"))))\n");
    // The file's name really contains the five characters "&amp;". Left as they are in an
    // attribute, a browser would decode them to a single & and ask for another file.
    write_site_file("amp/a&amp;b.lisp", "(echo)\n");
    write_site_file("amp/list.lisp", "(echo (page-href (first (pages \".\"))))\n");
    expect_all({
        {"(mivo::inc-first \"blog2/list.lisp\")",
         "posts/hello.html posts/index.html posts/second%20post.html posts/untitled.html "},
        {"(mivo::inc-first \"other/deep/list.lisp\")",
         "../../blog2/posts/hello.html ../../blog2/posts/index.html ../../blog2/posts/second%20post.html "
         "../../blog2/posts/untitled.html "},
        {"(mivo::inc-first \"blog2/via.lisp\")",
         "posts/hello.html posts/index.html posts/second%20post.html posts/untitled.html "},
        // The page being built is not in its own listing; a colon is no scheme.
        {"(mivo::inc-first \"blog2/posts/index.lisp\")", "Hello Second untitled "},
        {"(mivo::inc-first \"colon/list.lisp\")", "./Re:x.html"},
        // Put into an attribute as it is, an & would start a character reference.
        {"(mivo::inc-first \"amp/list.lisp\")", "a%26amp;b.html"},
    });
}

TEST(Pages, AMalformedPageInfoFailsNamingTheSource) {
    // The string is never closed, so the reader runs into the end of the file, which has a message
    // of its own.
    write_site_file("bad1/a.lisp", "(page-info :title \"unfinished\n");
    // A key without a value is no property list.
    write_site_file("bad2/a.lisp", "(page-info :title)\n");
    // The "#." asks the reader to evaluate the form that follows while it reads; the error has to
    // be reported as page-info that cannot be read.
    write_site_file("bad3/a.lisp", "(page-info :title #.(error \"evaluated\"))\n");
    EXPECT_NE(eval("(pages \"bad1/\")").find("cannot be read: the file ends inside the form."), std::string::npos);
    for (const char* dir : {"bad1", "bad2", "bad3"}) {
        const std::string result = eval(std::string("(pages \"") + dir + "/\")");
        EXPECT_NE(result.find("The page-info form of " + (site() / dir / "a.lisp").string() + " cannot be read"),
                  std::string::npos)
            << result;
    }
}

// Whether PAGE (below the site) is stale for its generated page.
std::string stale(const std::string& page) {
    // Cutting four characters takes off "lisp" and leaves the dot, so "blog3/index.lisp" becomes
    // "blog3/index.html". PAGE has to end in ".lisp".
    std::string html = page.substr(0, page.size() - 4) + "html";
    return eval("(file-needs-rebuild-p \"" + page + "\" \"" + html + "\")");
}

// Builds PAGE, writes its generated page and dates every file of DIR and
// the page in the past, the generated page last.
void build_in_past(const std::string& page, const std::vector<std::string>& files) {
    const std::string html = page.substr(0, page.size() - 4) + "html";
    // The form ends in t, so any other text is a failed build. A failed assertion leaves only this
    // helper; the test that called it goes on.
    ASSERT_EQ(eval("(progn (mivo::convert-file \"" + page + "\" \"" + html + "\") t)"), "T");
    // The times are set after the build, because the build writes files and so changes times
    // itself.
    for (const std::string& file : files) set_mtime(file, kPast);
    set_mtime(page, kPast);
    // Ten seconds after the sources, so the page counts as fresh. Tests then use kPast + 20 for
    // something newer than the page and kPast + 10 for something of the same second.
    set_mtime(html, kPast + 10);
}

TEST(Pages, TheListingPageIsStaleWhenTheListingChanges) {
    write_blog("blog3");
    write_site_file("blog3/index.lisp", "(echo (length (pages \"posts/\")))\n");
    // The last entry is the directory itself, whose time changes when an entry is added, removed
    // or renamed. The draft and notes.md keep their present time, later than the page's; as
    // neither is listed, that does not make the page stale.
    const std::vector<std::string> files = {"blog3/posts/hello.lisp",    "blog3/posts/second post.lisp",
                                            "blog3/posts/untitled.lisp", "blog3/posts/index.lisp",
                                            "blog3/posts/exclude.lisp",  "blog3/posts"};
    build_in_past("blog3/index.lisp", files);
    EXPECT_EQ(stale("blog3/index.lisp"), "NIL");
    // A file in the directory that is no page source: listed again, not stale.
    write_site_file("blog3/posts/hello.html", "x");
    // A newer directory alone is no reason to rebuild. It only makes the listing be taken again,
    // and here that comes out the same.
    set_mtime("blog3/posts", kPast + 20);
    EXPECT_EQ(stale("blog3/index.lisp"), "NIL");
    // A post added.
    write_site_file("blog3/posts/third.lisp", "(echo)\n");
    EXPECT_EQ(stale("blog3/index.lisp"), "T");
    build_in_past("blog3/index.lisp", files);
    // The five are hello, index, second post, third and untitled. The index counted is the one in
    // posts, not the page that does the listing.
    EXPECT_EQ(read_site_file("blog3/index.html"), "5");
    // A listed post changed (its page-info, say).
    set_mtime("blog3/posts/hello.lisp", kPast + 20);
    EXPECT_EQ(stale("blog3/index.lisp"), "T");
    build_in_past("blog3/index.lisp", files);
    // A post removed, in the very second the page was written.
    std::filesystem::remove(site() / "blog3/posts/third.lisp");
    // File times are compared to the second here, so with equal times it cannot be told whether
    // the removal came before or after the page was written. Equal therefore has to count as
    // possibly changed.
    set_mtime("blog3/posts", kPast + 10);
    EXPECT_EQ(stale("blog3/index.lisp"), "T");
    build_in_past("blog3/index.lisp", files);
    // A post renamed.
    std::filesystem::rename(site() / "blog3/posts/untitled.lisp", site() / "blog3/posts/titled.lisp");
    // The number of pages stays at four and the renamed file keeps its own time, so only a
    // comparison of the names can notice this.
    set_mtime("blog3/posts", kPast + 20);
    EXPECT_EQ(stale("blog3/index.lisp"), "T");
    // A post newly excluded: the exclusion file is a dependency.
    std::filesystem::rename(site() / "blog3/posts/titled.lisp", site() / "blog3/posts/untitled.lisp");
    // The old name is back before this call, because the list of files to date contains
    // untitled.lisp.
    build_in_past("blog3/index.lisp", files);
    write_site_file("blog3/posts/exclude.lisp", "(\"draft.lisp\" \"untitled.lisp\")\n");
    // Ten seconds later than the page, so the changed exclusion file is enough to make it stale.
    set_mtime("blog3/posts/exclude.lisp", kPast + 20);
    EXPECT_EQ(stale("blog3/index.lisp"), "T");
}

TEST(Pages, ListingsSurviveTheDependencyFile) {
    write_blog("blog4");
    write_site_file("blog4/index.lisp", "(echo (length (pages \"posts/\")))\n");
    // The entry has the page's path first and then the list of files it includes, with no :pages
    // listing among them.
    write_site_file("blog4/old-deps.lisp", "\n(#P\"" + (site() / "blog4/index.lisp").string() + "\" (#P\"" +
                                               (site() / "blog4/posts/hello.lisp").string() + "\"))");
    // The order of the cases matters: the first builds the page and writes deps.lisp, which the
    // second reads back. Equality is checked on the entry for this page only, since the map also
    // holds those of other tests.
    expect_all({
        {"(progn (mivo::inc-first \"blog4/index.lisp\")"
         "       (write-hash mivo::*lisp-dependencies* \"blog4/deps.lisp\")"
         "       (equal (gethash (truename \"blog4/index.lisp\") (read-hash \"blog4/deps.lisp\"))"
         "              (gethash (truename \"blog4/index.lisp\") mivo::*lisp-dependencies*)))",
         "T"},
        {"(car (find-if #'consp (gethash (truename \"blog4/index.lisp\") (read-hash \"blog4/deps.lisp\"))))", ":PAGES"},
        // A file of the earlier format, with includes only, reads as it did.
        {"(mapcar #'pathnamep (gethash (truename \"blog4/index.lisp\") (read-hash \"blog4/old-deps.lisp\")))", "(T)"},
    });
    const std::string deps = read_site_file("blog4/deps.lisp");
    // Looks at the file's own text: a listing is written as :PAGES, the directory and then what
    // was listed, each path readable again as a pathname.
    EXPECT_NE(deps.find("(:PAGES #P\"" + (site() / "blog4/posts/").string() + "\" #P\"" +
                        (site() / "blog4/posts/hello.lisp").string() + "\""),
              std::string::npos)
        << deps;
}

TEST(AtomFeed, IsWrittenWholeFromTheRecords) {
    write_blog("feed1");
    write_site_file("feed1/index.lisp",
                    "(write-atom-feed \"feed.xml\" (pages \"posts/\" :sort-by :date :reverse t)"
                    " :title \"Fish & <chips>\" :base-url \"https://example.org/\" :author \"Ann\")\n");
    // This page and the index have no :date, so the feed uses the time of their files. Set before
    // both dated posts, they leave the post of 5 December as the newest, and the feed's own date
    // does not depend on when the test runs.
    set_mtime("feed1/posts/untitled.lisp", 1767225600);  // 2026-01-01T00:00:00Z
    set_mtime("feed1/posts/index.lisp", 1767225600);
    // Writing the feed adds nothing to the page, so the result is empty.
    ASSERT_EQ(eval("(mivo::inc-first \"feed1/index.lisp\")"), "");
    const std::string feed = read_site_file("feed1/feed.xml");
    // Addresses are the base address and the path below the site, with no doubled slash although
    // the base ends in one. The second link names the page that writes the feed, and the feed's
    // date is that of its newest entry. The first entry is Second because the records were sorted
    // by date in reverse.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
        "  <title>Fish &amp; &lt;chips&gt;</title>\n"
        "  <id>https://example.org/feed1/feed.xml</id>\n"
        "  <link rel=\"self\" href=\"https://example.org/feed1/feed.xml\"/>\n"
        "  <link href=\"https://example.org/feed1/index.html\"/>\n"
        "  <updated>2026-12-05T00:00:00Z</updated>\n"
        "  <author><name>Ann</name></author>\n"
        "  <entry>\n"
        "    <title>Second</title>\n";
    EXPECT_EQ(feed.substr(0, head.size()), head);
    EXPECT_NE(feed.find("  <entry>\n    <title>Hello</title>\n"
                        "    <link href=\"https://example.org/feed1/posts/hello.html\"/>\n"
                        "    <id>https://example.org/feed1/posts/hello.html</id>\n"
                        "    <updated>2026-12-01T00:00:00Z</updated>\n"
                        "    <summary>First</summary>\n  </entry>\n"),
              std::string::npos)
        << feed;
    // Without a date, the source's write date.
    EXPECT_NE(feed.find("<title>untitled</title>\n    <link href=\"https://example.org/feed1/posts/untitled.html\"/>\n"
                        "    <id>https://example.org/feed1/posts/untitled.html</id>\n"
                        "    <updated>2026-01-01T00:00:00Z</updated>\n"),
              std::string::npos)
        << feed;
    EXPECT_NE(feed.find("posts/second%20post.html"), std::string::npos) << feed;
    // Eight characters are "</feed>" and its line break, so nothing was cut off at the end.
    EXPECT_EQ(feed.substr(feed.size() - 8), "</feed>\n");
}

TEST(AtomFeed, ASettingOrDateItCannotUseIsAnError) {
    write_site_file("feed2/posts/a.lisp", "(page-info :title \"A\" :date \"Dec 1\")\n");
    write_site_file("feed2/posts/b.lisp", "(page-info :title \"B\" :date \"2026-12-01T10:30:00+01:00\")\n");
    eval("(setf *default-pathname-defaults* (truename \"feed2/\"))");
    // The settings are checked before the records: the third call meets the same bad date as the
    // fourth, but its missing author is what gets reported. Times are given in UTC, so 10:30 at
    // +01:00 becomes 09:30, and a fraction of a second is dropped. Character 7 is not allowed in
    // XML at all and is left out, not escaped.
    expect_all({
        {"(write-atom-feed \"f.xml\" nil :author \"A\")",
         "#<ERROR SIMPLE-ERROR: write-atom-feed needs :base-url, the site's absolute address (such as "
         "\"https://example.org/\"), not NIL.>"},
        {"(write-atom-feed \"f.xml\" nil :base-url \"example.org\" :author \"A\")",
         "#<ERROR SIMPLE-ERROR: write-atom-feed needs :base-url, the site's absolute address (such as "
         "\"https://example.org/\"), not \"example.org\".>"},
        {"(write-atom-feed \"f.xml\" (pages \"posts/\") :base-url \"https://e.org\")",
         "#<ERROR SIMPLE-ERROR: write-atom-feed needs :author, or an :author in every page's page-info: "
         "an Atom feed names who wrote it.>"},
        {"(write-atom-feed \"f.xml\" (pages \"posts/\") :base-url \"https://e.org\" :author \"A\")",
         "#<ERROR SIMPLE-ERROR: The date \"Dec 1\" of " + (site() / "feed2/posts/a.lisp").string() +
             " is neither YYYY-MM-DD nor an RFC 3339 date and time.>"},
        {"(mivo::rfc3339-time (mivo::parse-date \"2026-12-01T10:30:00+01:00\" nil))", "2026-12-01T09:30:00Z"},
        {"(mivo::rfc3339-time (mivo::parse-date \"2026-12-01T10:30:00.25Z\" nil))", "2026-12-01T10:30:00Z"},
        {R"lisp((mivo::xml-text (format nil "a~cb\"<&>" (code-char 7))))lisp", "ab&quot;&lt;&amp;&gt;"},
    });
    eval("(setf *default-pathname-defaults* mivo::*document-root*)");
}

TEST(AtomFeed, ADateIsADayOfTheCalendar) {
    // Dates of the right shape whose fields name no day or time are errors,
    // not another day: 2026-13-45 is not 2027-02-14.
    const auto parsed = [](const std::string& date) {
        // Whatever the error, the result is :REJECTED, so the table need not repeat the messages.
        return "(handler-case (mivo::rfc3339-time (mivo::parse-date \"" + date + "\" nil)) (error () :rejected))";
    };
    std::vector<Case> cases;
    // 2026 is no leap year, and neither is 2100, which divides by 100 but not by 400. An hour of
    // 24 and a second of 61 are refused, and the offset has limits of its own: 24 hours or 60
    // minutes are too many.
    for (const char* date :
         {"2026-13-45", "2026-13-01", "2026-00-10", "2026-12-00", "2026-12-32", "2026-04-31", "2026-02-29",
          "2100-02-29", "2026-12-01T24:00:00Z", "2026-12-01T25:00:00Z", "2026-12-01T10:60:00Z", "2026-12-01T10:00:61Z",
          "2026-12-01T10:00:00+24:00", "2026-12-01T10:00:00+01:60"}) {
        cases.push_back({parsed(date), ":REJECTED"});
    }
    // The accepted edges. 2028 and 2000 are leap years. With the offset -23:59 the time moves on
    // by 23 hours and 59 minutes, to 23:58:59 of the next day. Second 60 is a leap second and
    // carries over into the next midnight.
    cases.push_back({parsed("2028-02-29"), "2028-02-29T00:00:00Z"});
    cases.push_back({parsed("2000-02-29T12:00:00Z"), "2000-02-29T12:00:00Z"});
    cases.push_back({parsed("2026-12-31T23:59:59-23:59"), "2027-01-01T23:58:59Z"});
    cases.push_back({parsed("2016-12-31T23:59:60Z"), "2017-01-01T00:00:00Z"});
    expect_all(cases);
}

TEST(AtomFeed, FeedsAndSitemapsAreWrittenOnlyInsideTheDocumentRoot) {
    // Named out of the root, directly or through a link to a directory
    // outside it: a file error, and nothing is written there.
    const std::filesystem::path outside = site().parent_path() / "outside-of-the-site";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(site() / "feed4");
    // A link left by an earlier run would make the creation below throw. Removing one that is not
    // there is no error.
    std::filesystem::remove(site() / "feed4/away");
    std::filesystem::create_directory_symlink(outside, site() / "feed4/away");
    const std::string args = " :base-url \"https://e.org/\"";
    // From feed4 the first two forms climb to the site and then to its parent, beside which no
    // check of the links is needed to see that they leave. The other two look like paths inside
    // the root until the link is followed.
    for (const std::string& form :
         {"(write-atom-feed \"../../outside-of-the-site/f.xml\" nil :author \"A\"" + args + ")",
          "(write-sitemap \"../../outside-of-the-site/f.xml\"" + args + ")",
          "(write-atom-feed \"away/f.xml\" nil :author \"A\"" + args + ")",
          "(write-sitemap \"away/f.xml\"" + args + ")"}) {
        // Removed before each form, so that a file found afterwards can only be the work of that
        // form.
        std::filesystem::remove(outside / "f.xml");
        write_site_file("feed4/index.lisp", form + "\n");
        EXPECT_TRUE(signals("(mivo::inc-first \"feed4/index.lisp\")", "file-error")) << form;
        EXPECT_FALSE(std::filesystem::exists(outside / "f.xml")) << form;
    }
    // The same page with the same settings succeeds inside the root, so the refusals above are due
    // to the place alone.
    write_site_file("feed4/index.lisp", "(write-sitemap \"sitemap.xml\"" + args + ")\n");
    EXPECT_EQ(eval("(mivo::inc-first \"feed4/index.lisp\")"), "");
    EXPECT_TRUE(std::filesystem::exists(site() / "feed4/sitemap.xml"));
}

TEST(Sitemap, ListsEveryPageTheBatchBuilds) {
    // An exclusion file can name a directory as well as a page; everything below it is then left
    // out.
    write_site_file("map/exclude.lisp", "(\"hidden\")\n");
    write_site_file("map/hidden/a.lisp", "(echo)\n");
    write_site_file("map/a b.lisp", "(page-info :date \"2026-12-01\")\n");
    // A page whose page-info cannot be read is listed without a date.
    write_site_file("map/bad.lisp", "(page-info :date)\n");
    write_site_file("map/sub/c.lisp", "(echo)\n");
    write_site_file("map/writer.lisp", "(write-sitemap \"sitemap.xml\" :base-url \"https://example.org\")\n");
    ASSERT_EQ(eval("(mivo::inc-first \"map/writer.lisp\")"), "");
    const std::string sitemap = read_site_file("map/sitemap.xml");
    EXPECT_NE(sitemap.find("<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"), std::string::npos);
    // The four entries are searched as one text, so their order and the absence of anything
    // between them are checked as well. Pages without a usable date have no lastmod element.
    EXPECT_NE(sitemap.find("  <url><loc>https://example.org/map/a%20b.html</loc>"
                           "<lastmod>2026-12-01T00:00:00Z</lastmod></url>\n"
                           "  <url><loc>https://example.org/map/bad.html</loc></url>\n"
                           "  <url><loc>https://example.org/map/sub/c.html</loc></url>\n"
                           "  <url><loc>https://example.org/map/writer.html</loc></url>\n"),
              std::string::npos)
        << sitemap;
    // The sitemap covers the whole site, so no listed page of any test may have "hidden" or
    // "exclude" in its path, or these checks fail.
    EXPECT_EQ(sitemap.find("hidden"), std::string::npos) << sitemap;
    EXPECT_EQ(sitemap.find("exclude"), std::string::npos) << sitemap;
}

// The sitemap walks the tree as a batch build does: exclusion files and the
// pages they list left out, a linked page a page of its own, a directory
// reached through links visited once.
TEST(Sitemap, ListsThePagesABatchBuildBuilds) {
    write_site_file("walk/exclude.lisp", "(\"skip.lisp\" \"hidden\")\n");
    write_site_file("walk/a.lisp", "(echo)\n");
    write_site_file("walk/skip.lisp", "(echo)\n");
    write_site_file("walk/hidden/h.lisp", "(echo)\n");
    write_site_file("walk/d/b.lisp", "(echo)\n");
    write_site_file("walk/d/exclude.lisp", "()\n");
    // Leads back to the directory it lies in. A walk that did not remember where it had been would
    // go round in it without end.
    std::filesystem::create_directory_symlink(site() / "walk/d", site() / "walk/d/loop");
    // A second way to the same directory. Its page is expected once, below walk/d and not below
    // walk/again.
    std::filesystem::create_directory_symlink(site() / "walk/d", site() / "walk/again");
    std::filesystem::create_symlink(site() / "walk/a.lisp", site() / "walk/link.lisp");
    write_site_file("walk/writer.lisp", "(write-sitemap \"sitemap.xml\" :base-url \"https://example.org\")\n");
    // Builds the directory and lists the generated pages as names below the site, sorted, because
    // the order in which the build returns them is not what is tested.
    const std::string built = eval(
        "(let ((root (mivo::root-file-name))) (format nil \"~{~a~%~}\" (sort (mapcar (lambda (page) "
        "(subseq (mivo::pathname-file-name page) (length root))) (process-directory \"walk/\")) #'string<)))");
    EXPECT_EQ(built, "walk/a.html\nwalk/d/b.html\nwalk/link.html\nwalk/writer.html\n");
    // The build above evaluated writer.lisp, which wrote this file.
    const std::string sitemap = read_site_file("walk/sitemap.xml");
    std::string listed;
    // The sitemap is of the whole site, whose other pages are other tests'.
    const std::string prefix = "<loc>https://example.org/walk/";
    // Starting one character further on finds the next address; the loop ends when there is none.
    for (std::size_t at = sitemap.find(prefix); at != std::string::npos; at = sitemap.find(prefix, at + 1)) {
        // Steps back over "walk/", so that each name starts as in the build's list, for example
        // "walk/d/b.html", and the two texts can be compared whole.
        const std::size_t start = at + prefix.size() - std::string("walk/").size();
        listed += sitemap.substr(start, sitemap.find("</loc>", start) - start) + "\n";
    }
    EXPECT_EQ(listed, built) << sitemap;
}

// What the page source PAGE (below the site) depends on, as PAGE-DEPENDENCIES
// gives it after building the page: the names below the site's directory
// PREFIX, without it, one a line.
std::string dependencies_below(const std::string& page, const std::string& prefix) {
    const std::string html = page.substr(0, page.size() - 4) + "html";
    const std::string built = eval("(progn (mivo::convert-file \"" + page + "\" \"" + html + "\") t)");
    // The text of the failed build is returned in place of the names, so the caller's comparison
    // shows what went wrong.
    if (built != "T") return built;
    // A name is kept only if the prefix stands at its very start. The slash at the prefix's end
    // keeps "deps" from also matching "deps-map", and the directory itself comes out as an empty
    // line.
    return eval("(let ((prefix " + lisp_string((site() / prefix).string() + "/") +
                ")) (format nil \"~{~a~%~}\" (loop for file in (mivo::page-dependencies (truename \"" + page +
                "\")) for name = (mivo::display-name file) when (eql 0 (search prefix name)) collect (subseq "
                "name (length prefix)))))");
}

TEST(PageDependencies, AreTheFilesAndDirectoriesThatDecideStaleness) {
    // One include inside another: the inner file is finished first and therefore comes first in
    // the expected list.
    write_site_file("deps/parts/a.lisp", "(echo (inc \"b.lisp\"))\n");
    write_site_file("deps/parts/b.lisp", "(echo \"b\")\n");
    write_site_file("deps/text.md", "Text.\n");
    write_site_file("deps/posts/one.lisp", "(page-info :title \"One\" :date \"2026-12-01\")\n");
    write_site_file("deps/posts/two.lisp", "(page-info :title \"Two\" :date \"2026-12-02\")\n");
    write_site_file("deps/posts/draft.lisp", "(page-info :title \"Draft\")\n");
    write_site_file("deps/posts/exclude.lisp", "(\"draft.lisp\")\n");
    write_site_file("deps/plain.lisp", "(echo (inc \"parts/a.lisp\"))\n");
    write_site_file("deps/markdown.lisp", "(echo (markdown-file \"text.md\"))\n");
    write_site_file("deps/list.lisp", "(echo (length (pages \"posts/\")))\n");
    write_site_file("deps/posts/index.lisp", "(echo (length (pages \".\")))\n");
    // RECORDS is a placeholder of seven characters; each feed page below puts its own expression
    // in its place.
    const std::string feed = "(write-atom-feed \"feed.xml\" RECORDS :author \"A\" :base-url \"https://e.org/\")\n";
    // A feed covers the directories of its records, however they were chosen.
    write_site_file("deps/feed.lisp",
                    std::string(feed).replace(feed.find("RECORDS"), 7,
                                              "(remove \"One\" (pages \"posts/\") :key (lambda (r) (page-get r "
                                              ":title)) :test #'string=)"));
    write_site_file("deps/empty-feed.lisp", std::string(feed).replace(feed.find("RECORDS"), 7, "nil"));
    // The sitemap covers every directory it walks.
    write_site_file("deps-map/a.lisp", "(echo)\n");
    write_site_file("deps-map/sub/c.lisp", "(echo)\n");
    write_site_file("deps-map/sub/exclude.lisp", "()\n");
    write_site_file("deps-map/writer.lisp", "(write-sitemap \"sitemap.xml\" :base-url \"https://e.org/\")\n");
    // The exclusion file comes first, then the pages by name, then the directory. The draft is
    // missing, since only the exclusion file decides about it. The feed page expects the same list
    // although it drops the record titled One.
    const std::string listing = "posts/exclude.lisp\nposts/index.lisp\nposts/one.lisp\nposts/two.lisp\nposts/\n";
    // A sitemap depends on the whole site, so its row shows only what lies below deps-map.
    // Subdirectories come before the pages beside them, and the empty line at the end is deps-map
    // itself. A feed without records depends on no directory.
    const struct {
        const char* page;
        const char* prefix;
        std::string expected;
    } table[] = {
        {"deps/plain.lisp", "deps", "parts/b.lisp\nparts/a.lisp\n"},
        {"deps/markdown.lisp", "deps", "text.md\n"},
        {"deps/list.lisp", "deps", listing},
        // The page that lists is left out of its own listing.
        {"deps/posts/index.lisp", "deps", "posts/exclude.lisp\nposts/one.lisp\nposts/two.lisp\nposts/\n"},
        {"deps/feed.lisp", "deps", listing},
        {"deps/empty-feed.lisp", "deps", ""},
        {"deps-map/writer.lisp", "deps-map", "sub/exclude.lisp\nsub/c.lisp\nsub/\na.lisp\n\n"},
    };
    for (const auto& row : table) EXPECT_EQ(dependencies_below(row.page, row.prefix), row.expected) << row.page;
}

TEST(PageDependencies, ASitemapIsStaleWhenTheSiteItCoversChanges) {
    write_site_file("map-stale/a.lisp", "(page-info :title \"A\")\n(echo)\n");
    write_site_file("map-stale/sub/b.lisp", "(echo)\n");
    write_site_file("map-stale/writer.lisp", "(write-sitemap \"sitemap.xml\" :base-url \"https://e.org/\")\n");
    ASSERT_EQ(eval("(progn (mivo::convert-file \"map-stale/writer.lisp\" \"map-stale/writer.html\") t)"), "T");
    // The site's other files are other tests', written just now: the page
    // is dated after all of them.
    const time_t later = std::time(nullptr) + 1000;
    // Has to follow each rebuild, because building writes the page anew with the present time, and
    // the site's other files might then seem newer.
    const auto built_later = [&] { set_mtime("map-stale/writer.html", later); };
    built_later();
    EXPECT_EQ(stale("map-stale/writer.lisp"), "NIL");
    // The walk's listings, subdirectories among their entries, survive the
    // dependency file.
    EXPECT_EQ(eval("(let ((key (truename \"map-stale/writer.lisp\"))) (mivo::write-hash mivo::*lisp-dependencies* "
                   "\"map-stale/deps.lisp\") (equal (gethash key (mivo::read-hash \"map-stale/deps.lisp\")) "
                   "(gethash key mivo::*lisp-dependencies*)))"),
              "T");
    // The file ends in .lisp and lies in a directory that the sitemap covers. Left there, it would
    // count as an added page and make the next checks stale for the wrong reason.
    std::filesystem::remove(site() / "map-stale/deps.lisp");
    // A page added in a walked directory.
    write_site_file("map-stale/sub/new.lisp", "(echo)\n");
    // Newer than the page, so the directory is listed again and the new source is found.
    set_mtime("map-stale/sub", later + 10);
    EXPECT_EQ(stale("map-stale/writer.lisp"), "T");
    ASSERT_NE(eval("(progn (mivo::convert-file \"map-stale/writer.lisp\" \"map-stale/writer.html\") t)"), "NIL");
    EXPECT_NE(read_site_file("map-stale/sitemap.xml").find("map-stale/sub/new.html"), std::string::npos);
    built_later();
    EXPECT_EQ(stale("map-stale/writer.lisp"), "NIL");
    // A covered page's source changed (its page-info, say).
    set_mtime("map-stale/a.lisp", later + 10);
    EXPECT_EQ(stale("map-stale/writer.lisp"), "T");
    // Put back before the page's time, so that the next stale result has the removed page as its
    // only cause.
    set_mtime("map-stale/a.lisp", later - 10);
    // A page removed.
    std::filesystem::remove(site() / "map-stale/sub/new.lisp");
    // The same second as the page and not a later one: that is enough for the listing to be taken
    // again.
    set_mtime("map-stale/sub", later);
    EXPECT_EQ(stale("map-stale/writer.lisp"), "T");
    ASSERT_NE(eval("(progn (mivo::convert-file \"map-stale/writer.lisp\" \"map-stale/writer.html\") t)"), "NIL");
    built_later();
    // A page in a new directory, as the directory is made: the walk goes on
    // into it from now on.
    std::filesystem::create_directories(site() / "map-stale/sub/deeper");
    // The new directory is still empty. Its name among the entries is already a change, since
    // pages may appear in it later.
    set_mtime("map-stale/sub", later);
    EXPECT_EQ(stale("map-stale/writer.lisp"), "T");
    // An entry that is neither a page source nor a directory changes nothing.
    ASSERT_NE(eval("(progn (mivo::convert-file \"map-stale/writer.lisp\" \"map-stale/writer.html\") t)"), "NIL");
    built_later();
    // The directory's time is set to the page's below, so the listing is taken again, but it comes
    // out as before.
    write_site_file("map-stale/sub/notes.txt", "x");
    set_mtime("map-stale/sub", later);
    EXPECT_EQ(stale("map-stale/writer.lisp"), "NIL");
    // A link whose target's name comes first in its directory's listing.
    std::filesystem::create_directories(site() / "map-stale/sub/z");
    // Leads back to a directory that the walk has already entered. The listing recorded by the
    // build and the one taken for comparison have to treat it alike, or the page would be stale
    // again after each build.
    std::filesystem::create_directory_symlink(site() / "map-stale", site() / "map-stale/sub/z/back");
    ASSERT_NE(eval("(progn (mivo::convert-file \"map-stale/writer.lisp\" \"map-stale/writer.html\") t)"), "NIL");
    built_later();
    set_mtime("map-stale/sub/z", later);
    EXPECT_EQ(stale("map-stale/writer.lisp"), "NIL");
}

TEST(PageDependencies, AnEntryThatIsNeitherAFileNorAListingIsAnError) {
    write_site_file("deps-bad/page.lisp", "(echo)\n");
    // This is Lisp source, pasted into each form as the key of the page's entry in the map.
    const std::string source = "(truename \"deps-bad/page.lisp\")";
    // The cases share one entry and depend on their order. The first bad entry is a number; the
    // second looks like a listing but holds a string where a path belongs. The search gives NIL
    // through null when the message was found. The last case removes the entry, so that no later
    // test meets it.
    expect_all({
        {"(progn (setf (gethash " + source + " mivo::*lisp-dependencies*) (list 42)) t)", "T"},
        {"(mivo::page-dependencies " + source + ")", "#<ERROR SIMPLE-ERROR: The dependency map holds 42 for " +
                                                         (site() / "deps-bad/page.lisp").string() +
                                                         ", which names neither a file nor a listing.>"},
        {"(progn (setf (gethash " + source + " mivo::*lisp-dependencies*) (list (list :pages \"x\"))) t)", "T"},
        {"(null (search \"neither a file nor a listing\" (princ-to-string (nth-value 1 (ignore-errors "
         "(mivo::page-dependencies " +
             source + "))))))",
         "NIL"},
        {"(remhash " + source + " mivo::*lisp-dependencies*)", "T"},
    });
}

}  // namespace
