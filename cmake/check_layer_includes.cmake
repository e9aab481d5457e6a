# cmake -DDIR=<src/layer> -DLAYER=<name> -DALLOWED=<a,b,..> -DLAYERS=<a,b,..>
#       -DSTAMP=<file> -P check_layer_includes.cmake
# Fails when a file of the layer includes a header of another src/ layer that
# is not below it.
string(REPLACE "," ";" allowed "${ALLOWED}")
string(REPLACE "," ";" layers "${LAYERS}")
file(GLOB_RECURSE files ${DIR}/*.h ${DIR}/*.cpp ${DIR}/*.in)
set(failed "")
foreach(file ${files})
  file(RELATIVE_PATH rel ${DIR}/.. ${file})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
    string(REGEX REPLACE "/.*$" "" top "${header}")
    if(header MATCHES "/" AND top IN_LIST layers AND NOT top IN_LIST allowed)
      string(APPEND failed "\n  ${rel} includes \"${header}\"")
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "${LAYER} may include only ${ALLOWED}:${failed}")
endif()
file(TOUCH ${STAMP})
