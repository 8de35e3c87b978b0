// Image files through libvips: sizes from headers, resized copies, and the
// files that are refused.  The fixtures are made here, by libvips itself or
// byte by byte.
#include "lisp/image-files.hpp"
#include "lisp/image-urls.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using mivo::images::image_file_name;
using mivo::images::local_image;
using mivo::images::read_image_size;
using mivo::images::resized_copy;

// Gives each test a fresh temporary directory and the means to put images or raw bytes into it, so
// tests cannot see each other's files.
class ImageFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works without the
        // library or without its directory.
        ASSERT_EQ(VIPS_INIT("image_files_test"), 0);
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/mivo-images-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    // Removes the symbolic links that a test made, without following them.
    void TearDown() override { fs::remove_all(directory); }

    // A WIDTH x HEIGHT picture, saved by the suffix of NAME; an ORIENTATION
    // tag (EXIF) when not 0; FRAMES frames stacked when more than 1.
    std::string make_image(const std::string& name, int width, int height, int orientation = 0, int frames = 1) {
        const std::string path = directory + "/" + name;
        VipsImage* image = nullptr;
        // Each pixel holds its own x and y as two bands, so no image file is needed as a source.
        // Frames are stacked downwards: four frames of 30 x 10 make a picture of 30 x 40.
        EXPECT_EQ(vips_xyz(&image, width, height * frames, nullptr), 0);
        VipsImage* bytes = nullptr;
        // Coordinates above 255 are clipped, which does no harm because the tests look at sizes
        // and not at colours.
        EXPECT_EQ(vips_cast_uchar(image, &bytes, nullptr), 0);
        // The next image keeps its own reference to its input, so this one can be given up at
        // once. The same holds for the steps below.
        g_object_unref(image);
        VipsImage* rgb = nullptr;
        // A constant third band completes the three bands of a colour picture.
        EXPECT_EQ(vips_bandjoin_const1(bytes, &rgb, 128, nullptr), 0);
        g_object_unref(bytes);
        VipsImage* out = nullptr;
        // Metadata is set on a copy, since libvips images may be shared and should not be changed
        // in place.
        EXPECT_EQ(vips_copy(rgb, &out, nullptr), 0);
        g_object_unref(rgb);
        if (orientation != 0) vips_image_set_int(out, VIPS_META_ORIENTATION, orientation);
        // The page height tells the saver where to cut the stack into frames. Without it the file
        // would hold one tall picture.
        if (frames > 1) vips_image_set_int(out, VIPS_META_PAGE_HEIGHT, height);
        EXPECT_EQ(vips_image_write_to_file(out, path.c_str(), nullptr), 0) << vips_error_buffer();
        g_object_unref(out);
        return path;
    }

    std::string write_bytes(const std::string& name, const std::string& bytes) {
        const std::string path = directory + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode and std::string keep zero bytes intact.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string directory;
};

// PNG stores its numbers with the highest byte first: 16385 becomes 00 00 40 01.
std::string big_endian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The length counts the data alone, while the checksum covers the type and the data. A wrong
// checksum could get the file refused for damage before its size is ever considered.
std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return big_endian(static_cast<std::uint32_t>(data.size())) + body + big_endian(crc);
}

// A valid PNG signature and header claiming WIDTH x HEIGHT pixels, with a
// few bytes of pixels.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    // The explicit length is needed because a literal with zero bytes would otherwise end at the
    // first of them. Width, height and these five bytes make the 13 bytes of the header chunk.
    const std::string header = big_endian(width) + big_endian(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + png_chunk("IEND", "");
}

// The expected size is the one shown to a viewer. Orientations 6 and 8 turn the picture by a
// quarter, so 120 x 80 becomes 80 x 120, while 3 turns it by half and keeps the sides. For several
// frames it is the size of one frame and not of the stack.
TEST_F(ImageFilesTest, SizesOfEachFormatComeFromTheHeader) {
    struct Case {
        const char* name;
        int width, height, orientation, frames;
        int shown_width, shown_height;
    } cases[] = {
        {"plain.jpg", 120, 80, 0, 1, 120, 80},       {"plain.png", 33, 77, 0, 1, 33, 77},
        {"plain.webp", 64, 16, 0, 1, 64, 16},        {"plain.gif", 10, 20, 0, 1, 10, 20},
        {"upright.jpg", 120, 80, 1, 1, 120, 80},     {"turned.jpg", 120, 80, 6, 1, 80, 120},
        {"turned-left.jpg", 120, 80, 8, 1, 80, 120}, {"upside-down.jpg", 120, 80, 3, 1, 120, 80},
        {"frames.gif", 30, 10, 0, 4, 30, 10},        {"frames.webp", 30, 10, 0, 3, 30, 10},
    };
    for (const Case& c : cases) {
        const std::string path = make_image(c.name, c.width, c.height, c.orientation, c.frames);
        const auto result = read_image_size(path);
        ASSERT_TRUE(result.ok) << c.name << ": " << result.failure;
        EXPECT_EQ(result.size.width, c.shown_width) << c.name;
        EXPECT_EQ(result.size.height, c.shown_height) << c.name;
    }
}

// The number asked for is a width, and the copy gets the smaller of it and the shown width. 1000 x
// 500 at 400 gives 400 x 200, while 300 x 200 at 800 stays as it is. A 400 x 200 picture with
// orientation 6 is shown as 200 x 400, so asking for 100 gives 100 x 200.
TEST_F(ImageFilesTest, CopiesAreResizedInProportionNeverEnlargedAndKeepTheirFormat) {
    struct Case {
        const char* name;
        int width, height, orientation, frames;
        int asked;
        int copy_width, copy_height;
        const char* loader;
    } cases[] = {
        {"a.jpg", 1000, 500, 0, 1, 400, 400, 200, "jpegload"},
        {"a.png", 300, 200, 0, 1, 150, 150, 100, "pngload"},
        {"a.webp", 90, 30, 0, 1, 45, 45, 15, "webpload"},
        {"a.gif", 64, 64, 0, 1, 16, 16, 16, "gifload"},
        {"small.png", 300, 200, 0, 1, 800, 300, 200, "pngload"},
        {"turned.jpg", 400, 200, 6, 1, 100, 100, 200, "jpegload"},
        {"frames.gif", 40, 20, 0, 3, 20, 20, 10, "gifload"},
    };
    for (const Case& c : cases) {
        const std::string path = make_image(c.name, c.width, c.height, c.orientation, c.frames);
        const auto copy = resized_copy(path, c.asked);
        ASSERT_TRUE(copy.ok) << c.name << ": " << copy.failure;
        EXPECT_EQ(copy.size.width, c.copy_width) << c.name;
        EXPECT_EQ(copy.size.height, c.copy_height) << c.name;
        // What was written reads back as the same format and size.
        const std::string written = write_bytes(std::string("copy-") + c.name, copy.data);
        // Reading the copy again also catches a turn applied twice: upright pixels with
        // orientation 6 still set would be reported as 200 x 100.
        const auto reread = read_image_size(written);
        ASSERT_TRUE(reread.ok) << c.name << ": " << reread.failure;
        EXPECT_EQ(reread.size.width, c.copy_width) << c.name;
        EXPECT_EQ(reread.size.height, c.copy_height) << c.name;
        // Opened by libvips directly, so the format and the frame count do not rest on the
        // functions under test.
        VipsImage* image = vips_image_new_from_file(written.c_str(), nullptr);
        ASSERT_NE(image, nullptr) << c.name;
        const char* loader = nullptr;
        ASSERT_EQ(vips_image_get_string(image, "vips-loader", &loader), 0);
        // The start of the loader's name is enough, so a variant with a longer name passes too.
        // The string belongs to the image and is used before the image is released.
        EXPECT_EQ(std::string(loader).substr(0, std::string(c.loader).size()), c.loader) << c.name;
        EXPECT_EQ(vips_image_get_n_pages(image), c.frames) << c.name;
        g_object_unref(image);
    }
}

// Both functions must refuse each file with the same kind of reason, and a refused copy must carry
// no data. The claimed sizes are far larger than the few bytes behind them, so the refusal has to
// come from the header.
TEST_F(ImageFilesTest, FilesThatAreNoImagesOrClaimTooManyPixelsAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;  // a part of the failure
    } cases[] = {
        {"text.jpg", "Hello, world.\n", "not a JPEG, PNG, WebP or GIF image"},
        {"empty.png", "", "not a JPEG, PNG, WebP or GIF image"},
        {"bomb.png", png_claiming(200000, 200000), "claims 200000 x 200000 pixels"},
        {"just-too-many.png", png_claiming(16385, 16384), "claims 16385 x 16384 pixels"},
    };
    for (const Case& c : cases) {
        const std::string path = write_bytes(c.name, c.bytes);
        const auto size = read_image_size(path);
        EXPECT_FALSE(size.ok) << c.name;
        EXPECT_NE(size.failure.find(c.reason), std::string::npos) << c.name << ": " << size.failure;
        const auto copy = resized_copy(path, 100);
        EXPECT_FALSE(copy.ok) << c.name;
        EXPECT_NE(copy.failure.find(c.reason), std::string::npos) << c.name << ": " << copy.failure;
        EXPECT_TRUE(copy.data.empty()) << c.name;
    }
    // An SVG, which the library could read, is no photo format here.
    const std::string svg =
        write_bytes("drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
    EXPECT_FALSE(read_image_size(svg).ok);
    EXPECT_FALSE(read_image_size(directory + "/missing.png").ok);
}

// 16384 x 16384 is 268435456 pixels, the largest count these tests accept. The refused 16385 x
// 16384 has one column, or 16384 pixels, more.
TEST_F(ImageFilesTest, AnImageAtTheLimitIsReadFromItsHeader) {
    // Its header passes: any failure is of its (missing) pixels.
    const auto size = read_image_size(write_bytes("at-limit.png", png_claiming(16384, 16384)));
    ASSERT_TRUE(size.ok) << size.failure;
    EXPECT_EQ(size.size.width, 16384);
}

// Works on text alone and needs no files. The query and fragment are cut off, percent escapes are
// decoded, and a scheme, a leading "//", a decoded zero byte or a broken escape gives no name. A
// colon after a slash is no scheme, so "./a:b.png" is a file. Dots in the path are kept as they
// are, so a name may still lead out of the root.
TEST(ImageUrlsTest, UrlsOfThisSiteNameItsFiles) {
    struct Case {
        const char* url;
        std::optional<std::string> file;
    } cases[] = {
        {"photo.jpg", "/site/blog/photo.jpg"},
        {"pics/photo.jpg?v=2#top", "/site/blog/pics/photo.jpg"},
        {"../photo.jpg", "/site/blog/../photo.jpg"},
        {"/photos/cat.png", "/site/photos/cat.png"},
        {"my%20photo.jpg", "/site/blog/my photo.jpg"},
        {"caf%C3%A9.jpg", "/site/blog/caf\xC3\xA9.jpg"},
        {"./a:b.png", "/site/blog/./a:b.png"},
        {"https://example.com/photo.jpg", std::nullopt},
        {"HTTP://example.com/photo.jpg", std::nullopt},
        {"data:image/png;base64,AAAA", std::nullopt},
        {"//example.com/photo.jpg", std::nullopt},
        {"", std::nullopt},
        {"#top", std::nullopt},
        {"?v=1", std::nullopt},
        {"nul%00.png", std::nullopt},
        {"bad%2", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(image_file_name(c.url, "/site/blog/", "/site/"), c.file) << c.url;
    }
    // Without a root, an absolute path names nothing.
    EXPECT_EQ(image_file_name("/photos/cat.png", "/site/blog", ""), std::nullopt);
    // The directory has no final slash here and the result still has one separator, so both
    // spellings of a directory work.
    EXPECT_EQ(image_file_name("cat.png", "/site/blog", ""), "/site/blog/cat.png");
    // Without a directory, a relative URL names nothing.
    EXPECT_EQ(image_file_name("cat.png", "", "/site/"), std::nullopt);
}

// The decision must rest on where the file really lies after "..", and symbolic links are
// resolved, not on the text of the URL.
TEST_F(ImageFilesTest, ImagesOfAPageAreConfinedToTheRoot) {
    fs::create_directories(directory + "/root/blog");
    // This file exists and is readable, so "../../outside.png" can be refused only for its place.
    // Its width of 10 would also show up in the comparison if it were let through.
    make_image("outside.png", 10, 20);
    make_image("root/blog/inside.png", 30, 40);
    // The link lies inside the root but its target does not, so a check of the path's text alone
    // would accept it.
    fs::create_symlink(directory + "/outside.png", directory + "/root/blog/link.png");
    const std::string root = directory + "/root/";
    const std::string blog = root + "blog/";
    struct Case {
        const char* url;
        std::optional<int> width;
    } cases[] = {
        {"inside.png", 30},         {"/blog/inside.png", 30},
        {"../blog/inside.png", 30}, {"../../outside.png", std::nullopt},
        {"link.png", std::nullopt}, {"missing.png", std::nullopt},
        {".", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto image = local_image(c.url, blog, root);
        // A refused image becomes nullopt, so one comparison covers both the refusal and the
        // width.
        EXPECT_EQ(image ? std::optional<int>(image->size.width) : std::nullopt, c.width) << c.url;
        // The accepted URLs spell the same file in three ways, and each must yield its canonical
        // path. The expectation is made canonical too, in case the temporary directory is itself
        // reached through a link.
        if (image) EXPECT_EQ(image->file, fs::canonical(blog + "inside.png").string()) << c.url;
    }
}

}  // namespace
