# The camera: little-endian ARMv5TE (ARM926EJ-S), soft-float EABI, glibc -- Debian's armel ABI.
# Compiler: package g++-arm-linux-gnueabi (configured --with-arch=armv5te --with-float=soft, ARM
# state by default), so no -march/-mfloat-abi flags are needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

# Debian's multiarch directory name: find_package()/find_library() look in lib/arm-linux-gnueabi
# under every prefix. The sysroot is not made the find root: that would hide .deps/armel.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# SQLite and GoogleTest for armel live in the project, fetched by tools/armel-deps (which
# returns at once when they are there). The same folder is the emulator's guest root.
get_filename_component(CAM_ARMEL_ROOT "${CMAKE_CURRENT_LIST_DIR}/../.deps/armel" ABSOLUTE)
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../tools/armel-deps" RESULT_VARIABLE _cam_rc)
if(NOT _cam_rc EQUAL 0)
  message(FATAL_ERROR "tools/armel-deps failed (${_cam_rc})")
endif()
list(APPEND CMAKE_PREFIX_PATH "${CAM_ARMEL_ROOT}/usr")

# Target programs (ctest, gtest discovery, the system tests' runs) go through user-mode QEMU
# with the camera's core: its default CPU would silently accept ARMv7 code.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(CAM_QEMU_ARM qemu-arm REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CAM_QEMU_ARM};-cpu;arm926;-L;${CAM_ARMEL_ROOT}"
      CACHE STRING "runs target programs on the build machine")
endif()
