// The command line: what a run is asked to do, read from its words before
// anything else starts (a usage error reads no configuration).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mivo::cli {

// Serve is the form without options: mivo [DOCUMENT-ROOT].
enum class Mode { Serve, Build, Init, NewPost, Help, Version };

struct Options {
    Mode mode = Mode::Serve;
    std::optional<std::string> document_root;  // as written, relative to the start directory
    std::optional<int> port;
    std::optional<std::string> address;
    std::optional<double> time_limit;  // seconds; 0 for none
    bool force = false;
    bool drafts = false;                       // --build --drafts
    std::optional<std::string> out_directory;  // as written
    bool compress = false;                     // with --out: compressed copies of its text files
    std::optional<int> jobs;
    std::string init_directory;  // as written
    std::string new_post;        // as written
};

// The options, or the one line that names what is wrong with the words.
struct Parsed {
    std::optional<Options> options;
    std::string error;
};

// Reads the words after the program's name. Words beginning with '-' are
// options, before or after the document root; only the first other word
// counts (a document root beginning with '-' is written ./-name).
Parsed parse(std::span<const std::string_view> words);

// "usage: mivo [OPTION]... [DOCUMENT-ROOT]"
std::string_view usage_line();

// Every option, one line each, and where conf.lisp is read.
std::string_view help_text();

// The build time limit of --build when neither the command line nor
// conf.lisp gives one, in seconds.
inline constexpr double default_build_time_limit = 60;

}  // namespace mivo::cli
