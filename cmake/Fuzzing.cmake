# libFuzzer targets, only in the fuzzing build (KORVEL_FUZZ=ON, clang): korvel_add_fuzz(NAME
# SOURCES ... LIBS ... [DEFINITIONS ...]) builds one target with libFuzzer's main and adds it to
# korvel_fuzz_targets, which ./fuzz.sh builds; the programs land in build/fuzz/fuzzers. Every
# other build defines nothing here.
if(KORVEL_FUZZ)
  add_custom_target(korvel_fuzz_targets)
endif()

function(korvel_add_fuzz name)
  if(NOT KORVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE korvel_testing_fuzz ${F_LIBS})
  target_compile_definitions(${name} PRIVATE ${F_DEFINITIONS})
  target_compile_options(${name} PRIVATE ${KORVEL_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  add_dependencies(korvel_fuzz_targets ${name})
endfunction()
