// The server (C++) and page code (Lisp) take media types from one table and
// must agree for every file name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/media-types.hpp"
#include "lisp_env.hpp"

namespace {

TEST(MediaTypes, ServerAndPageCodeAgreeForEveryName) {
    std::vector<std::string> names = {
        "index.html",
        "INDEX.HTML",
        "page.Htm",
        "photo.jpe",
        "logo.svgz",
        "setup.exe",
        "core.dump",
        "archive.tar.gz",
        "README",
        "index.lisp",
        "dir/",
        ".htaccess",
        "x.",
        "..x",
        "a..b",
        ".a.b",
        "a.b.",
        "sub/dir/file.CSS",
        "a\\b.c",
        "C:x.txt",
        "a b.png",
        "café.JPG",
        "x.n-gage",
        "x.fe_launch",
        "x.sfd-hdstx",
        "x.123",
        "x.7z",
        "x.woff2",
        "x.M3U8",
        // Names are data: no namestring syntax, as the server reads them.
        "~nobody/x.html",
        "what?.txt",
        "b*c.css",
        "x.**",
        "...",
        "/../x.png",
        "SYS:x.html",
        "x.html;1",
    };
    for (const auto& [extension, type] : mivo::mime_type_table()) {
        names.push_back("file." + extension);
    }
    for (const std::string& name : names) {
        const std::string server = mivo::media_type_of_file_name(name);
        std::string page = mivo::testing::eval("(mime-type " + mivo::testing::lisp_string(name) + ")");
        EXPECT_EQ(server, page) << name;
    }
}

// The type of a file name by the one rule, as the server takes it, as page
// code's FILE-NAME-TYPE gives it and as FILE-NAME-PATHNAME splits a name.
TEST(MediaTypes, ServerAndPageCodeTakeTheSameTypeOfAName) {
    const std::vector<std::string> names = {
        "index.html", "INDEX.HTML",  "Page.Lisp", "README",   "dir/",     "sub/dir/",
        ".htaccess",  "dir/.hidden", ".a.b",      "dir/.a.b", "x.",       "dir/x.",
        "x..",        "..x",         "a..b",      "...",      ".",        "..",
        "",           "/",           "a.b/c",     "a.b/c.d",  "a.b/.c",   "a/b.c/d.e.f",
        "/abs/x.CSS", "a\\b.c",      "a.b\\c",    "C:x.TXT",  "x.html;1", "~nobody/x.tar.gz",
        "café.JPG",   "menü.lisp",   "naïve.ÉTÉ", "日本.語",  "a b.png",  "x.**",
    };
    for (const std::string& name : names) {
        const std::string literal = mivo::testing::lisp_string(name);
        const std::string server(mivo::file_name_type(name));
        EXPECT_EQ(server, mivo::testing::eval("(or (mivo::file-name-type " + literal + ") \"\")")) << name;
        EXPECT_EQ(server, mivo::testing::eval("(or (pathname-type (mivo::file-name-pathname " + literal + ")) \"\")"))
            << name;
        // A name in byte form, one character for each byte of its UTF-8.
        EXPECT_EQ(server,
                  mivo::testing::eval("(mivo::%file-name-text (or (mivo::file-name-type (mivo::%file-name-bytes " +
                                      literal + ")) \"\"))"))
            << name;
    }
}

}  // namespace
