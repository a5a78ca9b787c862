# The Wayland protocols the program speaks beside the core one, as C code from wayland-scanner: the
# stable and staging ones from the system's wayland-protocols, wlroots' layer shell from our own
# description, and its output power management (no distribution packages their XML).
enable_language(C)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols is not installed (scripts/deps.sh installs it)")
endif()

# wayland_protocol_library(target xml...): a static library of the protocols' glue, and their
# client headers in its include path.
function(wayland_protocol_library target)
  set(dir ${CMAKE_BINARY_DIR}/${target})
  file(MAKE_DIRECTORY ${dir})
  set(sources)
  foreach(xml IN LISTS ARGN)
    get_filename_component(name ${xml} NAME_WE)
    add_custom_command(OUTPUT ${dir}/${name}-client.h ${dir}/${name}.c
                       COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${dir}/${name}-client.h
                       COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${dir}/${name}.c
                       DEPENDS ${xml} VERBATIM)
    list(APPEND sources ${dir}/${name}-client.h ${dir}/${name}.c)
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${dir})
  target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND)
endfunction()

wayland_protocol_library(wayland_protocols
  ${WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml
  ${WAYLAND_PROTOCOLS_DIR}/stable/viewporter/viewporter.xml
  ${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml
  ${CMAKE_SOURCE_DIR}/platform/wayland/protocols/wlr-layer-shell-unstable-v1.xml
  ${CMAKE_SOURCE_DIR}/platform/wayland/protocols/wlr-output-power-management-unstable-v1.xml)
