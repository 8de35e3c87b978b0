// The floor of an up-to-date check: a plain walk of a tree that lists every
// directory and stats each page source and its generated page.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Returns the number of page sources in the tree below a directory, adding up the counts of its
// subdirectories. A directory that cannot be opened counts as zero and the walk goes on.
long walk(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return 0;
    long files = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Following these two entries would make the recursion walk the same directories again
        // without end.
        if (name == "." || name == "..") continue;
        const std::string path = directory + "/" + name;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            files += walk(path);
        } else if (name.size() > 5 && name.ends_with(".lisp")) {
            struct stat page {};
            // Keeps the dot and swaps the ending: "a.lisp" becomes "a." and then "a.html". The
            // outcome is ignored because only the cost of the call matters, whether or not the
            // page exists.
            stat((path.substr(0, path.size() - 4) + "html").c_str(), &page);
            ++files;
        }
    }
    closedir(dir);
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIRECTORY ROUNDS\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[2]);
    double best = 1e9;
    long files = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Each round counts afresh, so the number printed is one walk's count, not a sum over the
        // rounds.
        files = walk(argv[1]);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::printf("%ld %.3f\n", files, best);
}
