# Building the shipped programs against musl while the tests stay with the cross toolchain's
# glibc: each deliverable library gets a twin object library compiled for musl, and the program
# is linked from the twins by hand, static, with musl's start files.
# For the scripts that read the cache (bench/size/report).
set(CAM_MUSL ON CACHE INTERNAL "camdiag and pt are static against musl")
set(_m ${CAM_MUSL_DEPS}/musl/usr)
set(_mlib ${_m}/lib/arm-linux-musleabi)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE _gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(_f crtbeginT.o crtend.o libgcc.a libgcc_eh.a)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${_f}
                  OUTPUT_VARIABLE _gcc_${_f} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
set(_cxx /usr/arm-linux-gnueabi/include/c++/12)
foreach(_f ${_mlib}/libc.a ${_gcc_include} ${_cxx}/arm-linux-gnueabi ${_gcc_crtbeginT.o})
  if(NOT EXISTS ${_f})
    message(FATAL_ERROR "musl build: ${_f} is missing")
  endif()
endforeach()

add_library(cam_musl INTERFACE)
# The programs are linked static at fixed addresses: code made position-independent (the
# compiler's default) would only reach its constants through a table in the written data.
# Nothing makes data read-only after start-up in such a program (no loader), so the link
# leaves no page-aligned gap for that either (-z norelro): the data every run writes stays
# on few pages.
# Only these headers: GCC's C++ and its own, musl's, and the kernel's linux/, asm/, asm-generic/.
# libstdc++'s configuration tests __GLIBC_PREREQ, which musl does not define.
set(_cxx_dirs ${_cxx} ${_cxx}/arm-linux-gnueabi ${_cxx}/backward)
set(_c_dirs ${_gcc_include} ${_m}/include/arm-linux-musleabi ${CAM_MUSL_DEPS}/kernel)
list(TRANSFORM _cxx_dirs PREPEND "SHELL:-isystem ")
list(TRANSFORM _c_dirs PREPEND "SHELL:-isystem ")
target_compile_options(cam_musl INTERFACE -nostdinc
  $<$<COMPILE_LANGUAGE:CXX>:${_cxx_dirs}> ${_c_dirs}
  "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/musl-glibc-prereq.h"
  -ffunction-sections -fdata-sections -fno-pie)
target_link_options(cam_musl INTERFACE
  -static -nostartfiles -nodefaultlibs -Wl,--gc-sections -Wl,-z,norelro
  ${_mlib}/crt1.o ${_mlib}/crti.o ${_gcc_crtbeginT.o})
# A program's CAM_MUSL_LATE objects stand after the C library, inside its group: their code
# and data come after the C library's in the file, apart from what every run touches, and the
# C library's parts that only they need come after them.
target_link_libraries(cam_musl INTERFACE
  -Wl,--start-group ${_mlib}/libc.a ${_gcc_libgcc.a} ${_gcc_libgcc_eh.a}
  "$<TARGET_PROPERTY:CAM_MUSL_LATE>" -Wl,--end-group
  ${_gcc_crtend.o} ${_mlib}/crtn.o)

# SQLite, compiled for musl by tools/musl-deps.
set(CAM_MUSL_SQLITE_OBJECT ${CAM_MUSL_DEPS}/sqlite/sqlite3.o)
set(CAM_MUSL_SQLITE_INCLUDE ${CAM_MUSL_DEPS}/sqlite)

# <lib>_musl: an object library of lib's sources with its include directories, options and
# definitions (and those its project libraries pass on), compiled against musl.
function(cam_musl_twin lib)
  if(TARGET ${lib}_musl)
    return()
  endif()
  get_target_property(_dir ${lib} SOURCE_DIR)
  get_target_property(_sources ${lib} SOURCES)
  set(_files "")
  set(_objects $<TARGET_OBJECTS:${lib}_musl>)
  foreach(_s IN LISTS _sources)
    if(_s MATCHES "^\\$<TARGET_OBJECTS:(.+)>$")
      cam_musl_twin(${CMAKE_MATCH_1})
      get_target_property(_nested ${CMAKE_MATCH_1}_musl CAM_MUSL_OBJECTS)
      list(APPEND _objects ${_nested})
    elseif(IS_ABSOLUTE ${_s})
      list(APPEND _files ${_s})
    else()
      list(APPEND _files ${_dir}/${_s})
    endif()
  endforeach()
  add_library(${lib}_musl OBJECT ${_files})
  # The objects a program needs for lib: its own and those of object libraries it takes in.
  set_property(TARGET ${lib}_musl PROPERTY CAM_MUSL_OBJECTS "${_objects}")
  foreach(_p INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_DEFINITIONS)
    get_target_property(_v ${lib} ${_p})
    if(_v)
      set_property(TARGET ${lib}_musl PROPERTY ${_p} "${_v}")
    endif()
  endforeach()
  get_target_property(_deps ${lib} LINK_LIBRARIES)
  foreach(_d IN LISTS _deps)
    if(TARGET ${_d})
      get_target_property(_inc ${_d} INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(_imported ${_d} IMPORTED)
      if(_inc AND NOT _imported)
        target_include_directories(${lib}_musl PRIVATE ${_inc})
      endif()
    endif()
  endforeach()
  target_include_directories(${lib}_musl PRIVATE ${CAM_MUSL_SQLITE_INCLUDE})
  target_link_libraries(${lib}_musl PRIVATE cam_deliverable cam_musl)
endfunction()

# Makes `program` (an executable with its own sources) a static musl program made of the twins
# of LIBRARIES, OBJECTS, and LATE objects linked after the C library (code that few runs use).
# With LATE, STARTUP names a linker-script fragment of the sections that the program's common
# run uses, placed right after the headers, and STARTUP_PAGES how many pages they may fill.
function(cam_musl_program program)
  cmake_parse_arguments(P "" "STARTUP;STARTUP_PAGES" "LIBRARIES;OBJECTS;LATE" ${ARGN})
  foreach(_l IN LISTS P_LIBRARIES)
    cam_musl_twin(${_l})
    get_target_property(_objects ${_l}_musl CAM_MUSL_OBJECTS)
    target_sources(${program} PRIVATE ${_objects})
    get_target_property(_inc ${_l} INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(${program} PRIVATE ${_inc})
  endforeach()
  target_sources(${program} PRIVATE ${P_OBJECTS})
  set_property(TARGET ${program} PROPERTY CAM_MUSL_LATE "${P_LATE}")
  if(P_LATE)
    set(CAM_LATE_PATTERNS "")
    foreach(_o IN LISTS P_LATE)
      get_filename_component(_n ${_o} NAME)
      string(APPEND CAM_LATE_PATTERNS " *${_n}")
    endforeach()
    set(CAM_STARTUP_SECTIONS "")
    if(P_STARTUP)
      # The code mapping starts STARTUP_PAGES pages below a 2 MiB boundary. The kernel's
      # fault-around maps 16 pages from the first fault's 64 KiB-aligned address (or the
      # mapping's start), but never past the end of a page table, which covers 2 MiB: the
      # first fault then maps the headers and the start-up set only.
      math(EXPR _base "0x200000 - ${P_STARTUP_PAGES} * 4096" OUTPUT_FORMAT HEXADECIMAL)
      target_link_options(${program} PRIVATE -Wl,-Ttext-segment=${_base})
      set(CAM_STARTUP_SECTIONS "INCLUDE ${P_STARTUP}
  ASSERT(. <= 0x200000, \"${program}: the start-up set outgrew STARTUP_PAGES\")")
      set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${P_STARTUP})
    endif()
    set(_script ${CMAKE_CURRENT_BINARY_DIR}/${program}-late.ld)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/musl-late.ld.in ${_script} @ONLY)
    target_link_options(${program} PRIVATE -Wl,-T,${_script})
    set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${_script} "${P_LATE}")
  endif()
  target_link_libraries(${program} PRIVATE cam_deliverable cam_musl)
endfunction()
