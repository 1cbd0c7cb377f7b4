# Turns a text file into an .inc holding it as one C++ raw string literal, so the program carries
# the file without reading it at run time. The delimiter must not occur in the text.
# Run as: cmake -DIN=<text file> -DOUT=<inc> -P embed_text.cmake
cmake_minimum_required(VERSION 3.20)

file(READ "${IN}" text)
string(FIND "${text}" ")lumivale_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN}: holds the raw string delimiter")
endif()
file(WRITE "${OUT}.tmp" "R\"lumivale_text(${text})lumivale_text\"\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
