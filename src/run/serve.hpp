// Serving the site: the start of the server and its end.
#pragma once

namespace mivo {

// Makes the document root current, loads the dependency map, listens,
// prints the banner and serves. When it cannot listen (the port is taken,
// the address is not local, no permission), one line says so and the process
// ends with status 1; a start-up error (an unusable document root, unset
// configuration variables, an unreadable dependency file) ends it with
// status 2. Returns, having said why, only when accepting failed.
void start_server();

}  // namespace mivo
