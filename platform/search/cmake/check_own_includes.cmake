# cmake -DROOT=<platform/search> -DSTAMP=<file> -P check_own_includes.cmake
# Fails when a file of the search library includes a quoted header that is
# neither its own ("search/...") nor a private one beside it in src/.
file(GLOB_RECURSE files ${ROOT}/include/*.h ${ROOT}/src/*.h ${ROOT}/src/*.cpp)
foreach(file ${files})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(NOT header MATCHES "^search/" AND header MATCHES "/")
      message(FATAL_ERROR "${file} includes \"${header}\": qel_search may include only "
                          "its own headers")
    endif()
  endforeach()
endforeach()
file(TOUCH ${STAMP})
