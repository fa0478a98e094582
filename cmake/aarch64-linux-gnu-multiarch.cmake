# The aarch64 cross build of cmake/aarch64-linux-gnu.cmake, but against Debian's own arm64
# C library and C++ runtime (the multiarch packages libc6-dev:arm64, libstdc++-N-dev:arm64
# and libgcc-N-dev:arm64) rather than the cross packages that come with the cross compiler
# (libc6-dev-arm64-cross and friends, in /usr/aarch64-linux-gnu). The cross packages are
# built from Debian's sources of an earlier point release and are not updated with the
# security archive; the arm64 packages are the very builds an arm64 Debian machine runs, at
# the same version as the amd64 ones (multiarch packages must agree). The static release
# programs link them (scripts/release), so both architectures carry one C library level.
#
# The cross compiler looks in /usr/aarch64-linux-gnu before the multiarch directories, so:
# headers from the compiler's own directory (its intrinsics) and the multiarch directories
# alone (-nostdinc, -nostdinc++), start files and libraries from the multiarch directories
# first (-B, which the driver also passes on to the linker as -L).
# Only programs are linked: the release builds no shared library.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)

execute_process(COMMAND aarch64-linux-gnu-gcc -dumpversion OUTPUT_VARIABLE pixforge_cross_gcc_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "\\..*" "" pixforge_cross_gcc_major "${pixforge_cross_gcc_version}")
execute_process(COMMAND aarch64-linux-gnu-gcc -print-file-name=include
                OUTPUT_VARIABLE pixforge_cross_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(pixforge_arm64_gcc_lib /usr/lib/gcc/aarch64-linux-gnu/${pixforge_cross_gcc_major})
if(NOT EXISTS ${pixforge_arm64_gcc_lib}/libstdc++.a OR NOT EXISTS /usr/lib/aarch64-linux-gnu/libc.a)
  message(FATAL_ERROR "Debian's arm64 C library and C++ runtime are not installed: "
          "apt-get install libc6-dev:arm64 libstdc++-${pixforge_cross_gcc_major}-dev:arm64 "
          "libgcc-${pixforge_cross_gcc_major}-dev:arm64 (scripts/setup release)")
endif()

set(pixforge_c_includes
    "-nostdinc -isystem ${pixforge_cross_gcc_include} -isystem /usr/include/aarch64-linux-gnu -isystem /usr/include")
set(CMAKE_C_FLAGS_INIT "${pixforge_c_includes}")
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc++ -isystem /usr/include/c++/${pixforge_cross_gcc_major} -isystem /usr/include/aarch64-linux-gnu/c++/${pixforge_cross_gcc_major} -isystem /usr/include/c++/${pixforge_cross_gcc_major}/backward ${pixforge_c_includes}")
# In the link rule itself, after CMAKE_EXE_LINKER_FLAGS: a -B given there (the relinking
# recipe of licenses/README.md: "-B /your/libc/lib") still comes first, and setting that
# variable does not drop these.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -B${pixforge_arm64_gcc_lib}/ -B/usr/lib/aarch64-linux-gnu/ <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
