# Install rules of tolvar-batch, the batch over several hosts: the script
# beside the engine in lib/tolvar (where it finds the engine by default),
# a relative link to it in bin/, and its manual page, gzipped the way Debian
# wants them. Read by packaging.cmake, which sets program_dir, packaging_dir
# and staged; the defaults below let the file stand alone.
if(NOT DEFINED program_dir)
  set(program_dir lib/tolvar)
endif()
if(NOT DEFINED packaging_dir)
  set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
endif()
if(NOT DEFINED staged)
  set(staged ${CMAKE_BINARY_DIR}/packaging)
endif()

install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/tolvar-batch DESTINATION ${program_dir})
file(MAKE_DIRECTORY ${staged}/bin)
file(CREATE_LINK ../${program_dir}/tolvar-batch ${staged}/bin/tolvar-batch SYMBOLIC)
install(FILES ${staged}/bin/tolvar-batch DESTINATION bin)

configure_file(${packaging_dir}/tolvar-batch.1 ${staged}/man/tolvar-batch.1 @ONLY)
add_custom_command(OUTPUT ${staged}/tolvar-batch.1.gz
  COMMAND gzip -9n -c ${staged}/man/tolvar-batch.1 > ${staged}/tolvar-batch.1.gz
  DEPENDS ${staged}/man/tolvar-batch.1 VERBATIM)
add_custom_target(packaging_batch_files ALL DEPENDS ${staged}/tolvar-batch.1.gz)
install(FILES ${staged}/tolvar-batch.1.gz DESTINATION share/man/man1)
