# The Zembrix executable: the web-view framework on GTK 3 and WebKitGTK 4.1, the page files
# embedded at build time, and the command router of zembrix_desktop_core.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-4.1)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)

# The page files to embed, in their stored order, each served under its name. The font is the
# variable Quicksand kept beside the page (tools/page_font.py made it); its licence lies beside
# it and is not served.
set(zembrix_page_dir ${PROJECT_SOURCE_DIR}/web-ui)
set(zembrix_page_names index.html Quicksand-Variable.ttf logo.png styles.css app.js)
set(zembrix_page_files)
set(zembrix_asset_args)
foreach(name ${zembrix_page_names})
    list(APPEND zembrix_page_files ${zembrix_page_dir}/${name})
    list(APPEND zembrix_asset_args "/${name}=${zembrix_page_dir}/${name}")
endforeach()
message(STATUS "Zembrix page files: ${zembrix_page_dir}")

add_executable(zembrix_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(zembrix_embed_assets PRIVATE PkgConfig::BROTLIENC)
# stb_image's own code draws warnings that are not ours.
set_source_files_properties(${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp PROPERTIES
    COMPILE_OPTIONS "-Wno-missing-field-initializers;-Wno-unused-function")

set(zembrix_icon ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico)
set(zembrix_embedded ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
    OUTPUT ${zembrix_embedded}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND zembrix_embed_assets ${zembrix_embedded} ${zembrix_icon} ${zembrix_asset_args}
    DEPENDS zembrix_embed_assets ${zembrix_icon} ${zembrix_page_files}
    COMMENT "Embedding the page files of ${zembrix_page_dir}"
    VERBATIM)

# The framework: window, web view, bridge, page assets, drag and drop, colour scheme.
add_library(zembrix_desktop_framework STATIC
    src/framework/app.cpp
    src/framework/asset_scheme.cpp
    src/framework/assets.cpp
    src/framework/bridge.cpp
    src/framework/color_scheme.cpp
    src/framework/drag_drop.cpp
    src/framework/main_thread.cpp
    src/framework/page_channel.cpp
    src/framework/web_data.cpp)
target_include_directories(zembrix_desktop_framework PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(zembrix_desktop_framework
    PUBLIC zembrix zembrix_platform_gtk nlohmann_json::nlohmann_json PkgConfig::GTK3
        PkgConfig::WEBKIT
    PRIVATE PkgConfig::BROTLIDEC)

# The page files and window icon, the configuration that holds them, and what the view gets
# before the page loads.
add_library(zembrix_desktop_app STATIC src/app_context.cpp src/first_paint.cpp ${zembrix_embedded})
target_include_directories(zembrix_desktop_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(zembrix_desktop_app PUBLIC zembrix_desktop_framework zembrix_desktop_core)

add_executable(Zembrix src/main.cpp)
target_link_libraries(Zembrix PRIVATE zembrix_desktop_core zembrix_desktop_app zembrix_desktop_framework zembrix)

# For the tests: the embedded files as /request/path=FILE, in the stored order.
set_property(GLOBAL PROPERTY ZEMBRIX_PAGE_ASSETS "${zembrix_asset_args}")
