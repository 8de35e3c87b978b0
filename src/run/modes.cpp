#include "run/modes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/stop-signals.hpp"
#include "lisp/bridge.hpp"
#include "run/build-workers.hpp"
#include "run/publish.hpp"
#include "run/starter-site.hpp"
#include "run/startup.hpp"

namespace mivo {

namespace {

// SECONDS as Lisp reads a number: a whole one as an integer.
std::string seconds_form(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, seconds == std::floor(seconds) && seconds < 1e9 ? "%.0f" : "%g", seconds);
    return text;
}

lisp::Arg optional_integer(const std::optional<int>& value) {
    return value ? lisp::integer(*value) : lisp::object(ECL_NIL);
}

// The document root's file name, once start-up has made it a truename.
std::string document_root() {
    const lisp::Outcome outcome = lisp::eval_text("(namestring (symbol-value 'mivo::*document-root*))");
    std::string root;
    if (!outcome.ok || !lisp::to_bytes(outcome.value, root)) return {};
    return root;
}

std::string absolute(const std::string& path) {
    std::error_code error;
    const std::filesystem::path made = std::filesystem::absolute(path, error);
    return error ? path : made.lexically_normal().string();
}

void print_line(std::FILE* stream, const std::string& line) {
    lisp::flush_console();
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

// Builds every stale page, in JOBS worker processes when more than one;
// the outcome of BUILD-TREE: true when nothing failed.
lisp::Outcome build_tree(int jobs) {
    if (jobs <= 1) return lisp::call_mivo("BUILD-TREE");
    const lisp::Outcome planned = lisp::call_mivo("PLAN-BUILD");
    std::vector<std::int64_t> pages;
    if (!planned.ok || !lisp::to_integers(planned.value, pages) || pages.size() != 1) return planned;
    if (pages.front() > 0) {
        build_in_workers(static_cast<int>(std::min<std::int64_t>(jobs, pages.front())),
                         static_cast<int>(pages.front()));
    }
    return lisp::call_mivo("FINISH-PLANNED-BUILD");
}

}  // namespace

int make_new_site(const cli::Options& options) {
    const std::string& directory = options.init_directory;
    const std::string failure = make_starter_site(directory);
    if (!failure.empty()) {
        std::fprintf(stderr, "mivo: --init: %s\n", failure.c_str());  // no Lisp in this mode
        return 2;
    }
    std::printf("Made a new site in %s. Serve it with:\n  cd %s && mivo\n", directory.c_str(), directory.c_str());
    return 0;
}

void apply_command_line(const cli::Options& options) {
    const bool build = options.mode == cli::Mode::Build;
    const std::string time_limit = options.time_limit ? seconds_form(*options.time_limit) : "NIL";
    const std::string default_limit = build ? seconds_form(cli::default_build_time_limit) : "NIL";
    // The word's place on the command line as the embedded Lisp counts it,
    // with the program's name first.
    const std::optional<int> root_word =
        options.document_root ? std::optional<int>(static_cast<int>(options.document_root_word) + 1) : std::nullopt;
    const lisp::Outcome outcome =
        lisp::call_mivo("APPLY-COMMAND-LINE",
                        {optional_integer(root_word), optional_integer(options.port),
                         options.address ? lisp::text(*options.address) : lisp::object(ECL_NIL), lisp::form(time_limit),
                         lisp::form(default_limit), lisp::object(options.force ? ECL_T : ECL_NIL)});
    if (!outcome.ok) fail_startup("the command line cannot be applied", outcome);
}

int build_once(const cli::Options& options) {
    // Named from the directory mivo was started in, which start-up leaves.
    const std::string out = options.out_directory ? absolute(*options.out_directory) : std::string();
    const lisp::Outcome prepared = lisp::call_mivo("PREPARE-SERVER", {lisp::symbol_named("KEYWORD", "BUILD")});
    if (!prepared.ok) fail_startup("the site cannot be built", prepared);
    const std::string root = document_root();
    if (!out.empty()) {
        const std::string refused = publish::check_destination(root, out);
        if (!refused.empty()) {
            print_line(stderr, "mivo: --out " + *options.out_directory + ": " + refused);
            return 2;
        }
        set_interruption_line("mivo: the build was interrupted; nothing was published, " + *options.out_directory +
                              " is as it was");
    }

    const lisp::Outcome built = build_tree(options.jobs.value_or(usable_cores()));
    if (!built.ok) {
        print_line(stderr, "mivo: the build failed:" + lisp::report(built.condition));
        return 1;
    }
    if (built.value == ECL_NIL) return 1;  // a broken build never reaches the published copy

    if (!out.empty()) {
        // A stop signal ends the publish early, and the run as this scope ends,
        // after the line that says whether DIR was replaced.
        const StopSignalsDeferred publishing;
        const publish::Summary published = publish::publish(root, out);
        if (published.interrupted) return 1;  // the stop is carried out on the way
        if (!published.error.empty()) {
            print_line(stderr, "mivo: cannot publish to " + *options.out_directory + ": " + published.error);
            return 1;
        }
        set_interruption_line("mivo: interrupted after publishing; " + *options.out_directory + " is the new copy");
        if (!published.left_behind.empty()) print_line(stderr, "mivo: --out: " + published.left_behind);
        print_line(stdout, "published to " + *options.out_directory + ": " + std::to_string(published.copied) +
                               " copied, " + std::to_string(published.unchanged) + " unchanged, " +
                               std::to_string(published.removed) + " removed");
    }
    return 0;
}

}  // namespace mivo
