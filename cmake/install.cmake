# vorn's install rules, and the same package in the build tree (vorn_DIR=<build>).
foreach(program vorn-bench vorn-target vorn-matrix)
  if(TARGET ${program})
    install(TARGETS ${program})
  endif()
endforeach()

set(vorn_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vorn)
# The include directories are exported outside the file set too, for consumers' CMake before
# 3.23; include/vorn serves the include form of 0.1.
install(TARGETS vorn EXPORT vorn_targets FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR}/vorn)
install(EXPORT vorn_targets NAMESPACE vorn:: FILE vornTargets.cmake DESTINATION ${vorn_cmake_dir})
export(EXPORT vorn_targets NAMESPACE vorn:: FILE ${PROJECT_BINARY_DIR}/vornTargets.cmake)
configure_package_config_file(cmake/vornConfig.cmake.in vornConfig.cmake INSTALL_DESTINATION ${vorn_cmake_dir})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(vornConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vornConfig.cmake ${PROJECT_BINARY_DIR}/vornConfigVersion.cmake
        DESTINATION ${vorn_cmake_dir})

# pkg-config finds the prefix from where vorn.pc lies, so the install can move.
file(RELATIVE_PATH vorn_pc_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" vorn_pc_prefix ${vorn_pc_prefix})
set(vorn_pc_link_flags)
if(vorn_sanitizers)
  list(JOIN vorn_sanitizers " " vorn_sanitizer_flags)
  set(vorn_pc_link_flags " ${vorn_sanitizer_flags}")
endif()
configure_file(cmake/vorn.pc.in vorn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
