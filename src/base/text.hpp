// Rules of text that the HTTP layer, the media types and the bridge share:
// UTF-8 decoding and encoding, ASCII case and the whitespace of the Lisp
// reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mivo::text {

// The number of bytes of the code point C in UTF-8.
inline std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Writes the code point C as UTF-8 through OUT, an output iterator of bytes,
// and returns it past them.
template <typename Out>
Out encode_utf8(char32_t c, Out out) {
    if (c < 0x80) {
        *out++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<unsigned char>(0xF0 | (c >> 18));
        *out++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    return out;
}

// What next_code_point gives for a sequence that is not UTF-8.
inline constexpr char32_t invalid = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at TEXT[I], strictly (no overlong forms, no
// surrogates, nothing above U+10FFFF), and advances I past it; a byte that
// does not begin a valid sequence gives `invalid` and I advances by one.
inline char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, smallest = 0x10000;
    }
    if (length == 0 || text.size() - i < length) {
        ++i;
        return invalid;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return invalid;
        }
        code = (code << 6) | (next & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return invalid;
    }
    i += length;
    return code;
}

// Whether BYTES are UTF-8 text, strictly as next_code_point reads it.
inline bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (next_code_point(bytes, i) == invalid) return false;
    }
    return true;
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Whether A and B are equal but for the case of ASCII letters.
inline bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The whitespace of the Lisp reader's standard syntax: the ASCII blanks that
// PARSE-INTEGER skips too, and the byte order mark (U+FEFF), which the
// reader takes for whitespace so that a source may begin with one. The Lisp
// side's copy of this rule is BLANK-CHAR-P in vocabulary/evaluation.lisp; a
// test checks that the two and the reader agree.
inline constexpr char32_t kByteOrderMark = 0xFEFF;

inline bool is_lisp_whitespace(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == kByteOrderMark;
}

}  // namespace mivo::text
