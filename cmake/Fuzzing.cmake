# PELMORA_FUZZ=ON builds the fuzz targets of fuzz/ as libFuzzer programs, and
# everything they link with coverage instrumentation, AddressSanitizer and
# UndefinedBehaviorSanitizer. It needs clang (Debian's clang-14 with
# libclang-rt-14-dev):
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DPELMORA_FUZZ=ON
# Without it the same targets are plain programs that replay their corpus as
# tests.
option(PELMORA_FUZZ "Build the fuzz targets as libFuzzer programs (clang)" OFF)

if(PELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PELMORA_FUZZ needs clang (CXX=clang++-14), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(PELMORA_SANITIZER)
    message(FATAL_ERROR "PELMORA_FUZZ brings its own sanitizers: leave PELMORA_SANITIZER empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
endif()
