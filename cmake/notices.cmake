# The notices of the third-party components that go into vorda and survey, gathered into one
# text file at configure time from the components' own license files: it is installed beside
# the programs, compiled into vorda and served by the viewer.
#
# Sets VORDA_NOTICES_FILE (the file), and VORDA_NOTICES_VORDA and VORDA_NOTICES_SURVEY (the
# components of each program, named with their versions, for --version).

# One entry a component: name; where it comes from (npm:PACKAGE or deb:PACKAGE); its license;
# the programs it goes into; "compiled" (into them) or the shared library they link; what for.
# An npm package's name and license, left empty, are its package.json's.
set(_notices "|npm:konva||vorda|compiled|the fixed shell's page script")
# Every npm package that static/viewer/vendor.txt compiles into the viewer's page.
file(STRINGS ${PROJECT_SOURCE_DIR}/static/viewer/vendor.txt _vendor REGEX "^[^#].*=node_modules/")
set(_packages "")
foreach(line IN LISTS _vendor)
  string(REGEX REPLACE "^[^=]*=node_modules/((@[^/]+/)?[^/]+)/.*$" "\\1" package "${line}")
  list(APPEND _packages ${package})
endforeach()
list(REMOVE_DUPLICATES _packages)
foreach(package IN LISTS _packages)
  list(APPEND _notices "|npm:${package}||vorda|compiled|the viewer's page")
endforeach()
list(APPEND _notices
  "CLI11|deb:libcli11-dev|BSD-3-Clause|vorda survey|compiled|command lines"
  "nlohmann-json|deb:nlohmann-json3-dev|MIT|survey|compiled|JSON output"
  "GNU libmicrohttpd|deb:libmicrohttpd-dev|LGPL-2.1-or-later|vorda|libmicrohttpd.so|the HTTP server"
  "cairo|deb:libcairo2-dev|LGPL-2.1-only OR MPL-1.1|survey|libcairo.so|text and furniture of PNG pictures"
  "Fontconfig|deb:libfontconfig-dev|HPND-sell-variant|survey|libfontconfig.so|the fonts of pictures"
  "FreeType|deb:libfreetype-dev|FTL OR GPL-2.0-or-later|survey|libfreetype.so|fonts, with Fontconfig"
  "PROJ|deb:libproj-dev|MIT|survey|libproj.so|reprojection for export"
  "zlib|deb:zlib1g-dev|Zlib|survey|libz.so|deflated PDF content")

set(_rule "================================================================================")
set(_text "Third-party notices of vorda ${PROJECT_VERSION}\n\n")
string(APPEND _text
  "vorda and survey are under the MIT License (LICENSE). They contain or link the components\n"
  "below, each under its own license, whose notices follow, then the full texts of the common\n"
  "licenses that those notices refer to. The programs also use the system's C and C++ runtime\n"
  "(the GNU C Library, LGPL-2.1-or-later; GCC's libstdc++ and libgcc, GPL-3.0-or-later with the\n"
  "GCC Runtime Library Exception), linked as shared libraries.\n\n")
set(_index "")
set(_bodies "")
set(_common "")
set(VORDA_NOTICES_VORDA "")
set(VORDA_NOTICES_SURVEY "")
find_program(VORDA_DPKG_QUERY dpkg-query)
foreach(entry IN LISTS _notices)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 origin)
  list(GET fields 2 license)
  list(GET fields 3 programs)
  list(GET fields 4 how)
  list(GET fields 5 purpose)
  string(REGEX REPLACE "^([a-z]+):(.*)$" "\\1" kind "${origin}")
  string(REGEX REPLACE "^([a-z]+):(.*)$" "\\2" package "${origin}")
  set(version "")
  if(kind STREQUAL "npm")
    set(dir ${PROJECT_SOURCE_DIR}/node_modules/${package})
    file(GLOB file ${dir}/[Ll][Ii][Cc][Ee][Nn][CcSs][Ee]*)
    if(file)
      list(SORT file)
      list(GET file 0 file)  # LICENSE before LICENSE-...
    endif()
    if(EXISTS ${dir}/package.json)
      file(READ ${dir}/package.json json)
      string(JSON version ERROR_VARIABLE _ GET "${json}" version)
      if(name STREQUAL "")
        string(JSON name ERROR_VARIABLE _ GET "${json}" name)
      endif()
      if(license STREQUAL "")
        string(JSON license ERROR_VARIABLE _ GET "${json}" license)
      endif()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/package.json)
    endif()
    if(name STREQUAL "")
      set(name ${package})
    endif()
    set(source "the npm package ${package} ${version}")
    set(missing "run scripts/install-deps (npm ci)")
  else()
    # Debian keeps each package's copyright and license texts in this one place.
    set(file /usr/share/doc/${package}/copyright)
    set(debian "")
    if(VORDA_DPKG_QUERY)
      execute_process(COMMAND ${VORDA_DPKG_QUERY} -W -f=\${Version} ${package}
        OUTPUT_VARIABLE debian ERROR_QUIET RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        set(debian "")
      endif()
    endif()
    # The upstream version: no epoch, no Debian revision, no repacking suffix.
    string(REGEX REPLACE "^[0-9]+:" "" version "${debian}")
    string(REGEX REPLACE "-[^-]*$" "" version "${version}")
    string(REGEX REPLACE "[+.~](ds|dfsg).*$" "" version "${version}")
    set(source "the Debian package ${package} ${debian}")
    set(missing "install the Debian package ${package} (scripts/install-deps)")
  endif()
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing, the license of ${name}: ${missing}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  string(STRIP "${name} ${version}" named)
  string(REPLACE " " ";" programs "${programs}")
  foreach(program IN LISTS programs)
    string(TOUPPER "${program}" upper)
    list(APPEND VORDA_NOTICES_${upper} "${named}")
  endforeach()
  list(JOIN programs " and " in)
  if(how STREQUAL "compiled")
    set(how "compiled into ${in}")
  else()
    set(how "linked by ${in} as ${how}")
  endif()
  string(APPEND _index "  ${named}: ${license}; ${how} (${purpose})\n")
  file(READ ${file} body)
  string(APPEND _bodies "${_rule}\n${named}\n${license}; ${how}; from ${source}\n${_rule}\n\n${body}\n")
  # Debian's notices name the common licenses by their place on a Debian system; the texts
  # themselves travel here too, for copies that leave it.
  string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9]" refs "${body}")
  list(APPEND _common ${refs})
endforeach()
list(JOIN VORDA_NOTICES_VORDA ", " VORDA_NOTICES_VORDA)
list(JOIN VORDA_NOTICES_SURVEY ", " VORDA_NOTICES_SURVEY)
list(REMOVE_DUPLICATES _common)
list(SORT _common)
foreach(file IN LISTS _common)
  if(EXISTS ${file})
    file(READ ${file} body)
    string(APPEND _bodies "${_rule}\n${file}\n${_rule}\n\n${body}\n")
  endif()
endforeach()

set(VORDA_NOTICES_FILE ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES)
# Written only when it changes, so that what compiles it in is not rebuilt for nothing.
set(_text "${_text}${_index}\n${_bodies}")
set(_old "")
if(EXISTS ${VORDA_NOTICES_FILE})
  file(READ ${VORDA_NOTICES_FILE} _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE ${VORDA_NOTICES_FILE} "${_text}")
endif()
