# korvel_add_layer(NAME DIR [BELOW...]): one library of the layered build from the sources of one
# folder, linked only to the libraries of the layers below it (BELOW). Sets NAME_TESTS in the
# caller's scope to the folder's test sources (*_test.cpp), which are not part of the library.
# scripts/check_layers.sh refuses an include against the same order.
function(korvel_add_layer name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(tests ${sources})
  list(FILTER sources EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
    target_compile_options(${name} PRIVATE ${KORVEL_WARNINGS})
  else()
    # A layer without sources yet: an interface library keeps the order visible to its users.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
  set(${name}_TESTS ${tests} PARENT_SCOPE)
endfunction()
