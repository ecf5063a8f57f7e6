# Runs one conformance case: the Windows runner under Wine and the Linux
# runner, each in a fresh working folder, and compares what they write to
# standard output (line ends aside) and their exit status.
#
# cmake -DWINE=<wine> -DRUNNER=<runner.exe> -DTWIN=<Linux runner> -DWORK=<folder>
#       -DSEQUENCE=<name> [-DARGS=<;-list for the Windows run>] [-DTWIN_ARGS=<;-list>]
#       [-DSTATUS=<expected exit status, default 0>] [-DEXPECT=<exact expected output>]
#       [-DREQUIRE=<regular expression the transcript must match>]
#       -P run_case.cmake
# Without WINE only the Linux runner runs (checked against STATUS and EXPECT,
# or against a second Linux run with ARGS when COMPARE_TWIN_ARGS is set).

if(NOT DEFINED STATUS)
  set(STATUS 0)
endif()

function(run_in folder out_var status_var)
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${folder}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(REPLACE "\r\n" "\n" out "${out}")
  file(WRITE ${folder}.stdout "${out}")
  file(WRITE ${folder}.stderr "${err}")
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${status_var} "${status}" PARENT_SCOPE)
endfunction()

# The first lines where two saved transcripts differ, for the failure message.
function(first_difference a b result)
  execute_process(COMMAND diff ${a} ${b} OUTPUT_VARIABLE d RESULT_VARIABLE ignored)
  string(SUBSTRING "${d}" 0 3000 d)
  set(${result} "${d}" PARENT_SCOPE)
endfunction()

function(check_status who status)
  if(NOT "${status}" STREQUAL "${STATUS}")
    message(FATAL_ERROR "${SEQUENCE}: the ${who} run ended with status ${status}, expected ${STATUS}; see ${WORK}/*.stdout, *.stderr")
  endif()
endfunction()

if(NOT EXISTS "${TWIN}")
  message(FATAL_ERROR "the Linux reference runner ${TWIN} is missing; build the target conformance_runner of the Linux build first (tools/windows-tests.sh does)")
endif()

if(COMPARE_TWIN_ARGS)
  set(WINE_RUN_DIR ${WORK}/linux-args)
else()
  set(WINE_RUN_DIR ${WORK}/windows)
endif()
run_in(${WORK}/linux linux_out linux_status ${TWIN} ${SEQUENCE} ${TWIN_ARGS})
check_status("Linux" "${linux_status}")
if(DEFINED EXPECT)
  string(REPLACE "\\n" "\n" EXPECT "${EXPECT}")
  if(NOT linux_out STREQUAL EXPECT)
    message(FATAL_ERROR "${SEQUENCE}: the Linux run wrote\n${linux_out}\nexpected\n${EXPECT}")
  endif()
endif()

if(DEFINED REQUIRE AND NOT linux_out MATCHES "${REQUIRE}")
  message(FATAL_ERROR "${SEQUENCE}: the Linux transcript ${WORK}/linux.stdout does not match ${REQUIRE}")
endif()

if(WINE)
  # Wine itself now and then fails to start a program when many start at
  # once ("Application could not be started"); only that is tried again.
  foreach(attempt RANGE 1 3)
    run_in(${WINE_RUN_DIR} other_out other_status ${WINE} ${RUNNER} ${SEQUENCE} ${ARGS})
    file(READ ${WINE_RUN_DIR}.stderr wine_err)
    if(NOT "${other_out}${wine_err}" MATCHES "Application could not be started")
      break()
    endif()
    message(STATUS "${SEQUENCE}: Wine could not start the runner (attempt ${attempt})")
  endforeach()
  set(other "Windows")
elseif(COMPARE_TWIN_ARGS)
  run_in(${WINE_RUN_DIR} other_out other_status ${TWIN} ${SEQUENCE} ${ARGS})
  set(other "second Linux")
else()
  return()
endif()
check_status("${other}" "${other_status}")
if(NOT other_out STREQUAL linux_out)
  first_difference(${WORK}/linux.stdout ${WINE_RUN_DIR}.stdout where)
  message(FATAL_ERROR "${SEQUENCE}: the ${other} transcript differs from the Linux one (diff linux other):\n${where}\n(full transcripts in ${WORK})")
endif()
string(LENGTH "${linux_out}" size)
message(STATUS "${SEQUENCE}: ${other} and Linux transcripts identical (${size} bytes), status ${linux_status}")
