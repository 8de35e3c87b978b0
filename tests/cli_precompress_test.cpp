// The compressed copies of --out --compress: which files get them, and
// that each encoding gives back what it was given.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "run/precompress.hpp"

namespace {

using mivo::precompress::is_text;

// The last type decides, in any case of letters, so "page.html.gz" is not text and a compressed
// copy is not compressed again. A name without a type, or with nothing before it, is not text
// either.
TEST(Precompress, TextFilesByTheirMediaType) {
    const struct {
        const char* name;
        bool text;
    } cases[] = {
        {"index.html", true}, {"a/b.HTM", true},       {"style.css", true},     {"app.js", true},
        {"logo.svg", true},   {"feed.xml", true},      {"all.atom", true},      {"news.rss", true},
        {"data.json", true},  {"notes.txt", true},     {"table.csv", true},     {"photo.png", false},
        {"clip.webm", false}, {"page.html.gz", false}, {"page.html.br", false}, {"font.woff2", false},
        {"README", false},    {".html", false},        {"archive.tar", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_text(c.name), c.text) << c.name;
}

// DATA after gzip and zlib's inflate of the gzip format.
std::string gunzip(const std::string& data, std::size_t size) {
    // SIZE must cover the whole output, because inflate with Z_FINISH reports Z_STREAM_END only if
    // everything fits in one call.
    std::string out(size, '\0');
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib accept the gzip wrapper alone.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    // The cast is there for zlib's non-const pointer; inflate only reads the input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

TEST(Precompress, GzipGivesBackItsInput) {
    std::string large;
    // About 1.8 million bytes, beside inputs of none, one and 70000 bytes, so that output
    // outgrowing a small buffer is covered as well.
    for (int i = 0; i < 200000; ++i) large += "line " + std::to_string(i % 977) + "\n";
    for (const std::string& text : {std::string(), std::string("x"), std::string(70000, 'a'), large}) {
        const auto packed = mivo::precompress::gzip(text);
        ASSERT_TRUE(packed);
        ASSERT_GE(packed->size(), 18u);  // a gzip header and trailer at least
        EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
        // The extra byte gives the empty text some room and lets output that is too long show up
        // as a difference.
        EXPECT_EQ(gunzip(*packed, text.size() + 1), text);
    }
}

TEST(Precompress, BrotliShrinksRepeatedText) {
    const std::string text(10000, 'a');
    const auto packed = mivo::precompress::brotli(text);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), 100u);
    // Empty input must still give a stream, not a failure.
    EXPECT_TRUE(mivo::precompress::brotli(""));
}

}  // namespace
