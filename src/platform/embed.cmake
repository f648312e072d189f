# Compiled-in file trees.
#
# Included, it defines
#   vorda_embed_tree(TARGET lib VAR name ABOUT "what the tree holds" ENTRIES "tree/name=/path/on/disk" ...)
# which makes a static library `lib` defining `const files::Tree name` with those files' bytes,
# each with its gzip and brotli forms compressed once, here, at build time, and the header
# `lib.h` that declares it.
#
# Run as a script, it writes that source:
#   cmake -DOUT=file.cpp -DVAR=name -DENTRIES="tree/name=/path/on/disk|..."
#         -DGZIP=/path/gzip -DBROTLI=/path/brotli -P embed.cmake

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(VORDA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
  find_program(VORDA_GZIP gzip REQUIRED)
  find_program(VORDA_BROTLI brotli REQUIRED)

  function(vorda_embed_tree)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;VAR;ABOUT" "ENTRIES")
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${arg_VAR}.cpp)
    set(depends "")
    foreach(entry IN LISTS arg_ENTRIES)
      string(FIND "${entry}" "=" eq)
      math(EXPR from "${eq} + 1")
      string(SUBSTRING "${entry}" ${from} -1 path)
      list(APPEND depends ${path})
    endforeach()
    # "|" between entries: a ";" would not survive the trip through the command line.
    string(REPLACE ";" "|" entries "${arg_ENTRIES}")
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DVAR=${arg_VAR} "-DENTRIES=${entries}"
              -DGZIP=${VORDA_GZIP} -DBROTLI=${VORDA_BROTLI} -P ${VORDA_EMBED_SCRIPT}
      DEPENDS ${depends} ${VORDA_EMBED_SCRIPT}
      COMMENT "Compiling in the files of ${arg_VAR}"
      VERBATIM)
    add_library(${arg_TARGET} STATIC ${out})
    target_link_libraries(${arg_TARGET} PUBLIC platform)
    set(include ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_include)
    string(TOUPPER "VORDA_${arg_TARGET}_H" guard)
    file(CONFIGURE OUTPUT ${include}/${arg_TARGET}.h @ONLY CONTENT [=[
// @arg_ABOUT@
// Made by vorda_embed_tree; do not edit.
#ifndef @guard@
#define @guard@

#include "files.h"

extern const files::Tree @arg_VAR@;

#endif
]=])
    target_include_directories(${arg_TARGET} PUBLIC ${include})
  endfunction()
  return()
endif()

if(NOT OUT OR NOT VAR OR NOT ENTRIES OR NOT GZIP OR NOT BROTLI)
  message(FATAL_ERROR "embed.cmake: OUT, VAR, ENTRIES, GZIP and BROTLI are required")
endif()

# The bytes of a file as a C array definition.
function(embed_array name path out)
  file(READ "${path}" hex HEX)
  # 32 bytes to a line keeps the generated file readable in a diff or an error message.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" hex "${hex}")
  # A trailing 0 keeps empty files legal C++; it is not counted in the size.
  set(${out} "const unsigned char ${name}[] = {\n${hex}0};\n" PARENT_SCOPE)
endfunction()

# Compresses path with the command into file; sets out to the Encoded initialiser, or to an
# empty one when compressing does not make the file smaller.
function(embed_compressed name path size file out)
  execute_process(COMMAND ${ARGN} INPUT_FILE "${path}" OUTPUT_FILE "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "embed.cmake: compressing ${path} failed: ${rc}")
  endif()
  file(SIZE "${file}" csize)
  if(csize LESS size)
    embed_array(${name} "${file}" array)
    set(${out} "{${name}, ${csize}}" PARENT_SCOPE)
    set(${out}_array "${array}" PARENT_SCOPE)
  else()
    set(${out} "{}" PARENT_SCOPE)
    set(${out}_array "" PARENT_SCOPE)
  endif()
  file(REMOVE "${file}")
endfunction()

string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
set(body "// Generated at build time; do not edit.\n#include \"files.h\"\n\nextern const files::Tree ${VAR};\n\nnamespace {\n")
set(table "")
set(i 0)
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "embed.cmake: ${path} is missing (for ${name})")
  endif()
  file(SIZE "${path}" size)
  embed_array(data${i} "${path}" array)
  string(APPEND body "${array}")
  # -n: no name or time in the header, so the same input gives the same bytes.
  embed_compressed(gz${i} "${path}" ${size} "${OUT}.gz" gz ${GZIP} -9 -n -c)
  embed_compressed(br${i} "${path}" ${size} "${OUT}.br" br ${BROTLI} -q 11 -c)
  string(APPEND body "${gz_array}${br_array}")
  string(APPEND table "    {\"${name}\", data${i}, ${size}, ${gz}, ${br}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "const files::File entries[] = {\n${table}};\n}  // namespace\n\n")
string(APPEND body "const files::Tree ${VAR} = {entries, sizeof entries / sizeof entries[0]};\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
