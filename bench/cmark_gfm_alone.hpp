// cmark-gfm rendering a text by itself, with the extensions mivo turns on:
// the reference the Markdown benchmarks measure mivo's rendering against.
#pragma once

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstddef>
#include <string>

// The size of the HTML that cmark-gfm alone makes of TEXT.
inline std::size_t cmark_gfm_alone(const std::string& text) {
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node* document = cmark_parser_finish(parser);
    char* html = cmark_render_html(document, CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES,
                                   cmark_parser_get_syntax_extensions(parser));
    const std::size_t size = std::char_traits<char>::length(html);
    cmark_get_default_mem_allocator()->free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return size;
}
