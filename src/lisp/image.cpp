// The natives of images (mivo::natives::image): an image's size from its
// header, and a resized copy written whole.  The work is plain C++
// (lisp/image-files.hpp); these only carry names in and sizes out.
#include <string>

#include "base/file-system.hpp"
#include "lisp/bridge.hpp"
#include "lisp/image-files.hpp"

namespace mivo {

namespace {

// What a native learned, as plain data: a size, or the failure's message
// (file names in it in byte form) held for Lisp.
struct Measured {
    int width = 0;
    int height = 0;
    lisp::HeldBytes failure;  // no data when there is none
};

Measured failed(std::string_view message) { return {0, 0, lisp::hold(message)}; }

Measured image_size_from_lisp(cl_object name) {
    std::string path;
    if (!lisp::to_bytes(name, path)) return failed("a file name in byte form is needed");
    const images::SizeResult result = images::read_image_size(path);
    if (!result.ok) return failed(result.failure);
    return {result.size.width, result.size.height, {}};
}

Measured write_copy_from_lisp(cl_object source_name, cl_object target_name, int width, cl_object root_name) {
    std::string source;
    std::string target;
    std::string root;
    if (!lisp::to_bytes(source_name, source) || !lisp::to_bytes(target_name, target) ||
        (root_name != ECL_NIL && !lisp::to_bytes(root_name, root))) {
        return failed("file names in byte form are needed");
    }
    const images::CopyResult copy = images::resized_copy(source, width);
    if (!copy.ok) return failed(copy.failure);
    const WriteFailure written = write_file_whole(target, copy.data, root);
    if (written.failed) return failed(written.message);
    return {copy.size.width, copy.size.height, {}};
}

cl_object measured_values(const cl_env_ptr env, Measured measured) {
    if (measured.failure.data != nullptr) ecl_return2(env, ECL_NIL, lisp::from_held_bytes(measured.failure));
    ecl_return2(env, ecl_make_fixnum(measured.width), ecl_make_fixnum(measured.height));
}

// (%image-size name) => the width and the height the image NAME (byte form)
// shows at, read from its header; or NIL and why it cannot be used.
cl_object native_image_size(cl_object name) {
    const cl_env_ptr env = ecl_process_env();
    lisp::check_string("%IMAGE-SIZE", 1, name);
    return measured_values(env, lisp::without_interrupts([&] { return image_size_from_lisp(name); }));
}

// (%write-resized-image source target width root) => the width and height
// of the copy of the image SOURCE, WIDTH pixels wide at most, written whole
// to TARGET (names in byte form; ROOT, when not NIL, keeps a link from
// leading the write outside it); or NIL and why it cannot be made.
cl_object native_write_resized_image(cl_object source, cl_object target, cl_object width, cl_object root) {
    const cl_env_ptr env = ecl_process_env();
    constexpr const char* name = "%WRITE-RESIZED-IMAGE";
    lisp::check_string(name, 1, source);
    lisp::check_string(name, 2, target);
    const auto pixels = static_cast<int>(lisp::check_index(name, 3, width, 1, 100000));
    lisp::check_optional_string(name, 4, root);
    return measured_values(
        env, lisp::without_interrupts([&] { return write_copy_from_lisp(source, target, pixels, root); }));
}

const lisp::Native image_natives[] = {
    lisp::native<"%IMAGE-SIZE", native_image_size>(),
    lisp::native<"%WRITE-RESIZED-IMAGE", native_write_resized_image>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable image;
const lisp::NativeTable image = image_natives;

}  // namespace natives

}  // namespace mivo
