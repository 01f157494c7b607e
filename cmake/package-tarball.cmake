# CPack's External generator runs this on the staged tree: the tarball holds the files and links
# that are installed and no directory entries, so unpacking it on the camera's root leaves the
# modes, owners and times of the camera's own /usr and /usr/bin alone.
file(GLOB_RECURSE _entries LIST_DIRECTORIES false RELATIVE ${CPACK_TEMPORARY_DIRECTORY}
     ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT _entries)
list(JOIN _entries "\n" _list)
set(_list_file ${CPACK_TOPLEVEL_DIRECTORY}/tarball-entries.txt)
file(WRITE ${_list_file} "${_list}\n")
set(_tarball ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.tar.gz)
execute_process(
  COMMAND tar --create --gzip --file ${_tarball} --directory ${CPACK_TEMPORARY_DIRECTORY}
          --no-recursion --owner=0 --group=0 --numeric-owner --files-from ${_list_file}
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "tar failed for ${_tarball}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${_tarball})
