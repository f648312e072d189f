# Installation: the library (static and shared) with its header, a pkg-config file and a CMake
# package, the viewer and the survey tool.
#
#   pkg-config --cflags --libs vorda-img            (links the shared library)
#   pkg-config --cflags --libs vorda-img-static     (links the static library)
#   find_package(VordaImg) ... Vorda::img           (static) or Vorda::img_shared
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORDA_IMG_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vorda)
set(VORDA_IMG_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VordaImg)

install(TARGETS img img_shared EXPORT VordaImgTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${VORDA_IMG_INCLUDEDIR})
# The header's name is short; a directory of its own keeps it from clashing with others.
install(FILES ${PROJECT_SOURCE_DIR}/src/img/img.h DESTINATION ${VORDA_IMG_INCLUDEDIR})

install(EXPORT VordaImgTargets NAMESPACE Vorda:: DESTINATION ${VORDA_IMG_CMAKEDIR})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/VordaImgConfig.cmake
  "include(CMakeFindDependencyMacro)\n"
  "find_dependency(Threads)\n"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/VordaImgTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VordaImgConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VordaImgConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VordaImgConfigVersion.cmake DESTINATION ${VORDA_IMG_CMAKEDIR})

# Two pkg-config modules, as a library with both forms commonly has: vorda-img links the shared
# library (-limg, which the linker takes as the .so when both are there), vorda-img-static names
# the archive itself, so that no search order can pick the .so. The library is C++ inside: a
# static link from C needs the C++ runtime, which the static module's Libs carry (it has no
# other use) and vorda-img's Libs.private keep for a fully static link.
# The prefix is found from the file's own place, so an installation can be moved (or made
# with cmake --install --prefix) and still be right.
file(RELATIVE_PATH VORDA_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" VORDA_PC_TO_PREFIX "${VORDA_PC_TO_PREFIX}")
function(vorda_img_pkg_config VORDA_PC_NAME VORDA_PC_FORM VORDA_PC_LIBS VORDA_PC_PRIVATE)
  set(_private "")
  if(VORDA_PC_PRIVATE)
    set(_private "Libs.private: @VORDA_PC_PRIVATE@\n")
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${VORDA_PC_NAME}.pc.in
    "prefix=\${pcfiledir}/@VORDA_PC_TO_PREFIX@\n"
    "libdir=\${prefix}/@CMAKE_INSTALL_LIBDIR@\n"
    "includedir=\${prefix}/@VORDA_IMG_INCLUDEDIR@\n"
    "\n"
    "Name: @VORDA_PC_NAME@\n"
    "Description: Read and write 3D cave-survey images; read station position, Compass plot and CMAP files (@VORDA_PC_FORM@)\n"
    "Version: @PROJECT_VERSION@\n"
    "Cflags: -I\${includedir}\n"
    "Libs: @VORDA_PC_LIBS@\n"
    "${_private}")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/${VORDA_PC_NAME}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${VORDA_PC_NAME}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${VORDA_PC_NAME}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
set(_img_runtime "-lstdc++ -lm -pthread")
vorda_img_pkg_config(vorda-img "the shared library" "-L\${libdir} -limg" "${_img_runtime}")
vorda_img_pkg_config(vorda-img-static "the static library" "\${libdir}/libimg.a ${_img_runtime}" "")

# The license, the notices of the third-party components and the record of changes.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${VORDA_NOTICES_FILE}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

foreach(program vorda survey)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The static library is C++ inside: a C program linking it through the CMake package needs the
# C++ runtime and libm, as Libs.private says for pkg-config --static.
set_property(TARGET img APPEND PROPERTY INTERFACE_LINK_LIBRARIES $<INSTALL_INTERFACE:stdc++> $<INSTALL_INTERFACE:m>)

# Man pages made from the programs' own --help at build time, and the tool's bash completion.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(_man_pages "")
  if(TARGET survey)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/survey.1
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr
              --name "look into, convert, draw and make cave-survey files"
              --include ${PROJECT_SOURCE_DIR}/tools/man/survey.h2m
              --output ${CMAKE_CURRENT_BINARY_DIR}/survey.1 $<TARGET_FILE:survey>
      DEPENDS survey ${PROJECT_SOURCE_DIR}/tools/man/survey.h2m VERBATIM)
    list(APPEND _man_pages ${CMAKE_CURRENT_BINARY_DIR}/survey.1)
    # A page for each subcommand, survey-export(1) and so on, from "survey COMMAND --help" and
    # tools/man/survey-COMMAND.h2m (its name, examples and exit status).
    file(GLOB _subcommand_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/man/survey-*.h2m)
    foreach(_page ${_subcommand_pages})
      get_filename_component(_name ${_page} NAME_WE)
      string(REGEX REPLACE "^survey-" "" _command ${_name})
      add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${_name}.1
        COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string ${PROJECT_VERSION}
                --help-option "${_command} --help" --include ${_page}
                --output ${CMAKE_CURRENT_BINARY_DIR}/${_name}.1 $<TARGET_FILE:survey>
        DEPENDS survey ${_page} VERBATIM)
      list(APPEND _man_pages ${CMAKE_CURRENT_BINARY_DIR}/${_name}.1)
    endforeach()
  endif()
  if(TARGET vorda)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/vorda.1
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr
              --name "cave-survey viewer"
              --output ${CMAKE_CURRENT_BINARY_DIR}/vorda.1 $<TARGET_FILE:vorda>
      DEPENDS vorda VERBATIM)
    list(APPEND _man_pages ${CMAKE_CURRENT_BINARY_DIR}/vorda.1)
  endif()
  add_custom_target(man_pages ALL DEPENDS ${_man_pages})
  install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no man pages")
endif()
if(TARGET survey)
  install(FILES ${PROJECT_BINARY_DIR}/tools/survey.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME survey)
endif()
