/*
 * Runs module setup, server start, top level and console flush within one Lisp runtime's lifetime.
 */
#include "bridge.hpp"
#include "mivo-server.hpp"
#include "prologue.hpp"

int main(int argc, char** argv) {
    mivo::lisp::Runtime runtime(argc, argv);
    mivo::initialise_modules();
    mivo::start_server();
    mivo::fallback_top_level();
    mivo::lisp::flush_console();
    return 0;
}
