// The Lisp side of images: the names of the copies and the checks of
// IMAGE's arguments.  Copies and their <img> are tested over the wire
// (tests/e2e/test_images.py), the files through libvips in image_tests.
#include <gtest/gtest.h>

#include "lisp_env.hpp"

namespace {

using mivo::testing::expect_all;
using mivo::testing::signals;

TEST(Image, CopiesAreNamedByTheirWidthBeforeTheType) {
    expect_all({
        {"(mivo::resized-copy-name \"/site/photo.jpg\" 800)", "/site/photo-800w.jpg"},
        {"(mivo::resized-copy-name \"/site/photo.JPEG\" 80)", "/site/photo-80w.JPEG"},
        {"(mivo::resized-copy-name \"/site/archive.tar.png\" 1)", "/site/archive.tar-1w.png"},
        {"(mivo::resized-copy-name \"/site/no-type\" 400)", "/site/no-type-400w"},
        {"(mivo::resized-copy-name \"/site/.hidden\" 400)", "/site/.hidden-400w"},
        {"(mivo::resized-copy-name \"/site/v1.2/photo\" 400)", "/site/v1.2/photo-400w"},
        {"(mivo::resized-copy-name \"/site/my photo.webp\" 16)", "/site/my photo-16w.webp"},
    });
}

TEST(Image, WidthAndAltAreChecked) {
    for (const char* form : {
             "(image \"a.png\" :width 0 :alt \"x\")",
             "(image \"a.png\" :width -5 :alt \"x\")",
             "(image \"a.png\" :width 50001 :alt \"x\")",
             "(image \"a.png\" :width \"400\" :alt \"x\")",
             "(image \"a.png\" :alt \"x\")",
             "(image \"a.png\" :width 400)",
             "(image \"a.png\" :width 400 :alt 7)",
         }) {
        EXPECT_TRUE(signals(form, "type-error")) << form;
    }
}

}  // namespace
