// Files written whole: a write that fails part-way (here the file size limit,
// as a full disk would) leaves the old file as it was and no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "base/file-system.hpp"
#include "base/temporary-name.hpp"
#include "base/tree-lock.hpp"
#include "lisp_env.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> temporary_files(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".mivo-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// Whole-file writes and publishing both make their temporary files here.
TEST(TemporaryBeside, EachCallMakesANewFileBesideItsTargetUnderATemporaryName) {
    fs::create_directories(mivo::testing::site() / "beside");
    // The working directory is the site: a name without a slash is beside it there.
    for (const std::string path : {(mivo::testing::site() / "beside/page.html").string(),
                                   std::string("beside/page.html"), std::string("top.html")}) {
        SCOPED_TRACE(path);
        std::string first;
        std::string second;
        mivo::UniqueFd a = mivo::create_temporary_beside(path, 0600, first);
        mivo::UniqueFd b = mivo::create_temporary_beside(path, 0600, second);
        ASSERT_TRUE(a && b);
        EXPECT_NE(first, second);
        for (const fs::path temporary : {fs::path(first), fs::path(second)}) {
            EXPECT_EQ(temporary.parent_path(), fs::path(path).parent_path());
            EXPECT_TRUE(mivo::is_temporary_name(temporary.filename().string())) << temporary;
            EXPECT_TRUE(temporary.filename().string().starts_with("." + fs::path(path).filename().string()));
            EXPECT_TRUE(fs::is_regular_file(temporary));
            EXPECT_EQ(fs::file_size(temporary), 0u);
            fs::remove(temporary);
        }
    }
}

TEST(WriteWhole, AWriteCutShortLeavesTheOldFileAndNoTemporaryFile) {
    const fs::path target = mivo::testing::write_site_file("whole/page.html", "old contents\n");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    tight.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const mivo::WriteFailure failure = mivo::write_file_whole(target.string(), std::string(100000, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(failure.failed);
    EXPECT_NE(std::string(failure.message).find(target.string()), std::string::npos) << failure.message;
    EXPECT_EQ(mivo::testing::read_site_file(target), "old contents\n");
    EXPECT_TRUE(temporary_files(target.parent_path()).empty());
}

TEST(WriteWhole, ReplacesTheFileWithExactlyTheNewData) {
    const fs::path target = mivo::testing::write_site_file("whole/longer.html", std::string(5000, 'o'));
    const auto before = fs::status(target).permissions();
    EXPECT_FALSE(mivo::write_file_whole(target.string(), "new").failed);
    EXPECT_EQ(mivo::testing::read_site_file(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), before);
    EXPECT_TRUE(temporary_files(target.parent_path()).empty());
}

// A file that already holds the data keeps its inode and gets the write date
// a write would give it; any other contents, of the same length too, are
// written anew.
TEST(WriteWhole, AFileThatHoldsTheDataOnlyGetsANewWriteDate) {
    struct Case {
        const char* old_contents;
        const char* data;
        bool same_file;
    };
    const Case cases[] = {
        {"<p>the page</p>\n", "<p>the page</p>\n", true},
        {"<p>the page</p>\n", "<p>the pagE</p>\n", false},
        {"<p>the page</p>\n", "<p>the page</p>", false},
        {"<p>the page</p>", "<p>the page</p>\n", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.old_contents) + " -> " + c.data);
        const fs::path target = mivo::testing::write_site_file("same/page.html", c.old_contents);
        const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), long_ago, 0), 0);
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        EXPECT_FALSE(mivo::write_file_whole(target.string(), c.data).failed);
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(mivo::testing::read_site_file(target), c.data);
        EXPECT_EQ(after.st_ino == before.st_ino, c.same_file);
        EXPECT_GT(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_TRUE(temporary_files(target.parent_path()).empty());
    }
}

TEST(WriteWhole, ATargetWhoseNameFitsGetsATemporaryNameThatFits) {
    // 255 bytes is the longest name; 80 three-byte letters and ".html" are 245.
    std::string letters;
    for (int i = 0; i < 80; ++i) letters += "\xE3\x81\x82";  // U+3042
    for (const std::string& name : {std::string(250, 'p') + ".html", std::string(255, 'q'), letters + ".html"}) {
        SCOPED_TRACE(name.size());
        const fs::path target = mivo::testing::site() / "whole" / name;
        // Made, then replaced: a replacement is written beside its file.
        for (const char* text : {"new", "long"}) {
            const mivo::WriteFailure failure = mivo::write_file_whole(target.string(), text);
            EXPECT_FALSE(failure.failed) << failure.message;
            EXPECT_EQ(mivo::testing::read_site_file(target), text);
            EXPECT_TRUE(temporary_files(target.parent_path()).empty());
        }
    }
}

TEST(WriteWhole, WritesThroughALinkBesideItsTarget) {
    const fs::path target = mivo::testing::write_site_file("whole/real/target.html", "old");
    const fs::path link = mivo::testing::site() / "whole/linked.html";
    fs::create_symlink("real/target.html", link);
    const fs::path chain = mivo::testing::site() / "whole/chain.html";
    fs::create_symlink("linked.html", chain);
    EXPECT_FALSE(mivo::write_file_whole(chain.string(), "new").failed);
    EXPECT_TRUE(fs::is_symlink(chain));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(mivo::testing::read_site_file(target), "new");
    EXPECT_TRUE(temporary_files(target.parent_path()).empty());
    // A link that leads to no file yet: the file is made where it leads.
    const fs::path dangling = mivo::testing::site() / "whole/dangling.html";
    fs::create_symlink("real/made.html", dangling);
    EXPECT_FALSE(mivo::write_file_whole(dangling.string(), "made").failed);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(mivo::testing::read_site_file(target.parent_path() / "made.html"), "made");
}

// Whatever the link leads to outside the root, a regular file or a special
// file that would be written in place, the link is replaced and that file
// left as it was.
TEST(WriteWhole, ALinkLeadingOutsideTheRootIsReplacedWhenConfined) {
    const fs::path root = mivo::testing::site() / "whole/root";
    const fs::path outside = mivo::testing::write_site_file("whole/outside.html", "outside");
    const fs::path fifo = mivo::testing::site() / "whole/outside-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // a write would get through
    ASSERT_GE(reader, 0);
    fs::create_directories(root);
    for (const fs::path& target : {outside, fifo, fs::path("/dev/null")}) {
        SCOPED_TRACE(target.string());
        const fs::path page = root / ("to-" + target.filename().string() + ".html");
        fs::create_symlink(target, page);
        EXPECT_FALSE(mivo::write_file_whole(page.string(), "page", root.string()).failed);
        ASSERT_FALSE(fs::is_symlink(page));  // else reading it could wait for the FIFO
        EXPECT_EQ(mivo::testing::read_site_file(page), "page");
    }
    EXPECT_EQ(mivo::testing::read_site_file(outside), "outside");
    char buffer[16] = {};
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "the FIFO outside the root was written";
    ::close(reader);
    EXPECT_TRUE(temporary_files(root).empty());
}

TEST(WriteWhole, AReplacingWriteWaitsWhileAnotherProcessListsTheTree) {
    const fs::path target = mivo::testing::write_site_file("listed/page.html", "old");
    ASSERT_EQ(mivo::share_tree_lock(), 0);
    int listing[2];
    ASSERT_EQ(::pipe(listing), 0);
    const pid_t lister = ::fork();
    ASSERT_GE(lister, 0);
    if (lister == 0) {
        bool unchanged = mivo::take_tree_lock(mivo::TreeLockUse::Listing) == 0;
        unchanged = unchanged && ::write(listing[1], "l", 1) == 1;
        // Long enough for the write to have happened many times over.
        for (int look = 0; unchanged && look < 100; ++look) {
            unchanged = temporary_files(target.parent_path()).empty() && mivo::testing::read_site_file(target) == "old";
            ::usleep(2000);
        }
        mivo::release_tree_lock();
        ::_exit(unchanged ? 0 : 1);
    }
    char started = 0;
    ASSERT_EQ(::read(listing[0], &started, 1), 1);
    EXPECT_FALSE(mivo::write_file_whole(target.string(), "new").failed);
    int status = 0;
    ASSERT_EQ(::waitpid(lister, &status, 0), lister);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the listing saw the write";
    EXPECT_EQ(mivo::testing::read_site_file(target), "new");
    EXPECT_TRUE(temporary_files(target.parent_path()).empty());
    ::close(listing[0]);
    ::close(listing[1]);
}

TEST(WriteWhole, WritesSpecialFilesInPlace) {
    EXPECT_FALSE(mivo::write_file_whole("/dev/null", "nothing").failed);
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    const fs::path fifo = mivo::testing::site() / "whole/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No one reads it: a failure at once, and the FIFO stays.
    EXPECT_TRUE(mivo::write_file_whole(fifo.string(), "x").failed);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(mivo::write_file_whole(fifo.string(), "through").failed);
    char buffer[16] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 7);
    EXPECT_EQ(std::string(buffer), "through");
    ::close(reader);
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(temporary_files(fifo.parent_path()).empty());
}

}  // namespace
