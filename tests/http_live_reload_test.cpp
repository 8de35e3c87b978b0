/*
 * Checks live reload from the script element put into a page to the file watches that can wake a
 * waiting request. Most tests walk a table of cases, with SCOPED_TRACE naming the one that fails.
 * The Wait tests replace the disk with a map of write dates, so a date changes only when a test
 * sets it, and begin_round marks when shared dates are read again. The WatchedTree tests use a
 * real temporary directory and inotify: they take a watch, change a file, then ask whether a
 * change was reported. A watch lasts only as long as the object returned for it, so those tests
 * keep it in a variable.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "site/live-reload.hpp"

namespace mivo::live_reload {
namespace {

// Must match what with_script(page, 17, 42) writes, byte for byte: the second argument becomes
// data-since and the third data-html.
const std::string element = "<script src=\"/.mivo/live-reload.js\" data-since=\"17\" data-html=\"42\"></script>";

// Each case is the page with "|" where the script goes.
TEST(WithScript, FollowsTheFirstHeadTagOutsideCommentsAndScriptsOrStartsThePage) {
    // Tag names match whole and in any case, so <headline> and <header> are not <head>, and a
    // <head> after <body> does not count. In the last case the tag lies behind script_search_limit
    // spaces, beyond the search, so the script goes to the start.
    const std::vector<std::string> cases = {
        "<html><head>|<title>x</title></head><body><p>x</p></body></html>",
        "<!DOCTYPE html>\n<HTML><HEAD>|<TITLE>x</TITLE></HEAD><BODY>x</BODY></HTML>",
        "<html><head lang=\"en\" data-x='a>b'>|</head></html>",
        "<head>|<title>no body</title><p>x",
        // The page's comments and scripts do not swallow it.
        "<html><head>|</head><body>x</body></html><!-- </body> -->",
        "|<html><body>x</body></html><!-- </body> -->",
        "<!-- <head> --><html><head>|</head></html>",
        "<head>|<script>var s = \"</body>\";</script></head><body></body>",
        "|<script>var s = \"<head>\";</SCRIPT ><p>x</p>",
        "|<style>/* <head> */</style><p>x</p>",
        // No head: the start, after a byte order mark and a doctype.
        "|<p>no head</p>",
        "<!doctype html>|<html><header>x</header><body><head></body>",
        "\xEF\xBB\xBF|<p>x</p>",
        "\xEF\xBB\xBF\n<!DOCTYPE html>|<p>x</p>",
        "|",
        "|<!-- <head> unterminated",
        "|<head unterminated",
        "|<script><head>",
        "<headline><head>|x",
        "|" + std::string(script_search_limit, ' ') + "<head>",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        // The first bar is taken as the marker, so a case must not hold another before it. The
        // page under test is the case without it; "|" alone tests the empty page.
        const std::size_t at = c.find('|');
        const std::string page = c.substr(0, at) + c.substr(at + 1);
        EXPECT_EQ(with_script(page, 17, 42), c.substr(0, at) + element + c.substr(at + 1));
    }
}

struct QuestionCase {
    std::string query;
    bool ok;
    std::int64_t since = 0;
    std::vector<std::pair<std::string, std::string>> pages = {};  // url, path
    // Parallel to pages: the loop below reads html_dates[i] for each page, so a case needs one
    // entry per page, 0 where the query gives no html.
    std::vector<std::int64_t> html_dates = {};
    std::vector<std::pair<std::string, std::string>> assets = {};
};

TEST(ParseQuestion, ReadsPagesAndAssetsAndConfinesTheirPaths) {
    // An html value belongs to the page just before it: in the /blog/ case only the second page
    // has one, hence {0, 3}, and html before any page is refused. Names are decoded twice, once as
    // a query value and once as a URL path: %252e%252e gives the url %2e%2e, whose path would be
    // "..", so the path is left empty.
    const std::vector<QuestionCase> cases = {
        {"since=5", true, 5},
        {"since=5&page=%2Fa.html&html=9&asset=%2Fs.css", true, 5, {{"/a.html", "a.html"}}, {9}, {{"/s.css", "s.css"}}},
        {"since=5&page=%2FRe%3Ax.html&html=9", true, 5, {{"/Re:x.html", "Re:x.html"}}, {9}},
        {"since=1&page=%2Fblog%2F&page=%2Fcaf%25C3%25A9.html&html=3",
         true,
         1,
         {{"/blog/", "blog/"}, {"/caf%C3%A9.html", "caf\xC3\xA9.html"}},
         {0, 3}},
        // Paths outside the root are kept, naming no file: they never change.
        {"since=1&page=%2F..%2Fsecret.html&asset=%2F%252e%252e%2Fx&asset=%2F%2Fetc%2Fpasswd"
         "&asset=http%3A%2F%2Fhost%2Fx&asset=%2FC%3A%2F..%2F..%2Fx&asset=%2Fa%2500b",
         true,
         1,
         {{"/../secret.html", ""}},
         {0},
         {{"/%2e%2e/x", ""}, {"//etc/passwd", ""}, {"http://host/x", ""}, {"/C:/../../x", ""}, {"/a%00b", ""}}},
        {"", false},
        {"page=%2Fa.html", false},
        {"since=x", false},
        {"since=5&html=3", false},
        {"since=5&page=%2Fa.html&html=3x", false},
        {"since=5&other=1", false},
        {"since=5&page", false},
        {"since=5&page=%4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto question = parse_question(c.query);
        ASSERT_EQ(question.has_value(), c.ok);
        // A refused query has no question to look into, and reading an empty optional is
        // undefined.
        if (!question) continue;
        EXPECT_EQ(question->since, c.since);
        // ASSERT rather than EXPECT, because the loop indexes both lists by the expected size.
        ASSERT_EQ(question->pages.size(), c.pages.size());
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            EXPECT_EQ(question->pages[i].url, c.pages[i].first);
            EXPECT_EQ(question->pages[i].path, c.pages[i].second);
            EXPECT_EQ(question->pages[i].html_date, c.html_dates[i]);
        }
        ASSERT_EQ(question->assets.size(), c.assets.size());
        for (std::size_t i = 0; i < c.assets.size(); ++i) {
            EXPECT_EQ(question->assets[i].url, c.assets[i].first);
            EXPECT_EQ(question->assets[i].path, c.assets[i].second);
        }
    }
}

// Builds a well-formed query of distinct names, so that only their number can get it refused. One
// page and one asset give since=1&page=%2Fp0.html&html=1&asset=%2Fa0.
std::string question_naming(std::size_t pages, std::size_t assets) {
    std::string query = "since=1";
    for (std::size_t i = 0; i < pages; ++i) query += "&page=%2Fp" + std::to_string(i) + ".html&html=1";
    for (std::size_t i = 0; i < assets; ++i) query += "&asset=%2Fa" + std::to_string(i);
    return query;
}

TEST(ParseQuestion, RefusesTooManyNames) {
    const std::size_t most = max_question_names;
    // Pages and assets count together: 64 and most - 64 just fit, 64 and most - 63 are one too
    // many. 65 pages are refused even without assets. The subtractions are unsigned, so
    // max_question_names must be at least 64, and the last case keeps it below 300.
    const std::vector<std::tuple<std::size_t, std::size_t, bool>> cases = {
        {0, most, true},        {64, most - 64, true}, {0, most + 1, false},
        {64, most - 63, false}, {65, 0, false},        {0, 300, false},
    };
    for (const auto& [pages, assets, ok] : cases) {
        SCOPED_TRACE(std::to_string(pages) + " pages, " + std::to_string(assets) + " assets");
        EXPECT_EQ(parse_question(question_naming(pages, assets)).has_value(), ok);
    }
}

// A file system of write dates that a test changes, counting their reads.
struct Dates {
    // A name that is not in the map has date 0, which is how the tests stand for a missing file.
    std::map<std::string, std::int64_t> of;
    std::map<std::string, int> reads = {};
    // The reader keeps a pointer to this object, so a Dates must outlive the SharedWriteDates made
    // from it and must not be moved meanwhile.
    std::shared_ptr<SharedWriteDates> shared() {
        return std::make_shared<SharedWriteDates>([this](const std::string& name) {
            // Counted before the lookup, so reads of missing files count too.
            ++reads[name];
            return of.count(name) ? of.at(name) : 0;
        });
    }
};

Wait a_page_and_a_stylesheet(const std::shared_ptr<SharedWriteDates>& dates) {
    // Since is 100 and the page was built with its HTML file dated 90. The quote in the
    // stylesheet's url tests JSON escaping, and the empty path of /x stands for an asset that
    // names no file.
    return Wait(100, {{"/a.html", {"a.lisp", "inc.lisp"}, "a.html", 90}}, {{"/s.\"css", "s.css"}, {"/x", ""}}, dates);
}

struct WaitCase {
    std::string name;
    std::map<std::string, std::int64_t> dates;
    bool answers;
};

TEST(Wait, AnswersOnceAWatchedFileIsWrittenAtOrAfterSince) {
    // Nothing here is due: the dates are all below 100 and a.html still has the 90 the page was
    // given.
    const std::map<std::string, std::int64_t> unchanged = {
        {"a.lisp", 50}, {"inc.lisp", 60}, {"a.html", 90}, {"s.css", 70}};
    auto with = [&](std::string name, std::int64_t date) {
        auto dates = unchanged;
        dates[name] = date;
        return dates;
    };
    // Sources and assets answer from date 100 on, the bound included. The HTML file answers on any
    // date other than 90, so 95 and 0 both do although they are below 100. An include that is gone
    // has date 0, which is not at or after 100.
    const std::vector<WaitCase> cases = {
        {"nothing written", unchanged, false},
        {"an include", with("inc.lisp", 100), true},
        {"the source", with("a.lisp", 150), true},
        {"the stylesheet", with("s.css", 101), true},
        {"the HTML file, by another build", with("a.html", 95), true},
        {"the HTML file gone", with("a.html", 0), true},
        {"an include gone", with("inc.lisp", 0), false},
        {"a file nobody watches", with("b.lisp", 500), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dates dates{c.dates};
        Wait wait = a_page_and_a_stylesheet(dates.shared());
        EXPECT_EQ(wait.poll().has_value(), c.answers);
    }
}

TEST(Wait, TellsEveryDateAndWhenItLooked) {
    // The page's date is the latest of its sources, max(50, 120) = 120, and it is 120 >= 100 that
    // makes the poll answer.
    Dates dates{{{"a.lisp", 50}, {"inc.lisp", 120}, {"a.html", 90}, {"s.css", 70}}};
    const auto shared = dates.shared();
    const std::int64_t before = now_us();
    shared->begin_round();
    Wait wait = a_page_and_a_stylesheet(shared);
    const auto answer = wait.poll();
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->head.find("Content-Type: application/json"), std::string::npos);
    const std::string& body = answer->body;
    ASSERT_EQ(body.rfind("{\"now\":", 0), 0u) << body;
    // The value of now differs from run to run, so the exact comparison starts at the comma after
    // it.
    const std::string rest = body.substr(body.find(','));
    EXPECT_EQ(rest,
              ",\"pages\":[{\"url\":\"/a.html\",\"date\":120,\"html\":90}],"
              "\"assets\":[{\"url\":\"/s.\\\"css\",\"date\":70},{\"url\":\"/x\",\"date\":0}]}");
    // Seven characters, {"now":, come before the number, and stoll stops at the comma behind it.
    const std::int64_t now = std::stoll(body.substr(7));
    EXPECT_EQ(now, shared->round_began());  // the dates were read after it
    EXPECT_GE(now, before);
    // An expiry answer lists the same dates in the same form as a poll that found a change; only
    // now may differ.
    const auto expired = a_page_and_a_stylesheet(shared).expire();
    EXPECT_EQ(expired.body.substr(expired.body.find(',')), rest);
}

TEST(Wait, EveryWaitOfARoundSharesOneReadOfEachFile) {
    Dates dates{{{"a.lisp", 50}, {"inc.lisp", 60}, {"a.html", 90}, {"s.css", 70}}};
    const auto shared = dates.shared();
    std::vector<Wait> waits;
    for (int i = 0; i < 50; ++i) waits.push_back(a_page_and_a_stylesheet(shared));
    // Reads expected per round, however many waits ask: 50 waits on one file still make a single
    // read.
    const std::map<std::string, int> once = {{"a.lisp", 1}, {"inc.lisp", 1}, {"a.html", 1}, {"s.css", 1}};
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        shared->begin_round();
        // Set after begin_round but before the first poll of the round, so the round's one read of
        // s.css sees 100 and all the waits answer. In round 1 the dates are below 100 and none
        // does.
        if (round == 2) dates.of["s.css"] = 100;
        for (Wait& wait : waits) EXPECT_EQ(wait.poll().has_value(), round == 2);
        for (const auto& [name, count] : once) EXPECT_EQ(dates.reads[name], round * count) << name;
    }
    // An expiry answer reads afresh.
    dates.of["inc.lisp"] = 120;
    // No new round has begun, so dates kept from round 2 would give the page max(50, 60) = 60.
    // Finding 120 shows that expire does not use them.
    const auto expired = waits.front().expire();
    EXPECT_NE(expired.body.find("\"date\":120"), std::string::npos) << expired.body;
}

// A directory of files to watch, removed at the end.
class WatchedTree : public ::testing::Test {
  public:
    void SetUp() override {
        std::string name = (std::filesystem::temp_directory_path() / "mivo-watch-test-XXXXXX").string();
        // mkdtemp writes the chosen name over the XXXXXX in place, so it needs the string's own
        // writable buffer.
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        root_ = name;
        for (const char* file : {"a/page.lisp", "a/inc.lisp", "a/other.lisp", "blog/post.lisp", "blog/sub/deep.lisp"}) {
            write(file, "(echo)");
        }
        // A new set for each tree, so nothing reported for an earlier one carries over. It is also
        // null when poll_only_variable is set to "1", as the last test shows, and then the tests
        // of this fixture fail here.
        watches_ = WatchSet::open();
        ASSERT_NE(watches_, nullptr) << "no inotify here";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string path(const std::string& name) const { return root_ + "/" + name; }
    // Creates missing parent directories and replaces the old text. The stream is a temporary,
    // closed at the end of the statement, so the change is complete when this returns.
    void write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // What the watches have been told since the last call.
    bool changed() { return watches_->take_changes(); }

    std::string root_;
    std::shared_ptr<WatchSet> watches_;
};

struct WatchCase {
    std::string name;
    std::function<void(const WatchedTree&)> change;
    bool wakes;
};

TEST_F(WatchedTree, AChangeToAWatchedFileOrDirectoryWakesAndNoOtherDoes) {
    const auto& t = *this;
    // Two files of a/ are named one by one, so only changes to those names wake. The trailing
    // slash of blog/ names the directory itself: adding, renaming or removing an entry wakes,
    // while writes deeper down or beside it do not.
    const std::vector<WatchCase> cases = {
        {"nothing", [](auto&) {}, false},
        {"a watched file written", [](auto& t) { t.write("a/inc.lisp", "(echo 2)"); }, true},
        {"a watched file replaced by a rename",
         [](auto& t) {
             // This name is not watched; it is the rename onto inc.lisp that has to wake.
             t.write("a/inc.lisp.saving", "(echo 2)");
             std::filesystem::rename(t.path("a/inc.lisp.saving"), t.path("a/inc.lisp"));
         },
         true},
        {"a watched file removed", [](auto& t) { std::filesystem::remove(t.path("a/inc.lisp")); }, true},
        {"a watched file renamed away",
         [](auto& t) { std::filesystem::rename(t.path("a/inc.lisp"), t.path("a/gone.lisp")); }, true},
        {"a watched file's date set", [](auto& t) { ::utimes(t.path("a/page.lisp").c_str(), nullptr); }, true},
        {"a watched file read", [](auto& t) { std::ifstream(t.path("a/inc.lisp")).get(); }, false},
        {"another file of its directory written", [](auto& t) { t.write("a/other.lisp", "(echo 2)"); }, false},
        {"another file of its directory renamed",
         [](auto& t) { std::filesystem::rename(t.path("a/other.lisp"), t.path("a/another.lisp")); }, false},
        {"a file added to a watched directory", [](auto& t) { t.write("blog/new.lisp", "(echo)"); }, true},
        {"a file of a watched directory renamed",
         [](auto& t) { std::filesystem::rename(t.path("blog/post.lisp"), t.path("blog/moved.lisp")); }, true},
        {"a file of a watched directory removed", [](auto& t) { std::filesystem::remove(t.path("blog/post.lisp")); },
         true},
        {"a watched directory's date set", [](auto& t) { ::utimes(t.path("blog").c_str(), nullptr); }, true},
        {"a directory added to a watched directory",
         [](auto& t) { std::filesystem::create_directory(t.path("blog/new")); }, true},
        {"a file below a watched directory's subdirectory", [](auto& t) { t.write("blog/sub/deep.lisp", "(echo 2)"); },
         false},
        {"a file of the directory that holds the watched directory", [](auto& t) { t.write("top.lisp", "(echo)"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an untouched tree. The old one goes first, because SetUp
        // overwrites root_ and its path would be lost.
        TearDown();
        SetUp();
        // Held in a variable until the change has been checked, as the watch ends with it.
        const auto watching = watches_->watch({path("a/page.lisp"), path("a/inc.lisp"), path("blog/")});
        EXPECT_FALSE(changed());
        c.change(t);
        EXPECT_EQ(changed(), c.wakes);
    }
}

TEST_F(WatchedTree, AWatchLastsWhileAWaitNamesSomethingInItsDirectory) {
    // Optional, so that reset can end this watch in the middle of the test.
    std::optional<WatchSet::Watching> page = watches_->watch({path("a/page.lisp"), path("a/inc.lisp")});
    EXPECT_EQ(watches_->watch_count(), 1u) << "one watch for the directory of both";
    // The same directory by another name, a listing's directory, and a file of none.
    std::optional<WatchSet::Watching> listing =
        watches_->watch({root_ + "/blog/../a/inc.lisp", path("blog/"), path("missing/x.lisp")});
    // blog/../a is the a/ already watched and adds nothing, blog/ adds one, and missing/ does not
    // exist, so it gets none: 1 + 1 + 0 = 2.
    EXPECT_EQ(watches_->watch_count(), 2u);
    page.reset();
    // The watch on a/ stays because the listing still names inc.lisp there.
    EXPECT_EQ(watches_->watch_count(), 2u);
    // Discards whatever was reported so far, so that the next check sees only the write below.
    changed();
    write("a/page.lisp", "(echo 2)");
    EXPECT_FALSE(changed()) << "no wait names it any more";
    write("a/inc.lisp", "(echo 2)");
    EXPECT_TRUE(changed()) << "another wait still names it";
    listing.reset();
    EXPECT_EQ(watches_->watch_count(), 0u);
    changed();
    for (const char* file : {"a/inc.lisp", "blog/post.lisp", "blog/new.lisp"}) write(file, "(echo 3)");
    EXPECT_FALSE(changed());
}

TEST_F(WatchedTree, AWatchedDirectoryThatGoesWakesAndItsWatchEnds) {
    const auto gone = watches_->watch({path("a/inc.lisp")});
    auto kept = std::optional(watches_->watch({path("blog/post.lisp")}));
    std::filesystem::remove_all(path("a"));
    EXPECT_TRUE(changed());
    // The watch on a/ ended with its directory, although gone is still held.
    EXPECT_EQ(watches_->watch_count(), 1u);
    write("blog/post.lisp", "(echo 2)");
    EXPECT_TRUE(changed()) << "the other directory is still watched";
    kept.reset();
    EXPECT_EQ(watches_->watch_count(), 0u);
}

TEST_F(WatchedTree, AWaitWatchesTheFilesItReadsWhileItLives) {
    const std::string html = path("a/page.html");
    write("a/page.html", "<p>");
    // Left empty, as nothing is polled here; the constructor just needs a source of dates.
    Dates dates;
    {
        Wait wait(100, {{"/a/page.html", {path("a/page.lisp"), path("a/inc.lisp")}, html, 90}},
                  {{"/s.css", path("s.css")}, {"/x", ""}}, dates.shared(), watches_);
        // The sources and the HTML file share a/. s.css does not exist yet, but watching its
        // directory lets its creation wake the wait, and the empty path of /x adds no watch.
        EXPECT_EQ(watches_->watch_count(), 2u) << "a/ and the root, for s.css";
        struct Change {
            std::string file;
            bool wakes;
        };
        for (const auto& [file, wakes] : std::vector<Change>{
                 {"a/inc.lisp", true}, {"a/page.html", true}, {"s.css", true}, {"a/other.lisp", false}}) {
            SCOPED_TRACE(file);
            write(file, "x");
            EXPECT_EQ(changed(), wakes);
        }
    }
    // The end of the block destroyed the Wait, and its watches went with it.
    EXPECT_EQ(watches_->watch_count(), 0u);
}

TEST(WatchSet, TheFastPathIsOffWhenTheEnvironmentSaysSo) {
    struct Case {
        const char* value;  // nullptr: unset
        bool watches;
    };
    const char* before = std::getenv(WatchSet::poll_only_variable);
    // Copied, because the setenv and unsetenv calls below may invalidate the pointer from getenv.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    for (const auto& [value, watches] : std::vector<Case>{{nullptr, true}, {"", true}, {"1", false}}) {
        SCOPED_TRACE(value ? value : "unset");
        if (value) {
            ::setenv(WatchSet::poll_only_variable, value, 1);
        } else {
            ::unsetenv(WatchSet::poll_only_variable);
        }
        // EXPECT rather than ASSERT, so that a failure still reaches the code that restores the
        // variable.
        EXPECT_EQ(WatchSet::open() != nullptr, watches);
    }
    // The environment belongs to the whole process, so a value left behind would change what
    // WatchSet::open returns in tests that run later.
    if (saved) {
        ::setenv(WatchSet::poll_only_variable, saved->c_str(), 1);
    } else {
        ::unsetenv(WatchSet::poll_only_variable);
    }
}

}  // namespace
}  // namespace mivo::live_reload
