# Run by cpack for each package it makes: the Depends of the Debian package, from the shared
# libraries that the programs and the library link, and the browser of the window.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps is missing: install the Debian package dpkg-dev")
endif()
# dpkg-shlibdeps wants to be run from a source package's top, beside debian/control; a folder
# beside the package made keeps two package builds apart.
set(top ${CPACK_PACKAGE_DIRECTORY}/_vorda_shlibdeps)
file(MAKE_DIRECTORY ${top}/debian)
file(TOUCH ${top}/debian/control)
execute_process(COMMAND ${DPKG_SHLIBDEPS} -O ${VORDA_DEB_ELF_FILES}
  WORKING_DIRECTORY ${top}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${err}")
endif()
file(REMOVE_RECURSE ${top})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, chromium")
