// Building the pages of --build in worker processes forked from the booted
// image, which has conf.lisp loaded and the vocabulary ready.
#pragma once

#include <optional>

#include "lisp/bridge.hpp"

namespace mivo {

// The processors this process may run on.
int usable_cores();

// Builds the pages of the whole tree in up to WORKERS processes forked from
// this one while it plans them: the walk that START-PLANNED-BUILD began goes
// on a few pages at a time (PLAN-MORE), and between its steps the pages
// planned so far are handed out, by their file names, to workers started as
// the pages call for them. Each outcome goes to the plan (RECORD-PLANNED-PAGE)
// in this process, which prints in the walk's order. A worker that dies
// makes the page it was building a failure; the pages it had not begun go to
// the others, and a new worker takes its place. The failure of a step of the
// plan, if one ended it early: the pages planned before it are built.
std::optional<lisp::Failure> build_in_workers(int workers);

}  // namespace mivo
