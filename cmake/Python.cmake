# The Python 3 interpreter for build steps and tests: LAUNCHER_PYTHON, as
# scripts/python.sh chooses it for every script of the project (asked once, at
# the first configure; -DLAUNCHER_PYTHON=... or the environment variable of
# the same name overrides). Included by the top-level CMakeLists.txt before
# any folder, so that every CMake file runs Python as
#
#   COMMAND ${LAUNCHER_PYTHON} script.py ...
include_guard(GLOBAL)

if(NOT LAUNCHER_PYTHON)
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/python.sh
                  OUTPUT_VARIABLE _launcher_python OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _launcher_python_result)
  if(NOT _launcher_python_result EQUAL 0 OR NOT _launcher_python)
    message(FATAL_ERROR "no Python 3 interpreter found (scripts/python.sh): install python3")
  endif()
  set(LAUNCHER_PYTHON ${_launcher_python} CACHE FILEPATH "Python 3 for build scripts and tests")
endif()
