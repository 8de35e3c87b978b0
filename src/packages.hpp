// The vocabulary package and the configuration file.
#pragma once

#include "bridge.hpp"

namespace mivo {

// Loads conf.lisp from the working directory the program was started in,
// with the standard LOAD, as UTF-8.
lisp::Outcome load_configuration();

}  // namespace mivo
