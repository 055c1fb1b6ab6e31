# velko_fuzz_target(NAME CODE sources... LINK targets... LABEL area [ARGS libfuzzer-args...]
#                   [CORPUS dir]): a libFuzzer target NAME built from NAME's own .cpp beside the
# calling CMakeLists (FUZZ_SOURCE overrides) and the code under test compiled again with coverage
# instrumentation (the libraries themselves stay plain), plus a five-second smoke run from the
# committed seeds in CORPUS (default: corpus/ beside it) that writes new inputs to the build tree
# only. Clang with VELKO_FUZZ=ON only; elsewhere it does nothing.
function(velko_fuzz_target name)
  if(NOT VELKO_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  cmake_parse_arguments(F "" "LABEL;CORPUS;FUZZ_SOURCE" "CODE;LINK;ARGS" ${ARGN})
  set(flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  if(NOT F_FUZZ_SOURCE)
    set(F_FUZZ_SOURCE ${name}.cpp)
  endif()
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()

  add_library(${name}_code OBJECT ${F_CODE})
  target_include_directories(${name}_code PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_code PUBLIC ${F_LINK})
  target_compile_options(${name}_code PRIVATE ${flags})

  add_executable(${name} ${F_FUZZ_SOURCE})
  target_link_libraries(${name} PRIVATE ${name}_code)
  target_compile_options(${name} PRIVATE ${flags})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)

  set(work ${CMAKE_CURRENT_BINARY_DIR}/corpus-${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}_smoke
    COMMAND ${name} -max_total_time=5 -print_final_stats=1 ${F_ARGS} ${work} ${F_CORPUS})
  set_tests_properties(${name}_smoke PROPERTIES LABELS "${F_LABEL};fuzz" TIMEOUT 120)
endfunction()
