// What a run does after its command line has been read: serve the site,
// build it once (and publish it), or make a new one.
#pragma once

#include "run/command-line.hpp"

namespace mivo {

// Makes a new site (--init) and prints the next command; returns the exit status.
int make_new_site(const cli::Options& options);

// mivo --new PATH.md: writes a new draft post; 0, or 1 when it cannot.
int write_new_post(const cli::Options& options);

// Applies the command line's document root and overrides of conf.lisp.
void apply_command_line(const cli::Options& options);

// Builds the whole tree once (--build) and publishes it (--out); returns the
// exit status: 0 when nothing failed, 1 when a page failed, 2 when the run
// could not start. A stop signal ends the run by that signal, and a publish
// under way leaves its directory as it was.
int build_once(const cli::Options& options);

}  // namespace mivo
