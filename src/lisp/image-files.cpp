// Image files through libvips.  The library (and the hundred libraries it
// brings) is loaded with the first image a process reads, not when the
// program starts: a run that shows no image does not pay for it.
//
// Every call into the library runs on a thread of its own, made with every
// signal blocked and without floating-point traps: the threads the library
// starts for its work inherit both, so that none of them takes a signal
// meant for the Lisp thread (the collector's, the build time limit's) and
// none stops on a floating-point trap that ECL enables on the thread it
// runs on.
#include "lisp/image-files.hpp"

#include <vips/vips.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <fenv.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "base/unique-fd.hpp"

namespace mivo::images {

namespace {

// Runs WORK on a thread of the library's and returns its result; a failure
// to start the thread, or an exception, is a result with its reason.
template <typename Result, typename Work>
Result on_image_thread(Work work) noexcept {
    Result result;
    try {
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        std::thread thread;
        try {
            thread = std::thread([&] {
                fedisableexcept(FE_ALL_EXCEPT);
                try {
                    result = work();
                } catch (const std::exception& exception) {
                    result = Result{};
                    result.failure = exception.what();
                }
            });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        thread.join();
    } catch (const std::exception& exception) {
        result = Result{};
        result.failure = exception.what();
    }
    return result;
}

// The functions of the library that this file calls, found once it is loaded.
struct Library {
    decltype(&vips_version) version;
    decltype(&vips_init) init;
    decltype(&vips_cache_set_max) cache_set_max;
    decltype(&vips_cache_set_max_files) cache_set_max_files;
    decltype(&vips_error_buffer) error_buffer;
    decltype(&vips_error_clear) error_clear;
    decltype(&vips_source_new_from_descriptor) source_new_from_descriptor;
    decltype(&vips_foreign_find_load_source) foreign_find_load_source;
    decltype(&vips_image_new_from_source) image_new_from_source;
    decltype(&vips_image_get_width) image_get_width;
    decltype(&vips_image_get_height) image_get_height;
    decltype(&vips_image_get_page_height) image_get_page_height;
    decltype(&vips_image_get_orientation_swap) image_get_orientation_swap;
    decltype(&vips_thumbnail_source) thumbnail_source;
    decltype(&vips_image_write_to_buffer) image_write_to_buffer;
    decltype(&g_object_unref) object_unref;
    decltype(&g_free) free;
};

// The name the dynamic linker knows the library of these headers by.
const std::string library_file = "libvips.so." + std::to_string(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE);

// Finds each function of LIBRARY in HANDLE; false when one is missing.
bool find_functions(void* handle, Library& library) {
    bool found = true;
    auto find = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
        found = found && function != nullptr;
    };
    find(library.version, "vips_version");
    find(library.init, "vips_init");
    find(library.cache_set_max, "vips_cache_set_max");
    find(library.cache_set_max_files, "vips_cache_set_max_files");
    find(library.error_buffer, "vips_error_buffer");
    find(library.error_clear, "vips_error_clear");
    find(library.source_new_from_descriptor, "vips_source_new_from_descriptor");
    find(library.foreign_find_load_source, "vips_foreign_find_load_source");
    find(library.image_new_from_source, "vips_image_new_from_source");
    find(library.image_get_width, "vips_image_get_width");
    find(library.image_get_height, "vips_image_get_height");
    find(library.image_get_page_height, "vips_image_get_page_height");
    find(library.image_get_orientation_swap, "vips_image_get_orientation_swap");
    find(library.thumbnail_source, "vips_thumbnail_source");
    find(library.image_write_to_buffer, "vips_image_write_to_buffer");
    find(library.object_unref, "g_object_unref");
    find(library.free, "g_free");
    return found;
}

// Loads and starts the library; why it cannot be used, or empty.
std::string start_library(Library& library) {
    void* handle = dlopen(library_file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return "libvips cannot be loaded: " + std::string(dlerror());
    if (!find_functions(handle, library)) return library_file + " lacks a function of libvips " VIPS_VERSION;
    if (library.version(3) - library.version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE) {
        return library_file + " is not the version of libvips mivo was built with";
    }
    if (library.init("mivo") != 0) return "libvips cannot be started";
    // Files change under a server: nothing is kept between calls.
    library.cache_set_max(0);
    library.cache_set_max_files(0);
    return {};
}

Library vips;

// Starts the library once in this process; nullptr, or why it cannot be used.
// Its threads do not survive a fork, so a process forked after it started
// (none of mivo's, which fork before any page is built) is refused.
const char* started_library() {
    static pid_t started_in = 0;
    static std::string failure;
    if (started_in == 0) {
        started_in = getpid();
        failure = start_library(vips);
    }
    if (started_in != getpid()) return "libvips was started in the process this one was forked from";
    return failure.empty() ? nullptr : failure.c_str();
}

// The library's pending error messages as one phrase, and cleared.
std::string library_error() {
    std::string message = vips.error_buffer();
    vips.error_clear();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    for (char& c : message) {
        if (c == '\n') c = ' ';
    }
    return message.empty() ? "libvips failed" : "libvips says: " + message;
}

struct Format {
    const char* loader;  // the library's loader of sources
    const char* suffix;  // which chooses its saver
    bool animated;       // whether it may hold frames
};
constexpr Format kFormats[] = {
    {"VipsForeignLoadJpegSource", ".jpg", false},
    {"VipsForeignLoadPngSource", ".png", false},
    {"VipsForeignLoadWebpSource", ".webp", true},
    {"VipsForeignLoadNsgifSource", ".gif", true},
};

// A reference of the library's, given back at the end of its scope.
template <typename T>
struct Ref {
    T* object = nullptr;
    Ref() = default;
    explicit Ref(T* o) : object(o) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (object != nullptr) vips.object_unref(object);
    }
};

// An opened image file, its format known, and its header read and checked.
struct Opened {
    UniqueFd fd;
    Ref<VipsSource> source;
    const Format* format = nullptr;
    Ref<VipsImage> header;  // all frames, for an animation
    std::string failure;
};

const Format* format_of(VipsSource* source) {
    const char* loader = vips.foreign_find_load_source(source);
    vips.error_clear();
    if (loader == nullptr) return nullptr;
    for (const Format& format : kFormats) {
        if (std::strcmp(format.loader, loader) == 0) return &format;
    }
    return nullptr;
}

// Opens PATH and reads its header; OPENED.failure says why it cannot be
// used, when it cannot.
void open_image(const std::string& path, Opened& opened) {
    if (const char* failure = started_library()) {
        opened.failure = failure;
        return;
    }
    opened.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened.fd) {
        opened.failure = std::strerror(errno);
        return;
    }
    opened.source.object = vips.source_new_from_descriptor(opened.fd.get());
    if (opened.source.object == nullptr) {
        opened.failure = library_error();
        return;
    }
    opened.format = format_of(opened.source.object);
    if (opened.format == nullptr) {
        opened.failure = "it is not a JPEG, PNG, WebP or GIF image";
        return;
    }
    opened.header.object = vips.image_new_from_source(opened.source.object, opened.format->animated ? "n=-1" : "",
                                                      "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (opened.header.object == nullptr) {
        opened.failure = "its header cannot be read (" + library_error() + ")";
        return;
    }
    const std::int64_t width = vips.image_get_width(opened.header.object);
    const std::int64_t height = vips.image_get_height(opened.header.object);
    if (width * height > kMaxPixels) {
        opened.failure = "its header claims " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels, more than the " + std::to_string(kMaxPixels) + " an image may have";
    }
}

// The size an image shows at: a frame's, turned as its orientation says.
Size shown_size(VipsImage* image) {
    Size size{vips.image_get_width(image), vips.image_get_page_height(image)};
    if (vips.image_get_orientation_swap(image)) std::swap(size.width, size.height);
    return size;
}

SizeResult read_size(const std::string& path) {
    SizeResult result;
    Opened opened;
    open_image(path, opened);
    if (!opened.failure.empty()) {
        result.failure = opened.failure;
        return result;
    }
    result.size = shown_size(opened.header.object);
    result.ok = true;
    return result;
}

CopyResult resize(const std::string& path, int width) {
    CopyResult result;
    Opened opened;
    open_image(path, opened);
    if (!opened.failure.empty()) {
        result.failure = opened.failure;
        return result;
    }
    Ref<VipsImage> copy;
    if (vips.thumbnail_source(opened.source.object, &copy.object, width, "height", VIPS_MAX_COORD, "size",
                              VIPS_SIZE_DOWN, "option_string", opened.format->animated ? "n=-1" : "", "fail_on",
                              VIPS_FAIL_ON_ERROR, nullptr) != 0) {
        result.failure = "it cannot be decoded (" + library_error() + ")";
        return result;
    }
    void* data = nullptr;
    std::size_t length = 0;
    if (vips.image_write_to_buffer(copy.object, opened.format->suffix, &data, &length, "strip", TRUE, nullptr) != 0) {
        result.failure = "its copy cannot be encoded (" + library_error() + ")";
        return result;
    }
    try {
        result.data.assign(static_cast<const char*>(data), length);
    } catch (...) {
        vips.free(data);
        throw;
    }
    vips.free(data);
    result.size = shown_size(copy.object);
    result.ok = true;
    return result;
}

}  // namespace

SizeResult read_image_size(const std::string& path) noexcept {
    return on_image_thread<SizeResult>([&] { return read_size(path); });
}

CopyResult resized_copy(const std::string& path, int width) noexcept {
    return on_image_thread<CopyResult>([&] { return resize(path, width); });
}

}  // namespace mivo::images
