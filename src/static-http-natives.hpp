// Natives of the HTTP date and the server's name lookup, for page code.
#pragma once

namespace mivo {

// Defines GET-GMT-DATESTRING in MIVO.
void define_date_natives();

// Defines %RESOLVE-HOST in MIVO, the host lookup behind NSLOOKUP.
void define_static_http_natives();

}  // namespace mivo
