# Compiles to WebAssembly with Debian's Emscripten (packages emscripten and node-acorn; emcc's
# optimiser finds acorn through NODE_PATH=/usr/share/nodejs, which the web preset sets).
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# C++ exceptions as WebAssembly's own, the search kernels in its 128-bit vectors (the SSE2 kernel,
# whose intrinsics Emscripten translates), and the joining thread that Emscripten's C++ library
# lacks (the build starts no thread).
set(CMAKE_CXX_FLAGS_INIT "-fwasm-exceptions -msimd128 -msse2 -include ${CMAKE_CURRENT_LIST_DIR}/../web/jthread.h")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fwasm-exceptions")
