// Building the planned pages of --build in worker processes forked from the
// booted image, which has conf.lisp loaded, the vocabulary ready and the
// plan of the build (PLAN-BUILD).
#pragma once

namespace mivo {

// The processors this process may run on.
int usable_cores();

// Builds the planned pages 0 to PAGES-1 in up to WORKERS processes: hands
// them out in order, one or two at a time to each worker, and gives each
// outcome to the plan (RECORD-PLANNED-PAGE) in this process, which prints.
// A worker that dies makes the page it was building a failure; the pages it
// had not begun go to the others, and a new worker takes its place.
void build_in_workers(int workers, int pages);

}  // namespace mivo
