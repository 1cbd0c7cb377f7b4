# The Studio table: web/studio turned into a C++ source by tools/embed_files, made again whenever
# a file of the folder changes (the glob is checked at every build, so new files count too).
file(GLOB_RECURSE studio_web_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/studio/*)
set(studio_table_source ${CMAKE_BINARY_DIR}/generated/server/studio_table.cpp)
# The list of files, rewritten only when it changes: a removed file makes the table again too.
set(studio_file_list ${CMAKE_BINARY_DIR}/generated/server/studio_files.list)
string(REPLACE ";" "\n" studio_list_text "${studio_web_files}")
file(CONFIGURE OUTPUT ${studio_file_list} CONTENT "${studio_list_text}\n" @ONLY)
add_custom_command(
  OUTPUT ${studio_table_source}
  COMMAND embed_files ${PROJECT_SOURCE_DIR}/web/studio ${studio_table_source}
  DEPENDS embed_files ${studio_web_files} ${studio_file_list}
  COMMENT "Embedding web/studio"
  VERBATIM)
target_sources(lumivale_server PRIVATE ${studio_table_source})
