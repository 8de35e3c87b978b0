// Runs a benchmark written in Lisp inside the embedded environment with the
// whole vocabulary loaded: bench_lisp FILE.lisp FORM.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "conf_fixture.hpp"
#include "lisp/bridge.hpp"
#include "run/startup.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE.lisp FORM\n", argv[0]);
        return 2;
    }
    // Made absolute before the working directory moves to the temporary site, since a relative
    // FILE would then be looked up there.
    const std::filesystem::path file = std::filesystem::absolute(argv[1]);
    // mkdtemp overwrites the six X's in place, so the name is kept in a writable string and read
    // back afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "mivo-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path site = pattern;
    std::filesystem::current_path(site);
    std::ofstream(site / "conf.lisp") << mivo::testing::conf_text(site.string() + "/site/");
    char* lisp_argv[] = {argv[0], nullptr};
    mivo::lisp::Runtime runtime(1, lisp_argv);
    mivo::initialise_modules();
    const auto load = mivo::lisp::eval_text("(load \"" + file.string() + "\" :verbose nil)");
    // When the load fails, its result stands in for the run: FORM is not evaluated, and the
    // condition printed below is the load's.
    const auto run = load.ok ? mivo::lisp::eval_text(argv[2]) : load;
    mivo::lisp::flush_console();
    if (!run.ok) std::fprintf(stderr, "%s\n", mivo::lisp::report(run.condition).c_str());
    std::filesystem::current_path("/");
    std::filesystem::remove_all(site);
    return run.ok ? 0 : 1;
}
