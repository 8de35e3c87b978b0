// Files written whole: a write that fails part-way (here the file size limit,
// as a full disk would) leaves the old file as it was and no temporary file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "file.hpp"
#include "lisp_env.hpp"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string,
// so comparing with non-empty text also fails when the file is gone.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> temporary_files(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".mivo-") != std::string::npos) names.push_back(name);
    }
    return names;
}

TEST(WriteWhole, AWriteCutShortLeavesTheOldFileAndNoTemporaryFile) {
    const fs::path target = mivo::testing::write_site_file("whole/page.html", "old contents\n");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the oversized write return an error
    // instead. This must come before the limit is lowered.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // Only the soft limit drops, since an unprivileged process could not raise a lowered hard
    // limit again. The 100000 bytes written below go well past 4096.
    tight.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const mivo::WriteFailure failure = mivo::write_file_whole(target.string(), std::string(100000, 'x'));
    // The limit covers the whole process, so it is lifted before the checks and later tests write
    // anything.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(failure.failed);
    EXPECT_NE(std::string(failure.message).find(target.string()), std::string::npos) << failure.message;
    EXPECT_EQ(contents(target), "old contents\n");
    EXPECT_TRUE(temporary_files(target.parent_path()).empty());
}

TEST(WriteWhole, ReplacesTheFileWithExactlyTheNewData) {
    // The old text is longer on purpose: overwriting 5000 bytes with 3 without truncating would
    // leave 4997 old ones behind.
    const fs::path target = mivo::testing::write_site_file("whole/longer.html", std::string(5000, 'o'));
    const auto before = fs::status(target).permissions();
    EXPECT_FALSE(mivo::write_file_whole(target.string(), "new").failed);
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), before);
    EXPECT_TRUE(temporary_files(target.parent_path()).empty());
}

}  // namespace
