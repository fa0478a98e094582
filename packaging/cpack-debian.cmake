# Read by cpack before it makes the Debian package (CPACK_PROJECT_CONFIG_FILE in
# CMakeLists.txt), with the CPACK_ variables of the build.

# dpkg-shlibdeps works out the Depends line, and CPack finds the programs to give it with
# file. Without them CPack only warns and makes a package that apt installs and that then
# fails at start for want of its libraries; no package is better than that one.
foreach(tool_and_package IN ITEMS "file;file" "dpkg-shlibdeps;dpkg-dev")
  list(GET tool_and_package 0 tool)
  list(GET tool_and_package 1 package)
  # On PATH, where CPack and dpkg-shlibdeps look for what they run. A variable found before
  # would not be looked up again.
  unset(tool_path)
  find_program(tool_path ${tool} NO_CACHE NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH
               NO_CMAKE_SYSTEM_PATH)
  if(NOT tool_path)
    message(FATAL_ERROR "pixforge: cannot make the Debian package: ${tool} is not installed "
                        "(package ${package}; scripts/setup build installs it)")
  endif()
endforeach()

# CPack's DEB generator (CMake 3.25) lists the files of its staging directory with a glob
# whose pattern is that directory's path, unescaped: under a build directory whose path holds
# "[", "*" or "?" it finds nothing, or other files, and makes a package without the
# programs. Such a build's package is made in a directory of its own under /tmp instead, and
# copied to the build directory once it is made (packaging/cpack-copy-back.cmake).
if(CPACK_PACKAGE_DIRECTORY MATCHES "[[*?]")
  string(MD5 key "${CPACK_PACKAGE_DIRECTORY}")
  set(CPACK_PIXFORGE_PACKAGE_DIRECTORY "${CPACK_PACKAGE_DIRECTORY}")
  set(CPACK_PACKAGE_DIRECTORY /tmp/pixforge-cpack-${key})
  file(REMOVE_RECURSE ${CPACK_PACKAGE_DIRECTORY})
  set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/cpack-copy-back.cmake")
endif()

# A cross build: dpkg-shlibdeps reads the other architecture's libraries (DEB_HOST_ARCH picks
# their multiarch directory) and, through -S, the control files of the packages unpacked
# beside the build rather than installed.
if(CPACK_PIXFORGE_CROSS_PROGRAMS)
  set(work ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps)
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "Source: pixforge\n")
  set(programs)
  foreach(program IN LISTS CPACK_PIXFORGE_CROSS_PROGRAMS)
    list(APPEND programs -e ${program})
  endforeach()
  execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
              dpkg-shlibdeps -O -S${CPACK_PIXFORGE_CROSS_LIBRARY_PACKAGES} ${programs}
      WORKING_DIRECTORY ${work}
      RESULT_VARIABLE status OUTPUT_VARIABLE substvars ERROR_VARIABLE errors
      OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT substvars MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "pixforge: dpkg-shlibdeps found no Depends line for "
                        "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}:\n${errors}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
