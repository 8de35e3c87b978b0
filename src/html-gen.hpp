// Natives of the page language's element rendering.
#pragma once

namespace mivo {

// Defines %RENDER-ELEMENT in MIVO, the renderer behind CLOSED-ELEM and VOID-ELEM.
void define_html_gen_natives();

}  // namespace mivo
