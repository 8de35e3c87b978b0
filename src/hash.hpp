// The media-type table as Lisp sees it.
#pragma once

namespace mivo {

// Defines +MIME-TYPE-MAP+ in MIVO from the table the server uses.
// Returns false when the definition failed.
bool install_mime_type_map();

}  // namespace mivo
