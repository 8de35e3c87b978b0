// The server (C++) and page code (Lisp) take media types from one table and
// must agree for every file name.
#include <gtest/gtest.h>

#include <string>

#include "lisp_env.hpp"
#include "http/media-types.hpp"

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

}  // namespace
