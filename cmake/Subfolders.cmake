# orvanta_add_subfolders([WINDOWS <folder>]): adds every folder below the calling
# one that has a CMakeLists.txt of its own, in name order; a Windows build adds
# only <folder>.
macro(orvanta_add_subfolders)
  cmake_parse_arguments(_orvanta "" "WINDOWS" "" ${ARGN})
  if(WIN32)
    add_subdirectory(${_orvanta_WINDOWS})
  else()
    file(GLOB _orvanta_lists RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
    list(SORT _orvanta_lists)
    foreach(_orvanta_list IN LISTS _orvanta_lists)
      get_filename_component(_orvanta_folder "${_orvanta_list}" DIRECTORY)
      add_subdirectory("${_orvanta_folder}")
    endforeach()
  endif()
endmacro()
