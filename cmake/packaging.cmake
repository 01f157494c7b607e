# The deployable tree: `cmake --build <build> --target package` writes
# camdiag-pt-<version>-<processor>.tar.gz into the build directory. It holds usr/bin/camdiag,
# usr/bin/pt and the command links, stripped, with paths relative to the camera's root, and no
# directory entries (package-tarball.cmake).

# On the camera the programs need nothing but the C library (and SQLite, loaded by camdiag when
# it opens the database): the compiler's helpers (soft-float arithmetic, division) are linked
# in rather than taken from libgcc_s.so.1.
if(CMAKE_CROSSCOMPILING)
  foreach(_program camdiag pt)
    target_link_options(${_program} PRIVATE -static-libgcc)
  endforeach()
endif()

set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/package-tarball.cmake)
set(CPACK_PACKAGE_NAME camdiag-pt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(_cam_flavour ${CMAKE_SYSTEM_PROCESSOR})
if(CAM_MUSL)
  string(APPEND _cam_flavour -static)
endif()
set(CPACK_PACKAGE_FILE_NAME "camdiag-pt-${PROJECT_VERSION}-${_cam_flavour}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
