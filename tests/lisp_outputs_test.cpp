// Pages written besides a page source's own: the shape of PAGINATE's pages,
// and the outputs of a page in its entry of the dependency map.
#include <gtest/gtest.h>

#include <string>

#include "lisp_env.hpp"

namespace {

using mivo::testing::Case;
using mivo::testing::eval;
using mivo::testing::expect_all;
using mivo::testing::signals;

TEST(Paginate, SplitsItemsIntoNumberedPagesThatLinkEachOther) {
    expect_all({
        // The whole shape of a first page that is the page itself.
        {"(paginate '(a b c) :per-page 2 :first \"index.html\")",
         "((:NUMBER 1 :COUNT 2 :ITEMS (A B) :NAME \"index.html\" :HREF \"index.html\" :PREVIOUS NIL :NEXT "
         "\"page/2.html\") (:NUMBER 2 :COUNT 2 :ITEMS (C) :NAME \"page/2.html\" :HREF \"page/2.html\" :PREVIOUS "
         "\"../index.html\" :NEXT NIL))"},
        // No items still make one page; the default names number the first too.
        {"(paginate '())",
         "((:NUMBER 1 :COUNT 1 :ITEMS NIL :NAME \"page/1.html\" :HREF \"page/1.html\" :PREVIOUS "
         "NIL :NEXT NIL))"},
        // Items split evenly, unevenly, or fewer than a page.
        {"(mapcar (lambda (p) (getf p :items)) (paginate '(1 2 3 4) :per-page 2))", "((1 2) (3 4))"},
        {"(mapcar (lambda (p) (getf p :items)) (paginate '(1 2 3 4 5 6 7) :per-page 3))", "((1 2 3) (4 5 6) (7))"},
        {"(mapcar (lambda (p) (getf p :items)) (paginate '(1 2) :per-page 5))", "((1 2))"},
        {"(mapcar (lambda (p) (getf p :count)) (paginate '(1 2 3) :per-page 1))", "(3 3 3)"},
        // Links between pages at different depths are relative to each page.
        {"(mapcar (lambda (p) (list (getf p :previous) (getf p :next)))"
         " (paginate '(1 2 3) :per-page 1 :name \"archive/~d/index.html\" :first \"index.html\"))",
         "((NIL \"archive/2/index.html\") (\"../../index.html\" \"../3/index.html\") (\"../2/index.html\" NIL))"},
        {"(mapcar (lambda (p) (list (getf p :name) (getf p :previous) (getf p :next)))"
         " (paginate '(1 2 3) :per-page 1 :name \"~d.html\"))",
         "((\"1.html\" NIL \"2.html\") (\"2.html\" \"1.html\" \"3.html\") (\"3.html\" \"2.html\" NIL))"},
        // Hrefs are percent-encoded; names are as written.
        {"(mapcar (lambda (p) (list (getf p :name) (getf p :href))) (paginate '(1 2) :per-page 1 :name \"seite "
         "~d.html\"))",
         "((\"seite 1.html\" \"seite%201.html\") (\"seite 2.html\" \"seite%202.html\"))"},
    });
}

TEST(Paginate, RejectsWhatIsNoPageSize) {
    for (const char* form : {"(paginate '(1) :per-page 0)", "(paginate '(1) :per-page 1.5)",
                             "(paginate '(1) :name 'page)", "(paginate 'items)"}) {
        EXPECT_TRUE(signals(form, "type-error")) << form;
    }
}

// Records as PAGES makes them, with the page-info INFO of each, named a, b, c...
std::string records(const std::string& infos) {
    return "(loop for info in '(" + infos +
           ") for name across \"abcdefgh\""
           " collect (mivo::make-listed-page (make-pathname :name (string name) :type \"lisp\") nil nil info))";
}

std::string groups(const std::string& infos, const std::string& key) {
    return "(mapcar (lambda (group) (cons (first group) (mapcar (lambda (r) (page-get r :title)) (rest group))))"
           " (group-pages " +
           records(infos) + " " + key + "))";
}

TEST(GroupPages, GroupsRecordsByEachValueOfAKeyInOrder) {
    expect_all({
        // Tags: a record is in the group of each; groups in order, records as given.
        {groups("(:title \"A\" :tags (\"web\" \"lisp\")) (:title \"B\" :tags (\"lisp\")) (:title \"C\")", ":tags"),
         "((\"lisp\" \"A\" \"B\") (\"web\" \"A\"))"},
        // A single value, as a year; numbers are ordered as printed.
        {groups("(:title \"A\" :year 2025) (:title \"B\" :year 2026) (:title \"C\" :year 2025)", ":year"),
         "((2025 \"A\" \"C\") (2026 \"B\"))"},
        // Tags that differ only in case are one group, named as first spelled.
        {groups("(:title \"A\" :tags (\"Web\")) (:title \"B\" :tags (\"web\" \"WEB\"))", ":tags"),
         "((\"Web\" \"A\" \"B\"))"},
        // A record with an empty list of tags is in no group.
        {groups("(:title \"A\" :tags (\"x\")) (:title \"B\" :tags ())", ":tags"), "((\"x\" \"A\"))"},
        {groups("", ":tags"), "NIL"},
    });
}

TEST(TagSlug, MakesANameForAFileAndAUrl) {
    expect_all({
        {"(tag-slug \"Common Lisp\")", "common-lisp"},
        {"(tag-slug \"  C++ & Lisp!  \")", "c-lisp"},
        {"(tag-slug \"Über Café\")", "über-café"},
        {"(tag-slug \"a/b\\\\c..d\")", "a-b-c-d"},
        {"(tag-slug 2026)", "2026"},
        {"(tag-slug \"---\")", ""},
    });
}

TEST(PageHref, IsRelativeToThePageBuiltOrToAPageItWrites) {
    const auto href = [](const std::string& from) {
        return "(let ((*default-pathname-defaults* #p\"/r/\"))"
               "  (page-href (mivo::make-listed-page #p\"/r/posts/a.lisp\" #p\"/r/posts/a.html\" \"posts/a.html\" "
               "nil)" +
               from + "))";
    };
    expect_all({
        {href(""), "posts/a.html"},
        {href(" \"x.html\""), "posts/a.html"},
        {href(" \"tags/x.html\""), "../posts/a.html"},
        {href(" \"page/2/index.html\""), "../../posts/a.html"},
        {href(" \"posts/b.html\""), "a.html"},
    });
}

TEST(Outputs, AreReadFromAPagesEntryApartFromWhatItDependsOn) {
    // (page-outputs, page-dependencies) of an entry as the map holds it.
    const std::string entry =
        "(let ((mivo::*lisp-dependencies* (make-hash-table :test 'equal)))"
        "  (setf (gethash #p\"/r/i.lisp\" mivo::*lisp-dependencies*)"
        "        (list (list :output #p\"/r/p/3.html\") #p\"/r/l.lisp\" (list :output #p\"/r/p/2.html\")"
        "              (list :pages #p\"/r/posts/\" #p\"/r/posts/a.lisp\")))"
        "  (list (mapcar #'namestring (mivo::page-outputs #p\"/r/i.lisp\"))"
        "        (mapcar #'namestring (mivo::page-dependencies #p\"/r/i.lisp\"))))";
    EXPECT_EQ(eval(entry), "((\"/r/p/2.html\" \"/r/p/3.html\") (\"/r/l.lisp\" \"/r/posts/a.lisp\" \"/r/posts/\"))");
}

}  // namespace
