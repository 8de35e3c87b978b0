// Building the planned pages of --build in worker processes forked from the
// booted image, which has conf.lisp loaded, the vocabulary ready and the
// plan of the build (PLAN-BUILD).
#pragma once

namespace mivo {

// The processors this process may run on.
int usable_cores();

// Builds the planned pages 0 to PAGES-1 in up to WORKERS processes: each
// worker takes the pages of its own stretch of the plan in order, a few at a
// time, then helps with the largest stretch left; each outcome goes to the
// plan (RECORD-PLANNED-PAGE) in this process, which prints in the walk's
// order. A worker that dies makes the page it was building a failure; the
// pages it had not begun go to the others, and a new worker takes its place.
void build_in_workers(int workers, int pages);

}  // namespace mivo
