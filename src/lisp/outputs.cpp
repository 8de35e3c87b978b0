// The natives of page outputs (mivo::natives::outputs): where the name of a
// file that a page writes leads, the directories it needs, the removal of an
// output that its page no longer writes, and the copy of the index of
// outputs' names that the request handler asks (lisp/outputs.hpp).
#include "lisp/outputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/file-system.hpp"
#include "lisp/bridge.hpp"

namespace mivo {

namespace {

// What a native of this module found: a name (bytes) or a failure message.
// Plain data, so that it leaves the C++ scope before Lisp makes a string.
struct Found {
    bool failed = false;
    char name[PATH_MAX] = {};
    char message[512] = {};
};

Found failed(const char* format, std::string_view name, const char* reason = "") {
    Found found;
    found.failed = true;
    std::snprintf(found.message, sizeof found.message, format, std::string(name).c_str(), reason);
    return found;
}

std::vector<std::string> components_of(std::string_view name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        parts.emplace_back(name.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string name;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i].empty() || parts[i] == ".") continue;
        name += "/" + parts[i];
    }
    return name.empty() ? std::string("/") : name;
}

// The name NAME (absolute) leads to, without writing anything: the directory
// that exists of it with every link resolved, then the directories still to
// be made and the file's own last name. Everything must lie inside ROOT.
Found resolve_output(const std::string& name, const std::string& root) {
    if (!name.starts_with('/')) return failed("Cannot write %s: the name is not absolute", name);
    const std::vector<std::string> parts = components_of(name);
    const std::string& leaf = parts.back();
    if (leaf.empty() || leaf == "." || leaf == "..") return failed("Cannot write %s: it names no file", name);
    std::size_t existing = parts.size() - 1;  // the components of the directory
    char resolved[PATH_MAX];
    for (;;) {
        if (::realpath(joined(parts, existing).c_str(), resolved) != nullptr) break;
        if (errno != ENOENT || existing == 0) return failed("Cannot write %s: %s", name, std::strerror(errno));
        --existing;
    }
    // Below the directory that exists, ".." leaves a directory still to be
    // made, never that one.
    std::vector<std::string> missing;
    for (std::size_t i = existing; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == ".") continue;
        if (parts[i] != "..") {
            missing.push_back(parts[i]);
        } else if (missing.empty()) {
            return failed("Cannot write %s: it is outside the document root", name);
        } else {
            missing.pop_back();
        }
    }
    std::string path = resolved;
    if (!is_inside(path, root)) return failed("Cannot write %s: it is outside the document root", name);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return failed("Cannot write %s: %s is no directory", name, path.c_str());
    }
    for (const std::string& part : missing) {
        if (!path.ends_with('/')) path += '/';
        path += part;
    }
    if (path.size() >= PATH_MAX) return failed("Cannot write %s: the name is too long", name);
    Found found;
    std::memcpy(found.name, path.c_str(), path.size() + 1);
    return found;
}

// Makes each directory of NAME below ROOT that is missing.
Found make_directories(const std::string& name, const std::string& root) {
    std::string root_name = root;
    if (root_name.ends_with('/')) root_name.pop_back();
    if (!is_inside(name, root)) return failed("Cannot make the directory %s: it is outside the document root", name);
    for (std::size_t slash = name.find('/', root_name.size() + 1); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        const std::string directory = name.substr(0, slash);
        if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
            return failed("Cannot make the directory %s: %s", directory, std::strerror(errno));
        }
    }
    return Found();
}

// Removes the file NAME, when it is a file (or a link) inside ROOT; one that
// is gone already is no failure.
Found remove_output(const std::string& name, const std::string& root) {
    const std::size_t slash = name.rfind('/');
    char resolved[PATH_MAX];
    if (slash == std::string::npos || !resolves_inside(slash == 0 ? "/" : name.substr(0, slash), root, resolved)) {
        return Found();
    }
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return Found();
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
        return failed("Cannot remove %s: %s", name, std::strerror(errno));
    }
    return Found();
}

template <Found (*STEP)(const std::string&, const std::string&)>
Found run_step(cl_object name, cl_object root) {
    std::string path;
    std::string root_name;
    if (!lisp::to_bytes(name, path) || !lisp::to_bytes(root, root_name)) {
        return failed("%s%s", "A file name and the document root's are needed.");
    }
    return STEP(path, root_name);
}

// The values of a step: its name (or NIL), then NIL or its failure message.
template <Found (*STEP)(const std::string&, const std::string&)>
cl_object step_values(const char* native, cl_object name, cl_object root, bool gives_name) {
    const cl_env_ptr env = ecl_process_env();
    lisp::check_string(native, 1, name);
    lisp::check_string(native, 2, root);
    const Found found = lisp::without_interrupts([&] { return run_step<STEP>(name, root); });
    if (found.failed) ecl_return2(env, ECL_NIL, lisp::from_bytes(found.message));
    ecl_return2(env, gives_name ? lisp::from_bytes(found.name) : ECL_T, ECL_NIL);
}

// (%output-name name root) => the absolute name NAME leads to, or NIL and
// why it cannot be written inside the document root ROOT.
cl_object native_output_name(cl_object name, cl_object root) {
    return step_values<resolve_output>("%OUTPUT-NAME", name, root, true);
}

// (%make-output-directories name root) => T, or NIL and the failure: the
// directories of the file NAME (as %OUTPUT-NAME gives it) made.
cl_object native_make_output_directories(cl_object name, cl_object root) {
    return step_values<make_directories>("%MAKE-OUTPUT-DIRECTORIES", name, root, false);
}

// (%remove-output name root) => T, or NIL and the failure.
cl_object native_remove_output(cl_object name, cl_object root) {
    return step_values<remove_output>("%REMOVE-OUTPUT", name, root, false);
}

// The names of the index of outputs, relative to the document root, and
// whether they are all there. Used on the thread that runs Lisp only, as
// every request is handled.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct OutputNames {
    std::unordered_set<std::string, TextHash, std::equal_to<>> names;
    bool complete = false;
};

OutputNames& known_output_names() {
    static OutputNames names;
    return names;
}

// NAME (an output's absolute name) as a request names it, relative to ROOT,
// the document root's name: the index is asked for ROOT followed by the
// request's path. False when NAME does not begin with ROOT.
bool relative_output_name(cl_object name, cl_object root, std::string& relative) {
    std::string root_name;
    if (!lisp::to_bytes(name, relative) || !lisp::to_bytes(root, root_name)) return false;
    if (!relative.starts_with(root_name)) return false;
    relative.erase(0, root_name.size());
    return true;
}

// Adds (or with ADD false removes) the output NAME, relative to ROOT, in
// the index's copy.
cl_object change_output_name(const char* native, cl_object name, cl_object root, bool add) {
    lisp::check_string(native, 1, name);
    lisp::check_string(native, 2, root);
    lisp::without_interrupts([&] {
        std::string relative;
        if (!relative_output_name(name, root, relative)) return true;
        if (add)
            known_output_names().names.insert(std::move(relative));
        else
            known_output_names().names.erase(relative);
        return true;
    });
    ecl_return1(ecl_process_env(), ECL_NIL);
}

// (%add-output-name name root) => NIL: the output NAME is in the index.
cl_object native_add_output_name(cl_object name, cl_object root) {
    return change_output_name("%ADD-OUTPUT-NAME", name, root, true);
}

// (%remove-output-name name root) => NIL: the output NAME is no longer in the index.
cl_object native_remove_output_name(cl_object name, cl_object root) {
    return change_output_name("%REMOVE-OUTPUT-NAME", name, root, false);
}

// (%begin-output-names) => NIL: the index is made anew, so until
// %OUTPUT-NAMES-COMPLETE every file may be an output.
cl_object native_begin_output_names() {
    lisp::without_interrupts([] {
        known_output_names() = OutputNames();
        return true;
    });
    ecl_return1(ecl_process_env(), ECL_NIL);
}

// (%output-names-complete) => NIL: every name of the index has been added.
cl_object native_output_names_complete() {
    known_output_names().complete = true;
    ecl_return1(ecl_process_env(), ECL_NIL);
}

const lisp::Native outputs_natives[] = {
    lisp::native<"%OUTPUT-NAME", native_output_name>(),
    lisp::native<"%MAKE-OUTPUT-DIRECTORIES", native_make_output_directories>(),
    lisp::native<"%REMOVE-OUTPUT", native_remove_output>(),
    lisp::native<"%ADD-OUTPUT-NAME", native_add_output_name>(),
    lisp::native<"%REMOVE-OUTPUT-NAME", native_remove_output_name>(),
    lisp::native<"%BEGIN-OUTPUT-NAMES", native_begin_output_names>(),
    lisp::native<"%OUTPUT-NAMES-COMPLETE", native_output_names_complete>(),
};

}  // namespace

namespace output_names {

bool may_be_output(std::string_view name) {
    const OutputNames& known = known_output_names();
    return !known.complete || known.names.contains(name);
}

}  // namespace output_names

namespace natives {

extern const lisp::NativeTable outputs;
const lisp::NativeTable outputs = outputs_natives;

}  // namespace natives

}  // namespace mivo
