# The Debian package: `cpack -G DEB` in a build tree makes vorda_VERSION_ARCH.deb, which installs
# everything that `cmake --install` does into /usr. Its Depends come from the shared libraries
# the programs link (dpkg-shlibdeps) and name Chromium, the browser of the window.
set(VORDA_PACKAGE_MAINTAINER "The vorda authors <vorda@example.org>" CACHE STRING
  "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorda)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "${VORDA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cave-survey viewer, survey tool and survey image library")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vorda shows a cave survey in a browser window, in plan, in elevation and in
3D. survey looks into, converts, draws and exports survey files. Both read
every version of the binary 3D survey image format and the station position,
Compass plot and CMAP text formats through img, a C library that is
installed with its header, pkg-config file and CMake package.")
set(CPACK_STRIP_FILES ON)

# The library's shlibs entry, and the ldconfig trigger instead of maintainer scripts: a
# package without scripts also installs into a scratch root with dpkg --root.
set(_deb ${PROJECT_BINARY_DIR}/deb)
file(WRITE ${_deb}/shlibs "libimg 0 vorda (>= ${PROJECT_VERSION})\n")
file(WRITE ${_deb}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_deb}/shlibs ${_deb}/triggers)

# CPack's own dpkg-shlibdeps run would also add maintainer scripts that call ldconfig, so
# the Depends are computed here, per package build, from the programs and the library.
set(_elf_files "")
foreach(target img_shared vorda survey)
  if(TARGET ${target})
    list(APPEND _elf_files "$<TARGET_FILE:${target}>")
  endif()
endforeach()
file(GENERATE OUTPUT ${_deb}/config.cmake CONTENT "\
set(VORDA_DEB_ELF_FILES \"${_elf_files}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/deb/config.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${_deb}/config.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb/docs.cmake)
include(CPack)
