/*
 * Turns the words of the command line into an Options value or one error line. parse goes through
 * the words from left to right, looks each option up in kOptions to learn whether it takes a
 * value, and hands name and value to apply, which checks the value and stores it. Options that
 * depend on others are judged by check_combination once the last word has been read, from flags
 * that parse gathers beside the mode. The first error ends the reading and is returned in place of
 * the options.
 */
#include "run/command-line.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mivo::cli {

namespace {

constexpr std::string_view kUsageLine = "usage: mivo [OPTION]... [DOCUMENT-ROOT]";

constexpr std::string_view kHelpText =
    "usage: mivo [OPTION]... [DOCUMENT-ROOT]\n"
    "Serves the site in DOCUMENT-ROOT (default: *document-root* of conf.lisp) over HTTP,\n"
    "building each page from its Lisp source when it is asked for and stale.\n"
    "conf.lisp is read from the directory mivo is started in, never from the document root.\n"
    "\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --port N         listen on port N (1 to 65535) instead of *server-port*\n"
    "  --address HOST   listen on HOST (a name or a dotted address) instead of *server-address*\n"
    "  --build          build every stale page once, without a server, going on past failures; exit status 0 when none "
    "failed, 1 when a page failed, 2 for a usage or start-up error, 130 or 143 when stopped by SIGINT or SIGTERM\n"
    "  --force          with --build: rebuild every page, whatever the dates say\n"
    "  --drafts         with --build: build drafts too, and list them as other pages\n"
    "  --out DIR        with --build: after a build without failure, make DIR a copy of the site to publish, without "
    "page sources, dependency or exclusion files (DIR must be empty, new, or made by mivo --out); the new copy is made "
    "beside DIR and takes its place whole, so that a run that fails or is stopped leaves DIR as it was\n"
    "  --compress       with --out: beside each published text file (HTML, CSS, JavaScript, SVG, XML, JSON, plain "
    "text) also write NAME.gz (gzip) and NAME.br (Brotli), each only when smaller, with the file's write date; a file "
    "unchanged since the last --out keeps its compressed copies\n"
    "  --time-limit S   end a page evaluation after S seconds, 0 for none (with --build: *build-time-limit* of "
    "conf.lisp, else 60)\n"
    "  --jobs N         with --build: build in N worker processes (default: the usable cores); definitions a page "
    "makes are seen only by pages built in the same worker, so shared helpers belong in an include or conf.lisp; "
    "--jobs 1 builds in order in one process\n"
    "  --init DIR       create a new site in DIR (missing or empty) and exit\n"
    "  --new PATH.md    write a new draft post PATH.md (front matter with a title from its name and today's date) "
    "and exit; an existing file is left alone\n";

struct OptionSpec {
    std::string_view name;
    bool takes_value;
};

// A name absent from this table is an unknown option, and takes_value decides whether parse uses
// up the next word. An entry also needs a branch in apply, which passes over a name it does not
// know without an error; -h, --help and --version are answered by parse itself.
constexpr OptionSpec kOptions[] = {
    {"-h", false},          {"--help", false},  {"--version", false}, {"--port", true},
    {"--address", true},    {"--build", false}, {"--force", false},   {"--out", true},
    {"--time-limit", true}, {"--jobs", true},   {"--init", true},     {"--compress", false},
    {"--drafts", false},    {"--new", true},
};

const OptionSpec* find_option(std::string_view name) {
    for (const OptionSpec& spec : kOptions) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

std::string quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

// from_chars takes neither a leading blank nor a plus sign, and the stop check refuses trailing
// text, so 80x and +80 both give nothing. A number too large for long is refused as well; -5 is
// read as -5 and left to the caller's range check.
std::optional<long> whole_number(std::string_view text) {
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<double> seconds(std::string_view text) {
    const std::string copy(text);
    // Only digits and points reach strtod, which would otherwise accept signs, exponents and inf.
    // It must then use the whole text: 1.5 passes, while 1.2.3 stops after 1.2 and is refused. A
    // value that overflows to infinity is refused by isfinite.
    if (copy.empty() || copy.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Applies one option with its value; returns the error line, empty when fine.
std::string apply(Options& options, std::string_view name, std::string_view value) {
    if (name == "--port") {
        const auto port = whole_number(value);
        if (!port || *port < 1 || *port > 65535) {
            return "--port needs a number from 1 to 65535, not " + quoted(value);
        }
        options.port = static_cast<int>(*port);
    } else if (name == "--address") {
        if (value.empty()) return "--address needs a host name or a dotted address";
        options.address = std::string(value);
    } else if (name == "--time-limit") {
        const auto limit = seconds(value);
        if (!limit) return "--time-limit needs a number of seconds (0 for none), not " + quoted(value);
        options.time_limit = *limit;
    } else if (name == "--jobs") {
        const auto jobs = whole_number(value);
        if (!jobs || *jobs < 1 || *jobs > 4096)
            return "--jobs needs a number of processes from 1 up, not " + quoted(value);
        options.jobs = static_cast<int>(*jobs);
    } else if (name == "--out") {
        if (value.empty()) return "--out needs a directory";
        options.out_directory = std::string(value);
    } else if (name == "--init") {
        if (value.empty()) return "--init needs a directory";
        options.mode = Mode::Init;
        options.init_directory = std::string(value);
    } else if (name == "--build") {
        // A mode set by an earlier --init or --new stays; check_combination still learns of
        // --build from its own flag and refuses the pair.
        if (options.mode != Mode::Init && options.mode != Mode::NewPost) options.mode = Mode::Build;
    } else if (name == "--force") {
        options.force = true;
    } else if (name == "--compress") {
        options.compress = true;
    } else if (name == "--drafts") {
        options.drafts = true;
    } else if (name == "--new") {
        // A bare .md and a path such as posts/.md are refused because they leave no name before
        // the type; a.md passes.
        if (!value.ends_with(".md") || value.size() <= 3 || value.ends_with("/.md"))
            return "--new needs a Markdown file name ending in .md, not " + quoted(value);
        options.mode = Mode::NewPost;
        options.new_post = std::string(value);
    }
    return {};
}

// Options that only mean something together with others.
std::string check_combination(const Options& options, bool build, bool init, bool other_than_init) {
    if (options.mode == Mode::NewPost && (build || init || other_than_init))
        return "--new takes a file name and no other option or document root";
    if (init && (build || other_than_init)) {
        return build ? "--init and --build cannot be used together"
                     : "--init takes a directory and no other option or document root";
    }
    if (!build) {
        if (options.force) return "--force works only with --build";
        if (options.drafts) return "--drafts works only with --build";
        if (options.out_directory) return "--out works only with --build";
        if (options.jobs) return "--jobs works only with --build";
    }
    // Reached without --build too, but --out has been refused by then in that case, so a
    // --compress that passes here implies both --out and --build.
    if (options.compress && !options.out_directory) return "--compress works only with --out";
    return {};
}

}  // namespace

Parsed parse(std::span<const std::string_view> words) {
    Options options;
    bool build = false;
    bool init = false;
    bool other_than_init = false;
    const auto failure = [](std::string error) { return Parsed{std::nullopt, std::move(error)}; };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // A lone - and an empty word are taken as a document root. The flag is set for later roots
        // too, though they are dropped; it is what makes --init site docs an error.
        if (word.empty() || word.front() != '-' || word == "-") {
            if (!options.document_root) options.document_root = std::string(word);
            other_than_init = true;
            continue;
        }
        const auto equals = word.find('=');
        const std::string_view name = word.substr(0, equals);
        const OptionSpec* spec = find_option(name);
        if (spec == nullptr) return failure("unknown option " + quoted(name));
        // Answered at once: words after it are not read and no combination is checked, so --force
        // --help shows the help, while an unknown option before it is still an error.
        if (name == "-h" || name == "--help" || name == "--version") {
            if (equals != std::string_view::npos) return failure("option " + quoted(name) + " takes no value");
            options.mode = name == "--version" ? Mode::Version : Mode::Help;
            return Parsed{options, {}};
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            if (!spec->takes_value) return failure("option " + quoted(name) + " takes no value");
            // Only the first equals sign divides the word, so --out=a=b gives the value a=b;
            // --port= gives an empty value, which apply refuses.
            value = word.substr(equals + 1);
        } else if (spec->takes_value) {
            if (i + 1 >= words.size()) return failure("option " + quoted(name) + " needs a value");
            // The next word is the value whatever it looks like: in --port --build the value is
            // --build, which whole_number then refuses.
            value = words[++i];
        }
        // These flags record what was written, since mode keeps just one choice. --build sets
        // other_than_init as well, which is why check_combination looks at build when it picks the
        // message for --init.
        build = build || name == "--build";
        init = init || name == "--init";
        other_than_init = other_than_init || (name != "--init" && name != "--new");
        if (std::string error = apply(options, name, value); !error.empty()) return failure(std::move(error));
    }
    if (std::string error = check_combination(options, build, init, other_than_init); !error.empty()) {
        return failure(std::move(error));
    }
    return Parsed{options, {}};
}

std::string_view usage_line() { return kUsageLine; }

std::string_view help_text() { return kHelpText; }

}  // namespace mivo::cli
