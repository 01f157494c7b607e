# The camera build that needs no C library on the board: camdiag and pt statically linked
# against musl (Debian's musl-dev for armel), with SQLite compiled into camdiag. The compiler,
# the emulator and everything the tests link are those of the glibc camera build: only the two
# shipped programs are built against musl (cmake/musl.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-armel.cmake)

# musl, the kernel headers and SQLite's object, fetched and built once by tools/musl-deps.
get_filename_component(CAM_MUSL_DEPS "${CMAKE_CURRENT_LIST_DIR}/../.deps/musl" ABSOLUTE)
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../tools/musl-deps" RESULT_VARIABLE _cam_rc)
if(NOT _cam_rc EQUAL 0)
  message(FATAL_ERROR "tools/musl-deps failed (${_cam_rc})")
endif()
set(CAM_MUSL ON)
