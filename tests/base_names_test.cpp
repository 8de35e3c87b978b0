// The naming rules of src/base that several parts share: where a resolved
// name lies against the document root, how a page source and its page name
// each other, and the form write dates are compared in.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/file-system.hpp"
#include "base/markdown-pages.hpp"
#include "base/page-names.hpp"

namespace {

// A bare prefix comparison would fail here: "/srv/site2" begins with "/srv/site" yet lies beside
// it. The root counts with or without its final slash, and "/" is the case where that slash is the
// whole name.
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

// Only the last type changes, so "dir.lisp/x.lisp" keeps its directory and "a..lisp" both its
// dots. Each row is checked in both directions.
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
    // Kept out of the table because it does not reverse: any case of the page type is accepted,
    // but the source type is always written in lower case.
    EXPECT_EQ(mivo::page_source_of("posts/Hello.HTML"), "posts/Hello.lisp");
}

// A leading dot is fine as long as something stands between it and the type: ".a.lisp" is a
// source, ".lisp" is not. Case counts, and so does the end of the name, which leaves out backups
// such as "index.lisp~".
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

// The same rules as for Lisp sources, with the stem keeping its directory.
TEST(MarkdownPageNames, AMarkdownSourceAndItsPageNameEachOther) {
    const struct {
        const char* name;
        bool markdown;
    } cases[] = {
        {"post.md", true}, {".md", false},          {"md", false},     {"post.MD", false},
        {"a.md~", false},  {"notes.md.txt", false}, {"a.md.md", true},
    };
    for (const auto& c : cases) EXPECT_EQ(mivo::is_markdown_name(c.name), c.markdown) << c.name;
    EXPECT_EQ(mivo::markdown_source_of("posts/hello.html"), "posts/hello.md");
    EXPECT_EQ(mivo::markdown_source_of("posts/Hello.HTML"), "posts/Hello.md");
    EXPECT_EQ(mivo::markdown_page_stem("posts/hello.md"), "posts/hello");
}

// Dates out of range stick to the nearest limit instead of wrapping, which would make a far future
// file look old. The nanoseconds count forward even before 1970: -1 s and 500'000'000 ns make
// -1'000'000'000 + 500'000'000 = -500'000'000. At 9'223'372'036 s, 854'775'807 ns is exactly the
// largest 64-bit value, so one more must stay there.
TEST(WriteDateNs, NanosecondsSinceTheEpochAsFarAs64BitsHold) {
    constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
    const struct {
        std::int64_t seconds;
        long nanoseconds;
        std::int64_t date;
    } cases[] = {
        {0, 0, 0},
        {1'798'000'000, 0, 1'798'000'000'000'000'000},
        {1'798'000'000, 250'000'000, 1'798'000'000'250'000'000},
        {1'798'000'000, 999'999'999, 1'798'000'000'999'999'999},
        {-1, 500'000'000, -500'000'000},       // half a second before 1970
        {9'223'372'036, 854'775'807, latest},  // the latest date 64 bits hold
        {9'223'372'036, 854'775'808, latest},  // a nanosecond later
        {32'503'680'000, 0, latest},           // the year 3000
        {-9'223'372'037, 0, earliest},         // before 1678
    };
    for (const auto& c : cases) {
        // Zeroed, then given a modification time only, so no file has to exist with such a date.
        struct stat info {};
        info.st_mtim.tv_sec = static_cast<time_t>(c.seconds);
        info.st_mtim.tv_nsec = c.nanoseconds;
        EXPECT_EQ(mivo::write_date_ns(info), c.date) << c.seconds << " s " << c.nanoseconds << " ns";
    }
}

}  // namespace
