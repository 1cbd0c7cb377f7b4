# The Studio table: web/studio turned into a C++ source by tools/embed_files, made again whenever
# a file of the folder changes (the glob is checked at every build, so new files count too).
file(GLOB_RECURSE studio_web_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/studio/*)
set(studio_table_source ${CMAKE_BINARY_DIR}/generated/server/studio_table.cpp)
add_custom_command(
  OUTPUT ${studio_table_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/server
  COMMAND embed_files ${PROJECT_SOURCE_DIR}/web/studio ${studio_table_source}
  DEPENDS embed_files ${studio_web_files}
  COMMENT "Embedding web/studio"
  VERBATIM)
target_sources(lumivale_server PRIVATE ${studio_table_source})
