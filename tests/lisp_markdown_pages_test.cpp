// Markdown pages on the Lisp side: where a page source's first top-level
// page-info form stands, summaries as plain text, what a page's record reads
// of its source once per write date, and drafts.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "lisp_env.hpp"

namespace {

using mivo::testing::eval;
using mivo::testing::expect_all;
using mivo::testing::lisp_string;
using mivo::testing::set_mtime;
using mivo::testing::site;
using mivo::testing::write_site_file;

// One fixed time for the whole run, so that two versions of a file stamped with it have the same
// write date; it lies 100000 seconds back, clear of the date a fresh write gives.
const time_t kPast = std::time(nullptr) - 100000;

std::string info_of(const std::string& name, const std::string& text) {
    write_site_file("infos/" + name, text);
    return eval("(mivo::page-info-anywhere (mivo::file-name-pathname " +
                lisp_string((site() / "infos" / name).string()) + "))");
}

// The source is searched without being evaluated: the unknown package and the #. form of
// other-package.lisp would signal if they were read in the usual way. A form counts only at top
// level, so one inside a PROGN, a string or a comment is passed over, and a source that ends
// inside a form gives NIL.
TEST(MarkdownPages, ThePageInfoOfALispPageIsItsFirstTopLevelOneWhereverItStands) {
    const struct {
        const char* name;
        const char* text;
        const char* info;
    } cases[] = {
        {"first.lisp", "(page-info :title \"A\")\n(echo)\n", "(:TITLE \"A\")"},
        {"after-inc.lisp", "(inc \"x.lisp\")\n;; (page-info :title \"comment\")\n(page-info :title \"B\" :n 2)\n",
         "(:TITLE \"B\" :N 2)"},
        {"second-wins-not.lisp", "(echo)\n(page-info :title \"C\")\n(page-info :title \"D\")\n", "(:TITLE \"C\")"},
        {"in-a-string.lisp", "(echo \"(page-info :title \\\"no\\\")\")\n", "NIL"},
        {"nested.lisp", "(progn (page-info :title \"nested\"))\n", "NIL"},
        {"block-comment.lisp", "#| (page-info :title \"no\") |#\n(page-info :title \"E\")\n", "(:TITLE \"E\")"},
        {"other-package.lisp", "(some-package::thing #.(error \"never\"))\n(page-info :title \"F\")\n",
         "(:TITLE \"F\")"},
        {"unfinished-before.lisp", "(echo \"page-info\"\n", "NIL"},
        {"none.lisp", "(echo (p \"page-info\"))\n", "NIL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(info_of(c.name, c.text), c.info);
    }
}

// Tags go, a line break becomes a space and the ends are trimmed. Character references are decoded
// by name, in decimal and in hexadecimal: 39 gives the apostrophe and x41 the letter A.
TEST(MarkdownPages, PlainTextOfHtml) {
    expect_all({
        {"(mivo::plain-text \"<p>First <em>para</em>\nof A.</p>\")", "First para of A."},
        {"(mivo::plain-text \"Fish &amp; chips &lt;3 &quot;q&quot; &#39;s&#x41;\")", "Fish & chips <3 \"q\" 'sA"},
        {"(mivo::plain-text \"  <a href=\\\"x\\\">link</a>  \")", "link"},
        {"(mivo::plain-text \"\")", ""},
        // References to no character read as the replacement character.
        {"(mivo::plain-text \"a&#99999999999;b&#0;c\")", "a\uFFFDb\uFFFDc"},
    });
}

// The result is the offset of the line, not of the marker: the letter a and a newline take 2
// characters, and the indented marker gives 2 as well. A marker with other text on its line gives
// NIL.
TEST(MarkdownPages, TheMoreLine) {
    expect_all({
        {"(mivo::more-line-start (format nil \"a~%<!--more-->~%b\"))", "2"},
        {"(mivo::more-line-start (format nil \"a~%  <!--more--> ~%b\"))", "2"},
        {"(mivo::more-line-start (format nil \"a <!--more--> b\"))", "NIL"},
        {"(mivo::more-line-start \"<!--more-->\")", "0"},
    });
}

// Read once per write date and size: a rewrite that keeps both is not seen.
TEST(MarkdownPages, FrontMatterIsReadOncePerWriteDate) {
    const std::string name = (site() / "facts" / "post.md").string();
    const std::string title =
        "(getf (mivo::page-facts-info (mivo::page-facts (mivo::file-name-pathname " + lisp_string(name) + "))) :title)";
    write_site_file("facts/post.md", "---\ntitle: First\n---\nBody.\n");
    set_mtime("facts/post.md", kPast);
    EXPECT_EQ(eval(title), "First");
    // Other has as many letters as First, so with the old date put back the file looks unchanged
    // and the facts read before are used.
    write_site_file("facts/post.md", "---\ntitle: Other\n---\nBody.\n");
    set_mtime("facts/post.md", kPast);
    EXPECT_EQ(eval(title), "First");
    set_mtime("facts/post.md", kPast + 10);
    EXPECT_EQ(eval(title), "Other");
    // Here the date stays at kPast + 10 and only the size differs, which must be enough for the
    // source to be read again.
    write_site_file("facts/post.md", "---\ntitle: Longer\n---\nBody.\n\n");
    set_mtime("facts/post.md", kPast + 10);
    EXPECT_EQ(eval(title), "Longer");
}

// A draft is one only where Markdown pages are on, and not with --drafts.
TEST(MarkdownPages, DraftsNeedMarkdownPagesOn) {
    write_site_file("drafts/a.md", "---\ntitle: A\ndraft: true\n---\n");
    write_site_file("drafts/b.lisp", "(page-info :title \"B\" :draft t)\n");
    write_site_file("drafts/c.md", "---\ntitle: C\n---\n");
    // Keys in other cases, and a page that mentions drafts but is none.
    write_site_file("drafts/d.md", "---\nDraft: true\n---\n");
    write_site_file("drafts/e.lisp", "(page-info :DRAFT T)\n");
    write_site_file("drafts/f.md", "---\ntitle: On drafts\ndraft: false\n---\n");
    const std::string drafts = "(mapcar (lambda (name) (mivo::draft-p (mivo::file-name-pathname (concatenate 'string " +
                               lisp_string((site() / "drafts").string() + "/") +
                               " name)))) '(\"a.md\" \"b.lisp\" \"c.md\" \"d.md\" \"e.lisp\" \"f.md\"))";
    // The rows change global state and depend on their order: the third still has *markdown-pages*
    // bound by the second, so its NILs come from include-drafts. The last row undoes both
    // settings, which matters to whatever uses the same Lisp afterwards.
    expect_all({
        {"(progn (makunbound 'mivo::*markdown-pages*) " + drafts + ")", "(NIL NIL NIL NIL NIL NIL)"},
        {"(progn (defparameter mivo::*markdown-pages* t) " + drafts + ")", "(T T NIL T T NIL)"},
        {"(progn (mivo::include-drafts t) " + drafts + ")", "(NIL NIL NIL NIL NIL NIL)"},
        {"(progn (mivo::include-drafts nil) (makunbound 'mivo::*markdown-pages*) " + drafts + ")",
         "(NIL NIL NIL NIL NIL NIL)"},
    });
}

}  // namespace
