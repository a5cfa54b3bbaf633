# The package files that `cmake --install` puts beside the libraries and
# headers: KorvaneConfig.cmake with its version file and the exported targets
# (find_package(Korvane)), and the pkg-config files. Both are relocatable:
# they find the prefix from where they lie, so that a tree installed with
# `cmake --install --prefix DIR` works wherever DIR is.
include(CMakePackageConfigHelpers)

set(KORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)

install(EXPORT KorvaneTargets
  NAMESPACE Korvane::
  FILE KorvaneTargets.cmake
  DESTINATION ${KORVANE_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KorvaneConfig.cmake
  INSTALL_DESTINATION ${KORVANE_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KorvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KorvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KorvaneConfigVersion.cmake
  DESTINATION ${KORVANE_CMAKE_DIR})

# pkg-config: the prefix relative to the .pc file's own folder.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KORVANE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  set(KORVANE_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  file(RELATIVE_PATH KORVANE_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" KORVANE_PC_UP "${KORVANE_PC_UP}")
  set(KORVANE_PC_PREFIX "\${pcfiledir}/${KORVANE_PC_UP}")
  set(KORVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(KORVANE_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KORVANE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KORVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
foreach(pc korvane korvane-binding)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${KORVANE_PC_DIR})
endforeach()
