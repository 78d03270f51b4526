# Run at every build (cmake -P): writes OUTPUT with `git describe --always --dirty` of SOURCE_DIR,
# or "" where SOURCE_DIR is not the top of a git tree (an unpacked archive, or a subproject of
# another repository), and leaves OUTPUT alone when the text is unchanged, so that only a new
# commit or a change to the tree rebuilds what includes it.
set(commit "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE top RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE commit RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT status EQUAL 0)
      set(commit "")
    endif()
  endif()
endif()
set(text "#pragma once\n// Generated at every build by cmake/source_commit.cmake: the commit built, \"\" outside a git tree.\n\ninline constexpr char kSourceCommit[] = \"${commit}\";\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
