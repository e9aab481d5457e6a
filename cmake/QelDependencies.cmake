# Every native dependency but yaml-cpp and GoogleTest comes from the cmeel
# wheels installed into the Python environment, so the module, the tests and
# pinocchio's own Python bindings share one copy of each library.
find_package(Python 3.10 REQUIRED COMPONENTS Interpreter Development.Module)

if(NOT QEL_CMEEL_PREFIX)
  execute_process(
    COMMAND ${Python_EXECUTABLE} -m cmeel cmake
    OUTPUT_VARIABLE QEL_CMEEL_PREFIX
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _qel_cmeel_rc)
  if(NOT _qel_cmeel_rc EQUAL 0 OR NOT EXISTS "${QEL_CMEEL_PREFIX}")
    message(FATAL_ERROR "Cannot locate the cmeel prefix; install requirements.txt into ${Python_EXECUTABLE}'s environment first")
  endif()
endif()
set(QEL_CMEEL_PREFIX "${QEL_CMEEL_PREFIX}" CACHE PATH "Prefix of the cmeel wheels")
list(PREPEND CMAKE_PREFIX_PATH "${QEL_CMEEL_PREFIX}")

# pybind11's CMake files ship inside its wheel.
execute_process(
  COMMAND ${Python_EXECUTABLE} -m pybind11 --cmakedir
  OUTPUT_VARIABLE QEL_PYBIND11_DIR
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(QEL_PYBIND11_DIR)
  list(APPEND CMAKE_PREFIX_PATH "${QEL_PYBIND11_DIR}")
endif()
message(STATUS "cmeel prefix: ${QEL_CMEEL_PREFIX}")

find_package(Eigen3 REQUIRED CONFIG)
find_package(Boost REQUIRED CONFIG COMPONENTS filesystem serialization)
find_package(octomap REQUIRED CONFIG)
find_package(assimp REQUIRED CONFIG)
find_package(coal REQUIRED CONFIG)
find_package(pinocchio REQUIRED CONFIG)
find_package(yaml-cpp REQUIRED)
find_package(Threads REQUIRED)

# Link against the wheel libraries by absolute path and keep them reachable at
# run time from the build tree.
set(CMAKE_BUILD_RPATH "${QEL_CMEEL_PREFIX}/lib")
