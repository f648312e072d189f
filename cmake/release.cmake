# What every program says of the release: the version (the project's, set once in the top
# CMakeLists.txt), the license and the third-party components, as the header release.h of the
# interface target release_info.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE VORDA_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/release.h.in ${PROJECT_BINARY_DIR}/release/release.h @ONLY)
add_library(release_info INTERFACE)
target_include_directories(release_info INTERFACE ${PROJECT_BINARY_DIR}/release)
