// Program libraries through the dynamic loader, found beside /proc/self/exe.
#include "platform/library.hpp"

#include <dlfcn.h>

#include <filesystem>

namespace zembrix::platform {

Result<LoadedLibrary> LoadedLibrary::beside_program(const std::string& file_name) {
    std::error_code ec;
    // Resolves the executable's real path, so a program started through a symlink still finds the
    // library beside the actual file.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(os_error(ec));
    const std::filesystem::path path = program.parent_path() / file_name;
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at first
    // call; RTLD_LOCAL keeps its symbols from resolving libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        return fail(reason != nullptr ? reason : "cannot load " + path.string());
    }
    return LoadedLibrary(handle);
}

void* LoadedLibrary::symbol(const char* name) const {
    return ::dlsym(handle_, name);
}

}  // namespace zembrix::platform
