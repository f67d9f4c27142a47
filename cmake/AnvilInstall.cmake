# anvil_install_library(<target> HEADERS <folder> DESCRIPTION <text>)
#   Installs a shared library of the project with the public header folder given, a CMake
#   package <target>Config.cmake (+ version file, same major version compatible) exporting
#   anvil::<target>, and <target>.pc for pkg-config; all of them relocatable.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

function(anvil_install_library target)
  cmake_parse_arguments(I "" "HEADERS;DESCRIPTION" "" ${ARGN})
  set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  install(TARGETS ${target} EXPORT ${target}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development COMPONENT Runtime
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${I_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
          FILES_MATCHING PATTERN "*.h")
  install(EXPORT ${target}Targets NAMESPACE anvil:: DESTINATION ${_cmake_dir} COMPONENT Development)

  set(ANVIL_PACKAGE_TARGET ${target})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
                                ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake INSTALL_DESTINATION ${_cmake_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
          DESTINATION ${_cmake_dir} COMPONENT Development)

  # The prefix is found from the file's own place, so the installed tree can be moved.
  file(RELATIVE_PATH ANVIL_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" ANVIL_PC_PREFIX_FROM_PCDIR "${ANVIL_PC_PREFIX_FROM_PCDIR}")
  set(ANVIL_PC_NAME ${target})
  set(ANVIL_PC_DESCRIPTION "${I_DESCRIPTION}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT Development)
endfunction()
