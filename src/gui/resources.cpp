// The built-in files, placed in the program by the assembler (see CMakeLists.txt).
#include "gui/resources.hpp"

// Each resource is bounded by a start symbol and an end symbol that the assembler defines, and its
// size is the distance between them. extern "C" keeps the names unmangled so they match those
// symbols.
#define ZEMBRIX_RESOURCE(name)                                                                    \
    extern "C" const std::byte zembrix_resource_##name[];                                         \
    extern "C" const std::byte zembrix_resource_##name##_end[];                                   \
    std::span<const std::byte> name() {                                                           \
        return {zembrix_resource_##name, static_cast<std::size_t>(zembrix_resource_##name##_end - \
                                                                  zembrix_resource_##name)};      \
    }

namespace zembrix::gui::resources {

// Each line defines one accessor declared in resources.hpp.
ZEMBRIX_RESOURCE(icon_file)
ZEMBRIX_RESOURCE(quicksand_regular)
ZEMBRIX_RESOURCE(quicksand_bold)
ZEMBRIX_RESOURCE(toolkit_sans)
ZEMBRIX_RESOURCE(toolkit_serif)
ZEMBRIX_RESOURCE(toolkit_monospace)
ZEMBRIX_RESOURCE(toolkit_cjk)

}  // namespace zembrix::gui::resources
