# Cross-building for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix,
# scripts/setup windows). The posix thread model, since the programs use std::thread and
# std::mutex, which the win32 model's libstdc++ lacks in GCC 12. Everything is linked
# statically, the C++ runtime and winpthreads included, so the .exe files import only
# Windows' own DLLs; the libraries are those scripts/static-deps windows-x86_64 builds from
# Debian's sources (configure with -DPIXFORGE_STATIC_DEPS=build/deps/windows-x86_64).
# Programs and unit tests run under Wine (scripts/windows-check): ctest puts
# CMAKE_CROSSCOMPILING_EMULATOR in front of each test program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Headers and libraries of the target only (MinGW's own and what PIXFORGE_STATIC_DEPS
# names); programs (pkg-config, nasm) of the host.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${PIXFORGE_STATIC_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not answer with the Linux libraries' files: only PKG_CONFIG_PATH (set from
# PIXFORGE_STATIC_DEPS) and MinGW's own directory.
set(ENV{PKG_CONFIG_LIBDIR} /usr/x86_64-w64-mingw32/lib/pkgconfig)

# -static: no libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll beside the
# programs. --no-insert-timestamp: the PE header's link time would make every build differ.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# GCC cannot align the Windows stack beyond 16 bytes (its bug 54412), yet it spills 256- and
# 512-bit vectors of the avx2 and avx512 kernels with aligned moves, which fault on such a
# stack. The assembler writes every aligned vector move as the unaligned one, of the same
# speed on aligned data: the kernels then run at every level as on Linux.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
