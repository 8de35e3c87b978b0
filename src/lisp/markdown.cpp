// Markdown rendering through cmark-gfm.  The library has no way to report a
// failed allocation (it aborts the process), so every allocation of one
// rendering goes through a tracking allocator: a failure, a rendering that
// outgrows its budget, or one that a waiting interrupt (the build time
// limit's) ends, jumps back to the start of the rendering, and whatever was
// allocated is released there.  Between that jump and its target lie only
// the library's C frames and the functions below that hold no C++ object.
#include "lisp/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/markdown-pages.hpp"
#include "base/text.hpp"
#include "lisp/bridge.hpp"
#include "lisp/highlight.hpp"
#include "lisp/image-urls.hpp"

namespace mivo {

namespace {

// The memory of one rendering: chunks taken from the system, handed out in
// order and all given back at its end. The library allocates and frees many
// small nodes; freeing one costs nothing here.
struct Chunk {
    Chunk* next;
    std::size_t size;  // bytes for allocations after the header
    std::size_t used;
};
constexpr std::size_t kAlignment = alignof(std::max_align_t);
constexpr std::size_t aligned(std::size_t size) { return (size + kAlignment - 1) / kAlignment * kAlignment; }
constexpr std::size_t kChunkHeader = aligned(sizeof(Chunk));
// Each allocation is preceded by its size, which a reallocation needs.
constexpr std::size_t kSizeHeader = aligned(sizeof(std::size_t));
constexpr std::size_t kChunkSize = std::size_t{64} << 10;

struct Arena {
    Chunk* chunks = nullptr;  // the one being filled first
    std::size_t used = 0;     // bytes taken from the system
    std::size_t budget = 0;
    const char* failure = nullptr;
    std::jmp_buf escape;
    // Where the files of the document's images are, for their sizes:
    // nullptr for a rendering that gives none.
    const char* image_directory = nullptr;
    const char* image_root = nullptr;
    // The resolved names of the image files that were given sizes.
    char** image_files = nullptr;
    std::size_t image_file_count = 0;
};

// The library's allocator functions take no context: the rendering in
// progress on this thread is the arena.
thread_local Arena* current_arena = nullptr;

// A rendering may use this much memory beyond its text's size times the
// factor: far more than any real document needs (a 5 KB post takes about
// 100 KB; a long table of short rows, whose every cell is a node, about 330
// bytes for each of its bytes), little enough that a pathological one cannot
// exhaust the machine.
constexpr std::size_t kBaseBudget = std::size_t{64} << 20;
constexpr std::size_t kBudgetPerInputByte = 512;

std::size_t budget_for(std::size_t text_size) {
    return kBaseBudget + (text_size > (SIZE_MAX - kBaseBudget) / kBudgetPerInputByte ? SIZE_MAX - kBaseBudget
                                                                                     : text_size * kBudgetPerInputByte);
}

// A native rendering holds the thread's interrupts back (the build time
// limit's among them), since one would leave from the middle of the library;
// it looks for one waiting each time it takes memory from the system, and
// ends early to let it act.
int interrupt_signal() { return static_cast<int>(ecl_get_option(ECL_OPT_THREAD_INTERRUPT_SIGNAL)); }

bool interrupt_waiting() {
    sigset_t waiting;
    return sigpending(&waiting) == 0 && sigismember(&waiting, interrupt_signal()) == 1;
}

[[noreturn]] void give_up(const char* reason) {
    current_arena->failure = reason;
    std::longjmp(current_arena->escape, 1);
}

char* data_of(Chunk* chunk) { return reinterpret_cast<char*>(chunk) + kChunkHeader; }

std::size_t& size_of(void* pointer) {
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - kSizeHeader);
}

// A chunk with room for NEEDED bytes: the one being filled, or a new one. A
// large allocation gets a chunk of its own behind it, which leaves the one
// being filled as it is.
Chunk* chunk_with_room(Arena& arena, std::size_t needed) {
    Chunk* current = arena.chunks;
    if (current != nullptr && current->size - current->used >= needed) return current;
    if (interrupt_waiting()) give_up("it was interrupted");
    const bool own = needed > kChunkSize / 4;
    const std::size_t size = own ? needed : kChunkSize;
    if (size > SIZE_MAX - kChunkHeader) give_up("it needs more memory than can be addressed");
    if (kChunkHeader + size > arena.budget - arena.used) {
        give_up("it needs more memory than a document of its size may use");
    }
    auto* chunk = static_cast<Chunk*>(std::malloc(kChunkHeader + size));
    if (chunk == nullptr) give_up("the memory is exhausted");
    arena.used += kChunkHeader + size;
    chunk->size = size;
    chunk->used = 0;
    if (own && current != nullptr) {
        chunk->next = current->next;
        current->next = chunk;
    } else {
        chunk->next = current;
        arena.chunks = chunk;
    }
    return chunk;
}

void* tracked_malloc(std::size_t size) {
    if (size > SIZE_MAX - kSizeHeader - kAlignment) give_up("it needs more memory than can be addressed");
    const std::size_t needed = aligned(kSizeHeader + size);
    Chunk* chunk = chunk_with_room(*current_arena, needed);
    char* start = data_of(chunk) + chunk->used;
    chunk->used += needed;
    void* pointer = start + kSizeHeader;
    size_of(pointer) = size;
    return pointer;
}

void* tracked_calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) give_up("it needs more memory than can be addressed");
    void* pointer = tracked_malloc(count * size);
    std::memset(pointer, 0, count * size);
    return pointer;
}

void* tracked_realloc(void* pointer, std::size_t size) {
    if (pointer == nullptr) return tracked_malloc(size);
    const std::size_t old_size = size_of(pointer);
    if (size <= old_size) {
        size_of(pointer) = size;
        return pointer;
    }
    // The last allocation of the chunk being filled grows where it is.
    Chunk* current = current_arena->chunks;
    char* end = data_of(current) + current->used;
    if (static_cast<char*>(pointer) + aligned(old_size) == end && size <= SIZE_MAX - kAlignment) {
        const std::size_t more = aligned(size) - aligned(old_size);
        if (current->size - current->used >= more) {
            current->used += more;
            size_of(pointer) = size;
            return pointer;
        }
    }
    void* moved = tracked_malloc(size);
    std::memcpy(moved, pointer, old_size);
    return moved;
}

void tracked_free(void*) {}

void release_all(Arena& arena) {
    while (arena.chunks != nullptr) {
        Chunk* next = arena.chunks->next;
        std::free(arena.chunks);
        arena.chunks = next;
    }
    arena.used = 0;
}

cmark_mem tracked_memory = {tracked_calloc, tracked_realloc, tracked_free};

constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES;  // raw HTML is the author's own text
constexpr const char* kExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};

// Letters and digits of every script, and their lower case, as the C
// library knows them from its Unicode tables: in its built-in UTF-8 locale,
// whatever locale the process runs in. Without that locale (never on a
// glibc of these days), characters beyond ASCII are kept as written.
locale_t unicode_ctype() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// C in lower case when it is a letter or a digit, else 0. ASCII by its own
// rule, which no locale bends.
char32_t id_character(char32_t c) {
    if (c < 0x80) {
        if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : 0;
    }
    const locale_t locale = unicode_ctype();
    if (locale == static_cast<locale_t>(nullptr)) return c;
    const auto wide = static_cast<wint_t>(c);
    return iswalnum_l(wide, locale) != 0 ? static_cast<char32_t>(towlower_l(wide, locale)) : 0;
}

// The id of a heading whose text is TEXT, as GitHub makes it: letters and
// digits of any script in lower case, '-' and '_' kept, spaces as '-', all
// other punctuation, symbols and emoji dropped; "section" when nothing is
// left.
char* heading_slug(const char* text) {
    const std::size_t length = std::strlen(text);
    // A lower case letter may take a byte more: U+023A has two, its U+2C65 three.
    auto* slug = static_cast<char*>(tracked_malloc(2 * length + sizeof "section"));
    const std::string_view bytes(text, length);
    std::size_t n = 0;
    for (std::size_t i = 0; i < length;) {
        // cmark-gfm has made the text valid UTF-8.
        const char32_t c = text::next_code_point(bytes, i);
        if (c == ' ' || c == '\t' || c == '\n') {
            slug[n++] = '-';
        } else if (c == '-' || c == '_') {
            slug[n++] = static_cast<char>(c);
        } else if (const char32_t kept = id_character(c); kept != 0 && kept != text::invalid) {
            n = static_cast<std::size_t>(text::encode_utf8(kept, slug + n) - slug);
        }
    }
    if (n == 0) {
        std::memcpy(slug, "section", sizeof "section");
    } else {
        slug[n] = '\0';
    }
    return slug;
}

// The text of NODE and its descendants, as a reader sees it.
char* plain_text(cmark_node* node) {
    std::size_t length = 0;
    char* text = static_cast<char*>(tracked_malloc(1));
    text[0] = '\0';
    cmark_iter* iter = cmark_iter_new(node);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node* current = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(current);
        const char* piece = nullptr;
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE)
            piece = cmark_node_get_literal(current);
        else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK)
            piece = " ";
        if (piece == nullptr) continue;
        const std::size_t extra = std::strlen(piece);
        text = static_cast<char*>(tracked_realloc(text, length + extra + 1));
        std::memcpy(text + length, piece, extra + 1);
        length += extra;
    }
    cmark_iter_free(iter);
    return text;
}

// The ids given so far, each with the first number not yet tried for a
// repeat of it: open addressing in the rendering's memory, with room for
// twice the headings, so that giving every id costs linear time.
struct IdEntry {
    const char* id;
    unsigned long next_number;
};
struct IdTable {
    IdEntry* entries;
    std::size_t mask;  // capacity - 1, a power of two
};

IdTable new_id_table(std::size_t ids) {
    std::size_t capacity = 2;
    while (capacity < 2 * ids) capacity *= 2;
    return {static_cast<IdEntry*>(tracked_calloc(capacity, sizeof(IdEntry))), capacity - 1};
}

// The entry of ID, or the empty one where it belongs.
IdEntry& id_entry(IdTable& table, const char* id) {
    std::size_t hash = 14695981039346656037u;
    for (const char* c = id; *c != '\0'; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211u;
    for (std::size_t i = hash & table.mask;; i = (i + 1) & table.mask) {
        IdEntry& entry = table.entries[i];
        if (entry.id == nullptr || std::strcmp(entry.id, id) == 0) return entry;
    }
}

// SLUG, or SLUG-1, SLUG-2, ... whichever is not yet in TABLE; put there. A
// number found taken stays taken, so each slug's search goes on from where
// the last one stopped.
const char* unique_slug(IdTable& table, char* slug) {
    IdEntry& entry = id_entry(table, slug);
    if (entry.id == nullptr) {
        entry = {slug, 1};
        return slug;
    }
    const std::size_t length = std::strlen(slug);
    auto* numbered = static_cast<char*>(tracked_malloc(length + 24));
    for (unsigned long& n = entry.next_number;; ++n) {
        std::snprintf(numbered, length + 24, "%s-%lu", slug, n);
        IdEntry& candidate = id_entry(table, numbered);
        if (candidate.id == nullptr) {
            candidate = {numbered, 1};
            ++n;
            return numbered;
        }
    }
}

// Replaces HEADING by an HTML block of the same heading with its id.
void give_heading_id(cmark_node* heading, const char* id, cmark_llist* extensions) {
    const char* html = cmark_render_html_with_mem(heading, kOptions, extensions, &tracked_memory);
    // HTML is "<hN>...": the id goes after "<hN".
    const std::size_t length = std::strlen(html) + std::strlen(id) + sizeof " id=\"\"";
    auto* literal = static_cast<char*>(tracked_malloc(length));
    std::snprintf(literal, length, "%.3s id=\"%s\"%s", html, id, html + 3);
    cmark_node* block = cmark_node_new_with_mem(CMARK_NODE_HTML_BLOCK, &tracked_memory);
    cmark_node_set_literal(block, literal);
    cmark_node_replace(heading, block);
    cmark_node_free(heading);
}

// Whether C may be part of an id that a heading chooses with "{#id}".
bool chosen_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
}

// The id that HEADING chooses by ending in "{#id}", which is taken off its
// text (with the blanks before it); nullptr when it chooses none.
char* chosen_heading_id(cmark_node* heading) {
    cmark_node* last = cmark_node_last_child(heading);
    if (last == nullptr || cmark_node_get_type(last) != CMARK_NODE_TEXT) return nullptr;
    const char* literal = cmark_node_get_literal(last);
    std::size_t length = std::strlen(literal);
    if (length == 0 || literal[length - 1] != '}') return nullptr;
    // An id with '_' is split into several text nodes by the inline parser.
    cmark_consolidate_text_nodes(heading);
    last = cmark_node_last_child(heading);
    literal = cmark_node_get_literal(last);
    length = std::strlen(literal);
    std::size_t start = length - 1;
    while (start > 0 && chosen_id_character(literal[start - 1])) --start;
    if (start < 2 || start == length - 1 || literal[start - 1] != '#' || literal[start - 2] != '{') return nullptr;
    std::size_t text_end = start - 2;
    if (text_end > 0 && literal[text_end - 1] != ' ' && literal[text_end - 1] != '\t') return nullptr;
    const std::size_t id_length = length - 1 - start;
    auto* id = static_cast<char*>(tracked_malloc(id_length + 1));
    std::memcpy(id, literal + start, id_length);
    id[id_length] = '\0';
    while (text_end > 0 && (literal[text_end - 1] == ' ' || literal[text_end - 1] == '\t')) --text_end;
    auto* text = static_cast<char*>(tracked_malloc(text_end + 1));
    std::memcpy(text, literal, text_end);
    text[text_end] = '\0';
    cmark_node_set_literal(last, text);
    return id;
}

// The nodes of DOCUMENT of TYPE, in document order, and how many.
cmark_node** nodes_of_type(cmark_node* document, cmark_node_type type, std::size_t& count) {
    std::size_t capacity = 0;
    cmark_node** nodes = nullptr;
    count = 0;
    cmark_iter* iter = cmark_iter_new(document);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER || cmark_node_get_type(node) != type) continue;
        if (count == capacity) {
            capacity = capacity == 0 ? 8 : 2 * capacity;
            nodes = static_cast<cmark_node**>(tracked_realloc(nodes, capacity * sizeof(cmark_node*)));
        }
        nodes[count++] = node;
    }
    cmark_iter_free(iter);
    return nodes;
}

void give_headings_ids(cmark_node* document, cmark_llist* extensions) {
    std::size_t count = 0;
    cmark_node** headings = nodes_of_type(document, CMARK_NODE_HEADING, count);
    if (count == 0) return;
    IdTable ids = new_id_table(count);
    // Chosen ids first, so that no id made from a heading's text takes one.
    auto** chosen = static_cast<char**>(tracked_calloc(count, sizeof(char*)));
    for (std::size_t i = 0; i < count; ++i) {
        chosen[i] = chosen_heading_id(headings[i]);
        if (chosen[i] != nullptr && id_entry(ids, chosen[i]).id == nullptr) id_entry(ids, chosen[i]) = {chosen[i], 1};
    }
    for (std::size_t i = 0; i < count; ++i) {
        const char* id = chosen[i] != nullptr ? chosen[i] : unique_slug(ids, heading_slug(plain_text(headings[i])));
        give_heading_id(headings[i], id, extensions);
    }
}

// Replaces each fenced code block whose language (the first word of its
// info string) can be highlighted by the highlighted block; false, with
// ARENA.failure set, when highlighting fails.
bool highlight_code_blocks(cmark_node* document, Arena& arena) {
    std::size_t count = 0;
    cmark_node** blocks = nodes_of_type(document, CMARK_NODE_CODE_BLOCK, count);
    for (std::size_t i = 0; i < count; ++i) {
        const char* info = cmark_node_get_fence_info(blocks[i]);
        const std::size_t language = std::strcspn(info, " \t\n\v\f\r");
        if (language == 0) continue;
        const char* code = cmark_node_get_literal(blocks[i]);
        const HighlightedBlock block = highlighted_block(code, std::string_view(info, language));
        if (block.failure != nullptr) {
            arena.failure = block.failure;
            return false;
        }
        if (block.html == nullptr) continue;
        cmark_node* html = cmark_node_new_with_mem(CMARK_NODE_HTML_BLOCK, &tracked_memory);
        cmark_node_set_literal(html, block.html);
        cmark_node_replace(blocks[i], html);
        cmark_node_free(blocks[i]);
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether PATH, a file name, names a regular file; and with FRONT_MATTER,
// whether it begins with front matter.
bool regular_file(const char* path, bool* front_matter = nullptr) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && front_matter != nullptr) *front_matter = begins_with_front_matter(fd);
    close(fd);
    return regular;
}

// The link that replaces URL when it is relative and leads to a file
// OTHER.md (and a #fragment) that is a page, OTHER.html: a Markdown file
// that begins with front matter, where LINKS says such files are pages, or
// one beside the page source OTHER.lisp. nullptr when URL is left as it is.
char* page_link(const char* url, const MarkdownLinks& links) {
    const std::string_view whole(url);
    const std::size_t hash = whole.find('#');
    const std::string_view path = whole.substr(0, hash);
    const std::size_t scheme_end = path.find(':');
    if (path.size() <= 3 || !path.ends_with(".md") || path[path.size() - 4] == '/' || path.front() == '/' ||
        path.find('?') != std::string_view::npos ||
        (scheme_end != std::string_view::npos && path.find('/') > scheme_end)) {
        return nullptr;
    }
    // The file's name: the directory, then the path with its escapes decoded.
    const std::size_t size = links.directory.size() + path.size() + sizeof "lisp";
    auto* file = static_cast<char*>(tracked_malloc(size));
    std::memcpy(file, links.directory.data(), links.directory.size());
    std::size_t n = links.directory.size();
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
            file[n] = static_cast<char>(16 * hex_value(path[i + 1]) + hex_value(path[i + 2]));
            i += 2;
        } else {
            file[n] = path[i];
        }
        if (file[n++] == '\0') return nullptr;
    }
    file[n] = '\0';
    bool front_matter = false;
    if (!regular_file(file, &front_matter)) return nullptr;
    if (!links.markdown_pages || !front_matter) {
        std::memcpy(file + n - 2, "lisp", sizeof "lisp");
        if (!regular_file(file)) return nullptr;
    }
    const std::string_view fragment = whole.substr(path.size());  // empty, or from '#'

    auto* link = static_cast<char*>(tracked_malloc(path.size() + 2 + fragment.size() + 1));
    std::memcpy(link, path.data(), path.size() - 2);
    std::memcpy(link + path.size() - 2, "html", 4);
    std::memcpy(link + path.size() + 2, fragment.data(), fragment.size());
    link[path.size() + 2 + fragment.size()] = '\0';
    return link;
}

// Turns each link of DOCUMENT to a Markdown file that is a page into a
// link to its page.
void link_markdown_pages(cmark_node* document, const MarkdownLinks& links) {
    if (links.directory.empty()) return;
    std::size_t count = 0;
    cmark_node** nodes = nodes_of_type(document, CMARK_NODE_LINK, count);
    for (std::size_t i = 0; i < count; ++i) {
        if (char* link = page_link(cmark_node_get_url(nodes[i]), links)) cmark_node_set_url(nodes[i], link);
    }
}

// The size of the image file URL names, as plain data. Its C++ objects are
// gone before the rendering takes memory again.
struct ImageSize {
    bool known = false;
    int width = 0;
    int height = 0;
    char file[PATH_MAX] = {};  // resolved
};

ImageSize image_size_of(const char* url, const Arena& arena) {
    const auto image = images::local_image(url != nullptr ? url : "", arena.image_directory,
                                           arena.image_root != nullptr ? arena.image_root : "");
    ImageSize size;
    if (!image || image->file.size() >= sizeof size.file) return size;
    size = {true, image->size.width, image->size.height};
    std::memcpy(size.file, image->file.c_str(), image->file.size() + 1);
    return size;
}

// Adds FILE to the image files of ARENA.
void add_image_file(Arena& arena, const char* file) {
    const std::size_t length = std::strlen(file);
    auto* copy = static_cast<char*>(tracked_malloc(length + 1));
    std::memcpy(copy, file, length + 1);
    arena.image_files =
        static_cast<char**>(tracked_realloc(arena.image_files, (arena.image_file_count + 1) * sizeof(char*)));
    arena.image_files[arena.image_file_count++] = copy;
}

// Gives each image of DOCUMENT whose file is there its width and height:
// the image becomes inline HTML of the same <img> with them, and its file
// one of ARENA's image files.
void give_images_sizes(cmark_node* document, Arena& arena, cmark_llist* extensions) {
    std::size_t count = 0;
    cmark_node** found = nodes_of_type(document, CMARK_NODE_IMAGE, count);
    for (std::size_t i = 0; i < count; ++i) {
        const ImageSize size = image_size_of(cmark_node_get_url(found[i]), arena);
        if (!size.known) continue;
        add_image_file(arena, size.file);
        const char* html = cmark_render_html_with_mem(found[i], kOptions, extensions, &tracked_memory);
        // HTML is "<img ... />": the size goes before " />".
        const std::size_t length = std::strlen(html);
        if (length < 3 || std::strcmp(html + length - 3, " />") != 0) continue;
        const std::size_t room = length + 64;
        auto* literal = static_cast<char*>(tracked_malloc(room));
        std::snprintf(literal, room, "%.*s width=\"%d\" height=\"%d\" />", static_cast<int>(length - 3), html,
                      size.width, size.height);
        cmark_node* inline_html = cmark_node_new_with_mem(CMARK_NODE_HTML_INLINE, &tracked_memory);
        cmark_node_set_literal(inline_html, literal);
        cmark_node_replace(found[i], inline_html);
        cmark_node_free(found[i]);
    }
}

void ensure_extensions_registered() {
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        unicode_ctype();
        return true;
    }();
    (void)registered;
}

// Renders TEXT into ARENA's memory; returns the HTML, or nullptr with
// ARENA.failure set.  Holds no C++ object: the allocator may jump back here.
const char* render_in(Arena& arena, const char* text, std::size_t length, const MarkdownLinks& links) {
    if (setjmp(arena.escape) != 0) return nullptr;
    cmark_parser* parser = cmark_parser_new_with_mem(kOptions, &tracked_memory);
    for (const char* name : kExtensions) {
        cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
        if (extension == nullptr || !cmark_parser_attach_syntax_extension(parser, extension)) {
            arena.failure = "a Markdown extension is missing from cmark-gfm";
            return nullptr;
        }
    }
    cmark_parser_feed(parser, text, length);
    cmark_node* document = cmark_parser_finish(parser);
    if (document == nullptr) {
        arena.failure = "cmark-gfm could not parse it";
        return nullptr;
    }
    cmark_llist* extensions = cmark_parser_get_syntax_extensions(parser);
    // Links first: a heading becomes HTML of its own, links and all.
    link_markdown_pages(document, links);
    give_headings_ids(document, extensions);
    if (arena.image_directory != nullptr) give_images_sizes(document, arena, extensions);
    if (!highlight_code_blocks(document, arena)) return nullptr;
    const char* html = cmark_render_html_with_mem(document, kOptions, extensions, &tracked_memory);
    if (html == nullptr) arena.failure = "cmark-gfm could not render it";
    cmark_node_free(document);
    cmark_parser_free(parser);
    return html;
}

}  // namespace

MarkdownResult render_markdown(std::string_view text, std::size_t memory_budget, const MarkdownLinks& links) {
    MarkdownResult result;
    ensure_extensions_registered();
    Arena arena;
    arena.budget = memory_budget != 0 ? memory_budget : budget_for(text.size());
    Arena* const outer = current_arena;
    current_arena = &arena;
    const char* html = render_in(arena, text.data(), text.size(), links);
    try {
        if (html != nullptr) {
            result.html.assign(html);
            result.ok = true;
        } else {
            result.failure = arena.failure != nullptr ? arena.failure : "cmark-gfm failed";
        }
    } catch (const std::bad_alloc&) {
        result.ok = false;
        result.html.clear();
        result.failure = "the memory is exhausted";
    }
    release_all(arena);
    current_arena = outer;
    return result;
}

namespace {

// What one call of %MARKDOWN holds, all plain data, so that whatever way
// the call ends, its cleanup can give it back.
struct NativeRendering {
    Arena arena;
    Arena* outer_arena = nullptr;
    char* source = nullptr;          // the text as UTF-8
    sigset_t unblocked;              // the signal mask before the rendering
    char* link_directory = nullptr;  // its relative links' directory, a file name
    bool markdown_pages = false;
    // Where the images' files are: names in byte form, or nullptr.
    char* image_directory = nullptr;
    char* image_root = nullptr;
};

// TEXT, a Lisp string, as UTF-8 in RENDERING.source; its length, or
// nullopt when there is no memory for it.
std::optional<std::size_t> encode_source(NativeRendering& rendering, cl_object text) {
    const lisp::StringCharacters characters(text);
    std::size_t size = 0;
    for (cl_index i = 0; i < characters.length(); ++i) size += text::utf8_length(characters.at(i));
    rendering.source = static_cast<char*>(std::malloc(size + 1));
    if (rendering.source == nullptr) return std::nullopt;
    char* end = rendering.source;
    for (cl_index i = 0; i < characters.length(); ++i) end = text::encode_utf8(characters.at(i), end);
    return size;
}

// NAME, a file name in byte form or NIL, as a C string in COPY: nullptr
// for NIL or a name of characters that are no bytes. False when there is no
// memory for it.
bool copy_file_name(cl_object name, char*& copy) {
    if (name == ECL_NIL) return true;
    const lisp::StringCharacters characters(name);
    for (cl_index i = 0; i < characters.length(); ++i) {
        if (characters.at(i) > 0xFF) return true;
    }
    copy = static_cast<char*>(std::malloc(characters.length() + 1));
    if (copy == nullptr) return false;
    for (cl_index i = 0; i < characters.length(); ++i) copy[i] = static_cast<char>(characters.at(i));
    copy[characters.length()] = '\0';
    return true;
}

// The names a rendering takes, in RENDERING: the directory of its links,
// and of its images with the document root.
struct RenderingNames {
    cl_object link_directory;
    cl_object image_directory;
    cl_object root;
};

// The HTML of TEXT in RENDERING's memory, or nullptr with FAILURE set.
const char* render_native(NativeRendering& rendering, cl_object text, const RenderingNames& names,
                          const char*& failure) {
    const std::optional<std::size_t> size = encode_source(rendering, text);
    if (!size || !copy_file_name(names.link_directory, rendering.link_directory) ||
        !copy_file_name(names.image_directory, rendering.image_directory) ||
        !copy_file_name(names.root, rendering.image_root)) {
        failure = "the memory is exhausted";
        return nullptr;
    }
    rendering.arena.budget = budget_for(*size);
    rendering.arena.image_directory = rendering.image_directory;
    rendering.arena.image_root = rendering.image_root;
    rendering.outer_arena = current_arena;
    current_arena = &rendering.arena;
    const std::string_view link_directory =
        rendering.link_directory != nullptr ? std::string_view(rendering.link_directory) : std::string_view();
    const MarkdownLinks links{link_directory, rendering.markdown_pages};
    const char* html = render_in(rendering.arena, rendering.source, *size, links);
    if (html == nullptr) failure = rendering.arena.failure != nullptr ? rendering.arena.failure : "cmark-gfm failed";
    return html;
}

void release(NativeRendering& rendering) {
    release_all(rendering.arena);
    current_arena = rendering.outer_arena;
    std::free(rendering.source);
    rendering.source = nullptr;
    std::free(rendering.link_directory);
    rendering.link_directory = nullptr;
    std::free(rendering.image_directory);
    std::free(rendering.image_root);
    rendering.image_directory = rendering.image_root = nullptr;
}

// ECL's macro sets __next_fr after the longjmp, and reads it only then.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"

// (%markdown text &optional link-directory markdown-pages image-directory
// root) => the HTML, or NIL and the reason it cannot be rendered; and the
// names of the image files given sizes (byte form, resolved). Relative
// links to Markdown pages are resolved in LINK-DIRECTORY (a file name in
// byte form, with its final slash), where a Markdown file with front matter
// is a page when MARKDOWN-PAGES is true; without one they are left alone.
// With IMAGE-DIRECTORY, the directory of the page (and ROOT, the document
// root), each image whose file is there gets its width and height. An
// interrupt that waited during the rendering acts once its memory is given
// back.
cl_object native_markdown(cl_object text, lisp::Optional link_directory, lisp::Optional markdown_pages,
                          lisp::Optional image_directory, lisp::Optional root) {
    const cl_env_ptr env = ecl_process_env();
    lisp::check_string("%MARKDOWN", 1, text);
    lisp::check_optional_string("%MARKDOWN", 2, link_directory.value);
    lisp::check_optional_string("%MARKDOWN", 4, image_directory.value);
    lisp::check_optional_string("%MARKDOWN", 5, root.value);
    ensure_extensions_registered();
    NativeRendering rendering;
    rendering.markdown_pages = markdown_pages.value != ECL_NIL;
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, interrupt_signal());
    pthread_sigmask(SIG_BLOCK, &interrupt, &rendering.unblocked);
    volatile cl_object html = ECL_NIL;
    volatile cl_object failure = ECL_NIL;
    volatile cl_object image_files = ECL_NIL;
    ECL_UNWIND_PROTECT_BEGIN(env) {
        const char* reason = nullptr;
        const RenderingNames names{link_directory.value, image_directory.value, root.value};
        const char* rendered = render_native(rendering, text, names, reason);
        if (rendered != nullptr) {
            html = lisp::from_utf8(rendered);
            for (std::size_t i = rendering.arena.image_file_count; i > 0; --i)
                image_files = ecl_cons(lisp::from_bytes(rendering.arena.image_files[i - 1]), image_files);
        } else {
            failure = lisp::from_utf8(reason);
        }
    }
    ECL_UNWIND_PROTECT_EXIT {
        release(rendering);
        pthread_sigmask(SIG_SETMASK, &rendering.unblocked, nullptr);
    }
    ECL_UNWIND_PROTECT_END;
    ecl_return3(env, html, failure, image_files);
}
#pragma GCC diagnostic pop

const lisp::Native markdown_natives[] = {
    lisp::native<"%MARKDOWN", native_markdown>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable markdown;
const lisp::NativeTable markdown = markdown_natives;

}  // namespace natives

}  // namespace mivo
