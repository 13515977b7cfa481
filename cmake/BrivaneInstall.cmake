# Installs the library, the header, a CMake package (find_package(brivane), brivane::brivane) and
# brivane.pc.
include(CMakePackageConfigHelpers)

install(TARGETS brivane EXPORT brivaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/brivane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(BRIVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/brivane)
install(EXPORT brivaneTargets NAMESPACE brivane:: DESTINATION ${BRIVANE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/brivaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/brivaneConfig.cmake INSTALL_DESTINATION ${BRIVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/brivaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/brivaneConfig.cmake ${PROJECT_BINARY_DIR}/brivaneConfigVersion.cmake
  DESTINATION ${BRIVANE_CMAKE_DIR})

# The private libraries of the .pc file come from the library's own link list.
set(BRIVANE_PC_LIBS_PRIVATE "")
if(CMAKE_THREAD_LIBS_INIT)
  string(APPEND BRIVANE_PC_LIBS_PRIVATE " ${CMAKE_THREAD_LIBS_INIT}")
endif()
foreach(lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND BRIVANE_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
string(STRIP "${BRIVANE_PC_LIBS_PRIVATE}" BRIVANE_PC_LIBS_PRIVATE)
# Relocatable: the prefix is found from the .pc file's own place, so a staged install works too.
file(RELATIVE_PATH BRIVANE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" BRIVANE_PC_TO_PREFIX "${BRIVANE_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/brivane.pc.in ${PROJECT_BINARY_DIR}/brivane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/brivane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
