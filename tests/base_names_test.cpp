// The naming rules of src/base that several parts share: where a resolved
// name lies against the document root, and how a page source and its page
// name each other.
#include <gtest/gtest.h>

#include "base/file-system.hpp"
#include "base/page-names.hpp"

namespace {

TEST(IsInside, TheRootItselfAndWhatIsBelowItOnly) {
    const struct {
        const char* resolved;
        const char* root;
        bool inside;
    } cases[] = {
        {"/srv/site", "/srv/site", true},   {"/srv/site", "/srv/site/", true},
        {"/srv/site/a", "/srv/site", true}, {"/srv/site/a/b", "/srv/site/", true},
        {"/srv/site2", "/srv/site", false}, {"/srv/site2/a", "/srv/site/", false},
        {"/srv", "/srv/site", false},       {"/srv/sit", "/srv/site", false},
        {"/anything", "/", true},           {"/", "/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mivo::is_inside(c.resolved, c.root), c.inside) << c.resolved << " in " << c.root;
    }
}

TEST(PageNames, ASourceAndItsPageNameEachOther) {
    const struct {
        const char* source;
        const char* page;
    } cases[] = {
        {"index.lisp", "index.html"},
        {"posts/hello.lisp", "posts/hello.html"},
        {"/srv/site/a.b.lisp", "/srv/site/a.b.html"},
        {".hidden.lisp", ".hidden.html"},
        {"a..lisp", "a..html"},
        {"dir.lisp/x.lisp", "dir.lisp/x.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mivo::generated_page_of(c.source), c.page) << c.source;
        EXPECT_EQ(mivo::page_source_of(c.page), c.source) << c.page;
    }
    EXPECT_EQ(mivo::page_source_of("posts/Hello.HTML"), "posts/Hello.lisp");
}

TEST(PageNames, APageSourceNameHasANameBeforeTheType) {
    const struct {
        const char* name;
        bool page_source;
    } cases[] = {
        {"index.lisp", true}, {"a.lisp", true},      {".a.lisp", true},      {".lisp", false},
        {"lisp", false},      {"index.LISP", false}, {"index.lisp~", false}, {"notes.lisp.txt", false},
        {"", false},          {"index.html", false}, {"a.lisp.lisp", true},
    };
    for (const auto& c : cases) EXPECT_EQ(mivo::is_page_source_name(c.name), c.page_source) << c.name;
}

}  // namespace
