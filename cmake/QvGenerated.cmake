# A source file committed to the tree and written from a table by a generator program:
#   qv_generated_file(GENERATOR prog SOURCES gen.cpp LIBS lib... FILE path UPDATE_TARGET target
#                     TEST test COMMENT text)
# adds the generator, the target that rewrites the file, and the test that fails when the file
# falls behind its table.
function(qv_generated_file)
  cmake_parse_arguments(G "" "GENERATOR;FILE;UPDATE_TARGET;TEST;COMMENT" "SOURCES;LIBS" ${ARGN})
  add_executable(${G_GENERATOR} ${G_SOURCES})
  target_link_libraries(${G_GENERATOR} PRIVATE ${G_LIBS})
  set_target_properties(${G_GENERATOR} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  add_custom_target(${G_UPDATE_TARGET} COMMAND ${G_GENERATOR} ${G_FILE} COMMENT "${G_COMMENT}" VERBATIM)
  add_test(NAME ${G_TEST} COMMAND ${G_GENERATOR} --check ${G_FILE})
  set_tests_properties(${G_TEST} PROPERTIES LABELS unit)
endfunction()
