// Loading a library of the program's own that lives beside its executable.
#pragma once

#include <string>

#include "core/error.hpp"

namespace zembrix::platform {

class LoadedLibrary {
  public:
    // The library `file_name` from the folder of the running executable. Fails with the
    // system loader's reason.
    static Result<LoadedLibrary> beside_program(const std::string& file_name);

    // The address of `name`, or null when the library has none.
    void* symbol(const char* name) const;

    LoadedLibrary(LoadedLibrary&&) noexcept = default;
    LoadedLibrary& operator=(LoadedLibrary&&) = delete;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  private:
    explicit LoadedLibrary(void* handle) : handle_(handle) {}
    // Never closed: threads the library started (a job still running when its window closed)
    // may still run its code until the process ends, so it stays loaded.
    void* handle_ = nullptr;
};

}  // namespace zembrix::platform
