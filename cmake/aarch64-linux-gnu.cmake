# Cross-building for 64-bit Arm with Debian's g++-aarch64-linux-gnu against the arm64
# multiarch -dev packages (scripts/setup arm64). Programs and unit tests run under
# qemu-user with the cross root of libc6-arm64-cross, called explicitly (binfmt may not be
# registered): ctest puts CMAKE_CROSSCOMPILING_EMULATOR in front of each test program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)

# Libraries and headers of the target only; programs (pkg-config, the build tools) of the
# host. ISA-L comes from build-arm64-deps/, where scripts/setup arm64 unpacks it.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_CURRENT_LIST_DIR}/../build-arm64-deps/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
