# Run by cpack on the package's tree before it is packed: the documentation as Debian keeps it.
# Manual pages are compressed, the license becomes the copyright file, and CHANGELOG.md also
# becomes a Debian changelog, so that CHANGELOG.md stays the one record of changes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
find_program(GZIP gzip REQUIRED)

function(compress file)
  # -n: no name or time inside, so that the same files make the same package.
  execute_process(COMMAND ${GZIP} -9nf ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

file(GLOB_RECURSE pages LIST_DIRECTORIES false ${root}/share/man/*)
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$" AND NOT IS_SYMLINK ${page})
    compress(${page})
  endif()
endforeach()

file(READ ${doc}/LICENSE license)
file(WRITE ${doc}/copyright
  "vorda: the cave-survey viewer, the survey tool and the img library.\n\n${license}\n"
  "The third-party components that the programs contain or link, and their licenses, are in\n"
  "/usr/share/doc/${CPACK_PACKAGE_NAME}/THIRD-PARTY-NOTICES.\n")
file(REMOVE ${doc}/LICENSE)

# The changelog: one entry a released version of CHANGELOG.md, an item a section ("Added")
# with its points under it. A release's date is its noon, UTC, in the form Debian's changelogs take.
# Line by line with FIND and SUBSTRING: a CMake list would split lines at ";" and join them at "[".
file(READ ${doc}/CHANGELOG.md text)
set(out "")
set(entry "")
set(version "")
macro(close_entry)
  if(version)
    execute_process(COMMAND date -u -R -d "${date} 12:00" OUTPUT_VARIABLE when OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "CHANGELOG.md: the date of ${version} is not a date: ${date}")
    endif()
    string(APPEND out "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n${entry}\n"
      " -- ${CPACK_PACKAGE_CONTACT}  ${when}\n\n")
  endif()
  set(entry "")
  set(version "")
endmacro()
while(NOT text STREQUAL "")
  string(FIND "${text}" "\n" end)
  if(end EQUAL -1)
    set(line "${text}")
    set(text "")
  else()
    string(SUBSTRING "${text}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" ${end} -1 text)
  endif()
  if(line MATCHES "^## \\[?([0-9][^] ]*)\\]? - ([0-9-]+)")
    close_entry()
    set(version ${CMAKE_MATCH_1})
    set(date ${CMAKE_MATCH_2})
  elseif(line MATCHES "^## ")
    close_entry()  # the unreleased changes are in no package yet
  elseif(version AND line MATCHES "^### (.*)")
    string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
  elseif(version AND line MATCHES "^[-*] (.*)")
    string(APPEND entry "    - ${CMAKE_MATCH_1}\n")
  elseif(version AND line MATCHES "^  +(.*)")
    string(APPEND entry "      ${CMAKE_MATCH_1}\n")
  endif()
endwhile()
close_entry()
if(out STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md has no released version")
endif()
file(WRITE ${doc}/changelog "${out}")
compress(${doc}/changelog)
