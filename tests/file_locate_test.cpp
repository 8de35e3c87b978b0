// Locating a name inside a root: the directories below the root are looked
// at part by part, and whatever a link or ".." makes of the name is what the
// resolved path says, never the name's own spelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file-system.hpp"
#include "lisp_env.hpp"

namespace {

namespace fs = std::filesystem;

struct Case {
    std::string name;
    const char* truename;  // below the root; "" for Missing
};

// Each of CASES located inside ROOT, given with its final slash and without.
void expect_located(const std::vector<Case>& cases, const std::string& root) {
    for (const std::string& given : {root, root + "/"}) {
        for (const Case& c : cases) {
            const mivo::Located located = mivo::locate(c.name, given);
            if (std::string(c.truename).empty()) {
                EXPECT_EQ(located.kind, mivo::EntryKind::Missing) << c.name << " in " << given << " gave " << located.truename;
            } else {
                EXPECT_EQ(located.kind, mivo::EntryKind::File) << c.name << " in " << given;
                EXPECT_EQ(located.truename, root + c.truename) << c.name << " in " << given;
            }
        }
    }
}

TEST(Locate, NamesBelowTheRootResolveAsTheirPathsDo) {
    const fs::path base = fs::canonical(mivo::testing::site()) / "locate";
    const std::string root = (base / "root").string();
    mivo::testing::write_site_file("locate/root/sub/f.txt", "f\n");
    mivo::testing::write_site_file("locate/root/sub/deep/g.txt", "g\n");
    mivo::testing::write_site_file("locate/root/other/f.txt", "other f\n");
    mivo::testing::write_site_file("locate/root/other/dir/i.txt", "i\n");
    mivo::testing::write_site_file("locate/outside/h.txt", "h\n");
    std::error_code ignored;
    fs::create_directory_symlink(base / "root/sub", base / "root/link-in", ignored);
    fs::create_directory_symlink(base / "outside", base / "root/link-out", ignored);
    fs::create_directory_symlink(base / "root/other/dir", base / "root/sub/away", ignored);

    // Names below the root.
    std::vector<Case> cases = {
        {"/sub/f.txt", "/sub/f.txt"},
        {"/./sub//f.txt", "/sub/f.txt"},
        {"//sub/f.txt", "/sub/f.txt"},
        {"//../outside/h.txt", ""},
        {"//../root/sub/f.txt", "/sub/f.txt"},
        {"/sub/deep/../f.txt", "/sub/f.txt"},
        {"/sub/deep/../../sub/f.txt", "/sub/f.txt"},
        {"/link-in/f.txt", "/sub/f.txt"},
        // A link's parent is its target's, not the name's: sub/away/.. is other.
        {"/sub/away/../f.txt", "/other/f.txt"},
        {"/sub/away/i.txt", "/other/dir/i.txt"},
        {"/link-in/deep/g.txt", "/sub/deep/g.txt"},
        {"/link-out/h.txt", ""},
        {"/../outside/h.txt", ""},
        {"/sub/../../outside/h.txt", ""},
        {"/sub/missing/f.txt", ""},
        {"/sub/f.txt/x", ""},
    };
    for (Case& c : cases) c.name = root + c.name;
    expect_located(cases, root);
}

// Names from beside the root, as a layout outside it names a page's parts:
// the parts the name shares with the root's are no links, and a ".." after
// parts that are no links goes up by name; after a link, by the link's target.
TEST(Locate, NamesFromBesideTheRootResolveAsTheirPathsDo) {
    const fs::path base = fs::canonical(mivo::testing::site()) / "beside";
    const std::string root = (base / "root").string();
    mivo::testing::write_site_file("beside/root/sub/f.txt", "f\n");
    mivo::testing::write_site_file("beside/root/sub/deep/g.txt", "g\n");
    mivo::testing::write_site_file("beside/layouts/default.lisp", "");
    mivo::testing::write_site_file("beside/outside/h.txt", "h\n");
    std::error_code ignored;
    fs::create_directory_symlink(base / "root/sub/deep", base / "layouts/up", ignored);

    // Up from the directory above the root's and down again.
    const std::string round_trip = base.parent_path().string() + "/../" +
                                   base.parent_path().filename().string() + "/" + base.filename().string();
    expect_located({
        {base.string() + "/layouts/../root/sub/f.txt", "/sub/f.txt"},
        {base.string() + "/layouts/../root/./sub/deep/../f.txt", "/sub/f.txt"},
        {base.string() + "/layouts/up/../f.txt", "/sub/f.txt"},
        {base.string() + "/layouts/up/g.txt", "/sub/deep/g.txt"},
        {round_trip + "/root/sub/f.txt", "/sub/f.txt"},
        {base.string() + "/layouts/../outside/h.txt", ""},
        {base.string() + "/layouts/missing/../../root/sub/f.txt", ""},
    }, root);
}

}  // namespace
