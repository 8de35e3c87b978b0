#include "run/modes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/stop-signals.hpp"
#include "lisp/bridge.hpp"
#include "run/build-workers.hpp"
#include "run/new-post.hpp"
#include "run/publish.hpp"
#include "run/starter-site.hpp"
#include "run/startup.hpp"

namespace mivo {

namespace {

// SECONDS as they would read in Lisp from their shortest decimal text: a
// whole number as an integer, another as the float of six digits.
lisp::Arg seconds(double seconds) {
    if (seconds == std::floor(seconds) && seconds < 1e9) return lisp::integer(static_cast<std::int64_t>(seconds));
    char text[64];
    std::snprintf(text, sizeof text, "%g", seconds);
    return lisp::real(std::strtod(text, nullptr));
}

lisp::Arg optional_integer(const std::optional<int>& value) { return value ? lisp::integer(*value) : lisp::nil(); }

// The document root's file name, once start-up has made it a truename.
std::string document_root() {
    const auto root = lisp::call_bytes("DOCUMENT-ROOT-NAME");
    return root.ok ? root.value : std::string();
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
lisp::Result<bool> build_tree(int jobs) {
    if (jobs <= 1) return lisp::call_bool("BUILD-TREE");
    const auto started = lisp::call_bool("START-PLANNED-BUILD");
    if (!started.ok) return {.failure = started.failure};
    const std::optional<lisp::Failure> planning = build_in_workers(jobs);
    const auto finished = lisp::call_bool("FINISH-PLANNED-BUILD");
    if (planning) return {.failure = *planning};
    return finished;
}

// ", N compressed" for the summary line of --out --compress.
std::string compressed_count(const cli::Options& options, const publish::Summary& published) {
    return options.compress ? ", " + std::to_string(published.compressed) + " compressed" : std::string();
}

// What the site's pages leave out of the published copy, as Lisp tells it
// (PUBLISH-LEFT-OUT-NAMES: names relative to the root, each ended by a NUL).
std::optional<publish::LeftOut> publish_left_out(std::string& why_not) {
    publish::LeftOut left_out;
    const auto markdown_pages = lisp::call_bool("MARKDOWN-PAGES-P");
    left_out.markdown_pages = markdown_pages.ok && markdown_pages.value;
    const auto names = lisp::call_bytes("PUBLISH-LEFT-OUT-NAMES");
    if (!names.ok) {
        why_not = names.failure.report;
        return std::nullopt;
    }
    for (std::size_t start = 0, end; (end = names.value.find('\0', start)) != std::string::npos; start = end + 1) {
        left_out.paths.insert(names.value.substr(start, end - start));
    }
    return left_out;
}

}  // namespace

int make_new_site(const cli::Options& options) {
    const std::string& directory = options.init_directory;
    const std::string failure = make_starter_site(directory);
    if (!failure.empty()) {
        std::fprintf(stderr, "mivo: --init: %s\n", failure.c_str());  // no Lisp in this mode
        return 2;
    }
    std::printf("Made a new site in %s. Serve it with:\n  %s\n", directory.c_str(), serve_command(directory).c_str());
    return 0;
}

int write_new_post(const cli::Options& options) {
    const std::string failure = make_new_post(options.new_post, std::time(nullptr));
    if (!failure.empty()) {
        std::fprintf(stderr, "mivo: --new: %s\n", failure.c_str());  // no Lisp in this mode
        return 1;
    }
    std::printf("%s\n", options.new_post.c_str());
    return 0;
}

void apply_command_line(const cli::Options& options) {
    const bool build = options.mode == cli::Mode::Build;
    const auto applied =
        lisp::call_bool("APPLY-COMMAND-LINE",
                        {options.document_root ? lisp::bytes(*options.document_root) : lisp::nil(),
                         optional_integer(options.port), options.address ? lisp::text(*options.address) : lisp::nil(),
                         options.time_limit ? seconds(*options.time_limit) : lisp::nil(),
                         build ? seconds(cli::default_build_time_limit) : lisp::nil(), lisp::boolean(options.force)},
                        startup_failure);
    if (!applied.ok) fail_startup("the command line cannot be applied", applied.failure);
}

int build_once(const cli::Options& options) {
    // Named from the directory mivo was started in, which start-up leaves.
    const std::string out = options.out_directory ? absolute(*options.out_directory) : std::string();
    const auto prepared = lisp::call_bool("PREPARE-SERVER", {lisp::symbol_named("KEYWORD", "BUILD")}, startup_failure);
    if (!prepared.ok) fail_startup("the site cannot be built", prepared.failure);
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

    if (options.drafts) lisp::call_bool("INCLUDE-DRAFTS", {lisp::boolean(true)});
    const lisp::Result<bool> built = build_tree(options.jobs.value_or(usable_cores()));
    if (!built.ok) {
        print_line(stderr, "mivo: the build failed:" + built.failure.report);
        return 1;
    }
    if (!built.value) return 1;  // a broken build never reaches the published copy

    if (!out.empty()) {
        // A stop signal ends the publish early, and the run as this scope ends,
        // after the line that says whether DIR was replaced.
        const StopSignalsDeferred publishing;
        std::string why_not;
        const auto left_out = publish_left_out(why_not);
        if (!left_out) {
            print_line(stderr, "mivo: cannot publish to " + *options.out_directory + ": " + why_not);
            return 1;
        }
        const publish::Summary published = publish::publish(root, out, *left_out, options.compress);
        if (published.interrupted) return 1;  // the stop is carried out on the way
        if (!published.error.empty()) {
            print_line(stderr, "mivo: cannot publish to " + *options.out_directory + ": " + published.error);
            return 1;
        }
        set_interruption_line("mivo: interrupted after publishing; " + *options.out_directory + " is the new copy");
        if (!published.left_behind.empty()) print_line(stderr, "mivo: --out: " + published.left_behind);
        print_line(stdout, "published to " + *options.out_directory + ": " + std::to_string(published.copied) +
                               " copied, " + std::to_string(published.unchanged) + " unchanged, " +
                               std::to_string(published.removed) + " removed" + compressed_count(options, published));
    }
    return 0;
}

}  // namespace mivo
