# Compiles to WebAssembly with Debian's Emscripten (packages emscripten and node-acorn; emcc's
# optimiser finds acorn through NODE_PATH=/usr/share/nodejs, which the web preset sets).
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# C++ exceptions as WebAssembly's own, and the search kernels in its 128-bit vectors (the SSE2
# kernel, whose intrinsics Emscripten translates).
set(CMAKE_CXX_FLAGS_INIT "-fwasm-exceptions -msimd128 -msse2")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fwasm-exceptions")
