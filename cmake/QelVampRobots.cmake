# qel_vamp_robot_units(<template> <prefix> <out_units>): configures <template>
# once per robot module of vamp/robots/robot_list.def into
# <binary dir>/<prefix>_<stem>.cpp, with @ROBOT@ the file stem and @STRUCT@
# the module's struct (and any variable set by the caller), and returns the
# units made.
set(QEL_VAMP_ROBOT_LIST ${PROJECT_SOURCE_DIR}/platform/vamp/include/vamp/robots/robot_list.def)

function(qel_vamp_robot_units template prefix out_units)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QEL_VAMP_ROBOT_LIST})
  file(STRINGS ${QEL_VAMP_ROBOT_LIST} lines REGEX "^VAMP_ROBOT\\(")
  if(NOT lines)
    message(FATAL_ERROR "${QEL_VAMP_ROBOT_LIST} lists no robot; write it with scripts/generate_vamp_robots.py --list-only")
  endif()
  set(units "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^VAMP_ROBOT\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+), *\"[^\"]+\"\\)$")
      message(FATAL_ERROR "${QEL_VAMP_ROBOT_LIST}: cannot read the line '${line}'")
    endif()
    set(ROBOT ${CMAKE_MATCH_1})
    set(STRUCT ${CMAKE_MATCH_2})
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_${ROBOT}.cpp)
    configure_file(${template} ${unit} @ONLY)
    list(APPEND units ${unit})
  endforeach()
  set(${out_units} ${units} PARENT_SCOPE)
endfunction()
