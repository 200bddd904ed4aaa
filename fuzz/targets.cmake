# The fuzz targets and what each needs beyond the library: the settings readers live in the
# window's and the desktop application's code, and only their own sources are compiled in.
set(zembrix_fuzz_targets payload archive streaming roundtrip manifest settings stored_settings places)
if(EXISTS ${PROJECT_SOURCE_DIR}/src/extraction/safe_join.cpp)
    list(APPEND zembrix_fuzz_targets safe_join)
endif()

function(zembrix_fuzz_executable target name)
    add_executable(${target} ${ARGN})
    target_link_libraries(${target} PRIVATE zembrix nlohmann_json::nlohmann_json)
    if(name STREQUAL "settings" OR name STREQUAL "stored_settings")
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/gui/settings.cpp)
    endif()
    if(name STREQUAL "stored_settings")
        target_sources(${target} PRIVATE
            ${PROJECT_SOURCE_DIR}/desktop/src/commands/initial_state.cpp)
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/desktop/src)
    endif()
endfunction()
