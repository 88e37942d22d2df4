# Writes what the build record says of the source into STATE, and touches
# STATE only when that changed (so a link that depends on it runs again then
# and only then):
#   cmake -DSOURCE=<source tree> -DSTATE=<file> [-DNAMED=<settings text>] -P SourceState.cmake
# The lines: the commit (HEAD), whether tracked files have changes, the
# remote "origin" (the record's repository when no setting names one), and
# NAMED, the record's settings as the build passes them. Outside a git
# checkout, or without git, the commit line says so.
cmake_minimum_required(VERSION 3.25)
find_program(git_program git)
set(state "")
if(git_program)
  foreach(query "rev-parse;--verify;HEAD^{commit}" "status;--porcelain;--untracked-files=no"
                "remote;get-url;origin")
    execute_process(COMMAND ${git_program} -c safe.directory=* -C ${SOURCE} ${query}
                    RESULT_VARIABLE status OUTPUT_VARIABLE answer ERROR_QUIET)
    string(APPEND state "${status}: ${answer}\n")
  endforeach()
else()
  set(state "no git\n")
endif()
string(APPEND state "${NAMED}\n")
if(EXISTS ${STATE})
  file(READ ${STATE} before)
  if(before STREQUAL state)
    return()
  endif()
endif()
file(WRITE ${STATE} "${state}")
