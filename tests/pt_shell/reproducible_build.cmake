# Builds pt twice from scratch in the same directory with SOURCE_DATE_EPOCH set, more than a
# second apart, and checks that the two programs are byte for byte the same and carry the stamp
# of that epoch. Arguments: -DSOURCE_DIR -DWORK_DIR -DCXX -DCC, and for a cross build
# -DTOOLCHAIN (its toolchain file) and -DEMULATOR (the words of its emulator, "|" between them)
set(ENV{SOURCE_DATE_EPOCH} 1402665498) # 2014-06-13 13:18:18 UTC
set(_build ${WORK_DIR}/build)
set(_toolchain "")
if(TOOLCHAIN)
  set(_toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
string(REPLACE "|" ";" _emulator "${EMULATOR}")
foreach(_round 1 2)
  file(REMOVE_RECURSE ${_build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${_build} -G Ninja
            -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF
            -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} ${_toolchain}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _log ERROR_VARIABLE _log)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "configure failed:\n${_log}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${_build} --target pt
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _log ERROR_VARIABLE _log)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "build failed:\n${_log}")
  endif()
  file(COPY_FILE ${_build}/pt/shell/pt ${WORK_DIR}/pt.${_round})
  if(_round EQUAL 1)
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.5)
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/pt.1 ${WORK_DIR}/pt.2
                RESULT_VARIABLE _differ)
if(NOT _differ EQUAL 0)
  message(FATAL_ERROR "two builds with SOURCE_DATE_EPOCH differ: ${WORK_DIR}/pt.1 pt.2")
endif()
# Standard input at its end: pt prints banner, stamp and menu, then ends.
execute_process(COMMAND ${_emulator} ${WORK_DIR}/pt.1 INPUT_FILE /dev/null OUTPUT_VARIABLE _out
                RESULT_VARIABLE _rc TIMEOUT 20)
string(FIND "${_out}" "BUILD: Jun 13 2014-13:18:18\n" _at)
if(_at LESS 0)
  message(FATAL_ERROR "stamp of the epoch not printed (status ${_rc}):\n${_out}")
endif()
file(REMOVE_RECURSE ${_build})
message(STATUS "identical builds, stamp Jun 13 2014-13:18:18")
