# Optimised ELF builds (release, packages, benchmarks) are hardened as distributions build
# programs: checked string and memory functions, stack protection, read-only relocations bound
# at start. Debug builds stay as they are (_FORTIFY_SOURCE needs optimisation), and so do the
# sanitizer and fuzzing builds, which bring their own checks.
set(ROMSIFT_HARDENED OFF)
if(NOT WIN32 AND NOT EMSCRIPTEN AND NOT ROMSIFT_SANITIZE AND NOT ROMSIFT_FUZZ AND CMAKE_BUILD_TYPE
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(ROMSIFT_HARDENED ON)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  # No build path in the program, so two builds of one commit in different folders match.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
endif()

# Removes the compilers' version notes (.comment) from a hardened program once it is linked.
function(romsift_strip_comment target)
  if(ROMSIFT_HARDENED AND CMAKE_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}> VERBATIM)
  endif()
endfunction()
