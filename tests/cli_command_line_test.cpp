// The command line's words read into options, and publishing's file rules.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "run/command-line.hpp"
#include "run/new-post.hpp"
#include "run/publish.hpp"
#include "run/starter-site.hpp"

namespace {

using mivo::cli::Mode;

// The vector ends with this call, but the words in it view string literals, which outlive every
// result.
mivo::cli::Parsed parse(std::vector<std::string_view> words) { return mivo::cli::parse(words); }

// The root stays unset rather than empty, which lets the caller tell "not given" from a given
// name.
TEST(CommandLine, NoWordsServeTheConfiguredRoot) {
    const auto parsed = parse({});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->mode, Mode::Serve);
    EXPECT_FALSE(parsed.options->document_root);
}

// A second root is passed over without an error, as "other" shows, and a value may follow its
// option as the next word or after an equals sign.
TEST(CommandLine, OptionsGoBeforeOrAfterTheRootAndOnlyTheFirstRootCounts) {
    for (const auto& words : std::vector<std::vector<std::string_view>>{
             {"--port", "9000", "site"}, {"site", "--port", "9000"}, {"site", "--port=9000", "other"}}) {
        const auto parsed = parse(words);
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->document_root, "site");
        EXPECT_EQ(parsed.options->port, 9000);
    }
    // A directory whose name starts with a dash can be given with "./" in front, and that prefix
    // is kept in the result.
    const auto parsed = parse({"--build", "./-site"});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->document_root, "./-site");
}

// One parsed variable is reused, so each block must parse again before it checks anything.
TEST(CommandLine, ModesAndTheirOptions) {
    auto parsed = parse({"--build", "--force", "--out", "public", "--time-limit", "2.5", "--address", "0.0.0.0"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->mode, Mode::Build);
    EXPECT_TRUE(parsed.options->force);
    EXPECT_EQ(parsed.options->out_directory, "public");
    EXPECT_EQ(parsed.options->time_limit, 2.5);
    EXPECT_EQ(parsed.options->address, "0.0.0.0");

    // Still the result of the first command line, which had --out but not --compress: compression
    // has to be asked for.
    EXPECT_FALSE(parsed.options->compress);
    parsed = parse({"--compress", "--build", "--out", "public"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_TRUE(parsed.options->compress);

    parsed = parse({"--build", "--drafts"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_TRUE(parsed.options->drafts);

    parsed = parse({"--new", "posts/hello.md"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->mode, Mode::NewPost);
    EXPECT_EQ(parsed.options->new_post, "posts/hello.md");

    parsed = parse({"--init", "mysite"});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->mode, Mode::Init);
    EXPECT_EQ(parsed.options->init_directory, "mysite");

    // Help and version win over whatever follows them.
    EXPECT_EQ(parse({"--version", "--bogus"}).options->mode, Mode::Version);
    // Holds for help as the last word too, after an option that was read in full.
    EXPECT_EQ(parse({"--port", "80", "-h"}).options->mode, Mode::Help);
    // The last of a repeated option counts.
    EXPECT_EQ(parse({"--port", "80", "--port", "81"}).options->port, 81);
    // Zero is a valid limit and means none, so it must arrive as a value and not be taken for a
    // missing one.
    EXPECT_EQ(parse({"--time-limit", "0", "--build"}).options->time_limit, 0.0);
}

// Every failure leaves options unset and gives the exact message. The numbers are read strictly: a
// leading space, a sign or an exponent is refused where a lenient conversion would take " 80" or
// "1e3". A misspelt option is named without its value, and the conflicts of --init and --new are
// found whichever word comes first.
TEST(CommandLine, ErrorsNameTheWord) {
    const struct {
        std::vector<std::string_view> words;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1"}, "unknown option '--bogus'"},
        {{"--port"}, "option '--port' needs a value"},
        {{"--port", "65536"}, "--port needs a number from 1 to 65535, not '65536'"},
        {{"--port", " 80"}, "--port needs a number from 1 to 65535, not ' 80'"},
        {{"--time-limit", "-1"}, "--time-limit needs a number of seconds (0 for none), not '-1'"},
        {{"--time-limit", "1e3"}, "--time-limit needs a number of seconds (0 for none), not '1e3'"},
        {{"--force=yes"}, "option '--force' takes no value"},
        {{"--out", ""}, "--out needs a directory"},
        {{"--build", "--init", "x"}, "--init and --build cannot be used together"},
        {{"site", "--init", "x"}, "--init takes a directory and no other option or document root"},
        {{"--compress"}, "--compress works only with --out"},
        {{"--build", "--compress"}, "--compress works only with --out"},
        {{"--build", "--out", "p", "--compress=yes"}, "option '--compress' takes no value"},
        {{"--drafts"}, "--drafts works only with --build"},
        {{"--new", "post.txt"}, "--new needs a Markdown file name ending in .md, not 'post.txt'"},
        {{"--new", "posts/.md"}, "--new needs a Markdown file name ending in .md, not 'posts/.md'"},
        {{"--new", "a.md", "--build"}, "--new takes a file name and no other option or document root"},
        {{"--build", "--new", "a.md"}, "--new takes a file name and no other option or document root"},
        {{"site", "--new", "a.md"}, "--new takes a file name and no other option or document root"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.words);
        EXPECT_FALSE(parsed.options) << c.error;
        EXPECT_EQ(parsed.error, c.error);
    }
}

// Hyphens and underscores become spaces and the first letter of each word is raised, with the rest
// left as it is. The directory and the type are dropped, but a date at the front is not recognised
// and stays in the title as "2026 03 01".
TEST(NewPost, TheTitleComesFromTheFileName) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"hello.md", "Hello"},
        {"posts/my-first_post.md", "My First Post"},
        {"posts/2026-03-01-news.md", "2026 03 01 News"},
        {"Already Titled.md", "Already Titled"},
        {"café-notes.md", "Café Notes"},
    };
    for (const auto& c : cases) EXPECT_EQ(mivo::title_from_file_name(c.path), c.title) << c.path;
}

TEST(NewPost, TheFrontMatterHoldsTheTitleTheDayAndDraft) {
    // Noon, so that the day is the same in every time zone within 12 hours.
    std::tm noon{};
    // The tm structure counts years from 1900 and months from 0, so 2 is March. The -1 below
    // leaves it to mktime to work out whether summer time applies.
    noon.tm_year = 2026 - 1900;
    noon.tm_mon = 2;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    // The quotes in the file name must come out escaped, or they would end the quoted title early.
    // The "h" stays small because a quote does not start a new word. The closing empty line is
    // where the post's text begins.
    EXPECT_EQ(mivo::new_post_text("posts/say-\"hi\".md", std::mktime(&noon)),
              "---\ntitle: \"Say \\\"hi\\\"\"\ndate: 2026-03-01\ndraft: true\n---\n\n");
}

// A temporary name needs all its parts: a leading dot, a name, ".mivo-" and two numbers joined by
// a hyphen. Dropping any one of them, as the last rows do, makes it an ordinary file that is
// published, and so is ".lisp", which has nothing before its type.
TEST(Publish, LeavesOutLispFilesAndTemporaryFilesOnly) {
    const struct {
        const char* name;
        bool left_out;
    } cases[] = {
        {"index.lisp", true},           {"deps.lisp", true},           {".lisp", false},
        {"notes.lisp.txt", false},      {"index.html", false},         {".htaccess", false},
        {".page.html.mivo-12-3", true}, {".a.mivo-1-1", true},         {"a.mivo-1-1", false},
        {".page.html.mivo-12-", false}, {".page.html.mivo--3", false}, {".mivo-12-3", false},
        {".page.mivo-x-3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mivo::publish::left_out(c.name), c.left_out) << c.name;
}

// Names of plain characters stay bare for easy reading; anything else goes into single quotes,
// where the shell expands nothing. A single quote cannot stand inside them, so "it's" closes the
// quotes, adds an escaped one and opens them again. Quotes do not help with a leading dash, since
// cd would still see an option, hence the "./".
TEST(ServeCommand, QuotesTheDirectoryForTheShell) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mysite", "cd mysite && mivo"},
        {"a/b-c_d.e", "cd a/b-c_d.e && mivo"},
        {"/srv/site", "cd /srv/site && mivo"},
        {"my site", "cd 'my site' && mivo"},
        {"$(rm -rf ~)", "cd '$(rm -rf ~)' && mivo"},
        {"`id`;x", "cd '`id`;x' && mivo"},
        {"it's", "cd 'it'\\''s' && mivo"},
        {"a\nb", "cd 'a\nb' && mivo"},
        {"*", "cd '*' && mivo"},
        {"~x", "cd '~x' && mivo"},
        {"caf\xC3\xA9", "cd 'caf\xC3\xA9' && mivo"},
        {"-P", "cd ./-P && mivo"},
        {"-my site", "cd './-my site' && mivo"},
    };
    for (const auto& [directory, command] : cases) {
        EXPECT_EQ(mivo::serve_command(directory), command) << directory;
    }
}

}  // namespace
