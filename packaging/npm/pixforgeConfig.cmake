# find_package(pixforge) from the npm package (node_modules/pixforge on CMAKE_PREFIX_PATH):
# pixforge::pixforge is the package's command, bin/pixforge.js, run by Node (the
# PIXFORGE_LAUNCHER property, which pixforge_add_logo() puts in front of it). It runs the
# native program where the package has one for the build machine, the WebAssembly one
# elsewhere (macOS), or with PIXFORGE_WASM=1 in the build's environment. Every path is
# worked out from where this file lies.
get_filename_component(_pixforge_package "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(PIXFORGE_EXECUTABLE "${_pixforge_package}/bin/pixforge.js")
find_program(PIXFORGE_NODE NAMES node nodejs DOC "Node, which runs the npm package's pixforge")
if(NOT PIXFORGE_NODE)
  set(pixforge_FOUND FALSE)
  set(pixforge_NOT_FOUND_MESSAGE "the npm package's pixforge needs node, which is not on PATH")
  return()
endif()
if(NOT TARGET pixforge::pixforge)
  add_executable(pixforge::pixforge IMPORTED)
  set_target_properties(pixforge::pixforge PROPERTIES
    IMPORTED_LOCATION "${PIXFORGE_EXECUTABLE}"
    PIXFORGE_LAUNCHER "${PIXFORGE_NODE}")
endif()
unset(_pixforge_package)

include("${CMAKE_CURRENT_LIST_DIR}/pixforgeLogo.cmake")
