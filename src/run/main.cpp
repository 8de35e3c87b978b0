/*
 * Reads the command line and carries out the one thing it asks for. Help, version, a new site and
 * a new post are finished in the switch, before run_protected is entered. Serving and building
 * leave the switch and go on inside run_protected, where the command line's settings are applied
 * before the build or the server begins.
 */
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/stop-signals.hpp"
#include "http/protocol.hpp"
#include "lisp/bridge.hpp"
#include "lisp/library-versions.hpp"
#include "run/command-line.hpp"
#include "run/modes.hpp"
#include "run/serve.hpp"
#include "run/startup.hpp"

int main(int argc, char** argv) {
    using mivo::cli::Mode;
    // Skips the program's name; the views point into argv, which lasts for the whole run.
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    const mivo::cli::Parsed parsed = mivo::cli::parse(words);
    if (!parsed.options) {
        // Before anything is read: a usage error never depends on conf.lisp.
        std::fprintf(stderr, "mivo: %s\n%.*s (mivo --help lists every option)\n", parsed.error.c_str(),
                     static_cast<int>(mivo::cli::usage_line().size()), mivo::cli::usage_line().data());
        return 2;
    }
    const mivo::cli::Options& options = *parsed.options;
    switch (options.mode) {
        case Mode::Help: std::fwrite(mivo::cli::help_text().data(), 1, mivo::cli::help_text().size(), stdout); return 0;
        case Mode::Version:
            std::printf("mivo %.*s\nbuilt with %s\n", static_cast<int>(mivo::http::server_version.size()),
                        mivo::http::server_version.data(), mivo::lisp::library_versions().c_str());
            return 0;
        case Mode::Init: return mivo::make_new_site(options);
        case Mode::NewPost: return mivo::write_new_post(options);
        case Mode::Serve:
        case Mode::Build: break;
    }
    return mivo::lisp::run_protected(argc, argv, [&options] {
        // A stop ends a build and a server differently, so the mode picks the action before any
        // longer work begins.
        mivo::install_stop_signals(options.mode == Mode::Build ? mivo::OnStop::InterruptBuild
                                                               : mivo::OnStop::EndServer);
        mivo::initialise_modules();
        mivo::apply_command_line(options);
        if (options.mode == Mode::Build) return mivo::build_once(options);
        mivo::start_server();  // returns only when it cannot listen or accept
        return 1;
    });
}
