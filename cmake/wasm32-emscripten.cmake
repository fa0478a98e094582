# Building for WebAssembly with Debian's emscripten (scripts/setup wasm; scripts/wasm-build).
# Emscripten's own description of the platform does the work; this file adds what every
# pixforge build for it needs. The libraries are those scripts/static-deps wasm32 builds
# from Debian's sources (configure with -DPIXFORGE_STATIC_DEPS=build/deps/wasm32): never
# emscripten's ports, which it would download.
#
# Debian's Node is not always the one on PATH: emcc's JavaScript optimiser needs Debian's
# acorn, which it finds through NODE_PATH (scripts/wasm-build sets it).
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# Headers and libraries of the target only (emscripten's own and what PIXFORGE_STATIC_DEPS
# names); programs (pkg-config) of the host.
list(APPEND CMAKE_FIND_ROOT_PATH ${PIXFORGE_STATIC_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config must not answer with the Linux libraries' files: only PKG_CONFIG_PATH (set from
# PIXFORGE_STATIC_DEPS).
set(ENV{PKG_CONFIG_LIBDIR} /nonexistent)

# C++ exceptions are caught (a decoder's failure is one), which emscripten leaves off
# unless asked; setjmp and longjmp (libjpeg's errors) work without asking.
set(CMAKE_C_FLAGS_INIT "-fexceptions")
set(CMAKE_CXX_FLAGS_INIT "-fexceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fexceptions")
