# The API reference page and the OpenAPI document, compiled in from this folder.
set(docs_dir ${CMAKE_CURRENT_LIST_DIR})
set(docs_source ${CMAKE_BINARY_DIR}/generated/server/api_docs_files.cpp)
add_custom_command(
  OUTPUT ${docs_source}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${docs_source} -DNAMESPACE=lumivale::server::http::docs
          "-DENTRIES=kStoredOpenapiDocument=${docs_dir}/openapi.json:crlf|kApiDocsHtml=${docs_dir}/api_docs.html"
          -P ${docs_dir}/embed_text.cmake
  DEPENDS ${docs_dir}/embed_text.cmake ${docs_dir}/openapi.json ${docs_dir}/api_docs.html
  COMMENT "Embedding the API documentation"
  VERBATIM)
target_sources(lumivale_server PRIVATE ${docs_source})
