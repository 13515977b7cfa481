# Runs the brivane program once, as a user would, and checks what it did.
#
#   cmake -DPROGRAM=<brivane> -DWORK_DIR=<dir> -DARGS=<a|b|c> [-DEMULATOR=<wine>]
#         [-DSTATUS=<exit status, default 0>] [-DSTDOUT=<regex>] [-DSTDERR=<regex>]
#         [-DSTDOUT_LINES=<n>] [-DSTDERR_LINES=<n>] [-DABSENT=<file>] -P run_cli.cmake
#
# Arguments are separated by '|' (CMake lists would not survive add_test); in the regexes the two
# characters \n stand for a line break. ABSENT names a file that must not exist afterwards (an
# output a failed command must not leave behind). The program runs in
# WORK_DIR, so tests name their files relatively, which also keeps Windows paths out of it under
# Wine. The exit status must be exactly STATUS: a crash or a signal never passes.
cmake_minimum_required(VERSION 3.20)
foreach(required PROGRAM WORK_DIR ARGS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_cli.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT DEFINED STATUS)
  set(STATUS 0)
endif()
string(REPLACE "|" ";" arguments "${ARGS}")

set(command ${PROGRAM} ${arguments})
if(EMULATOR)
  # Wine's own diagnostics would add lines to stderr.
  set(ENV{WINEDEBUG} "-all")
  set(command ${EMULATOR} ${command})
endif()
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${command}
                WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE status
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err
                TIMEOUT 60)
# Windows programs end their lines with CR LF.
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")

set(problems "")
if(NOT "${status}" STREQUAL "${STATUS}")
  string(APPEND problems "exit status '${status}', expected ${STATUS}\n")
endif()
foreach(stream out err)
  if(stream STREQUAL "out")
    set(regex "${STDOUT}")
    set(lines "${STDOUT_LINES}")
    set(label stdout)
  else()
    set(regex "${STDERR}")
    set(lines "${STDERR_LINES}")
    set(label stderr)
  endif()
  set(text "${${stream}}")
  string(REPLACE "\\n" "\n" regex "${regex}")
  if(NOT "${regex}" STREQUAL "" AND NOT text MATCHES "${regex}")
    string(APPEND problems "${label} does not match '${regex}'\n")
  endif()
  if(NOT "${lines}" STREQUAL "")
    # Whole lines only: every line, the last one included, ends with a newline.
    string(REGEX MATCHALL "\n" breaks "${text}")
    list(LENGTH breaks count)
    if(NOT count EQUAL lines OR NOT (text STREQUAL "" OR text MATCHES "\n$"))
      string(APPEND problems "${label} has ${count} line(s) (or an unfinished one), expected ${lines}\n")
    endif()
  endif()
endforeach()

if(DEFINED ABSENT AND EXISTS "${WORK_DIR}/${ABSENT}")
  string(APPEND problems "${ABSENT} exists; a failed command must not create it\n")
endif()

if(problems)
  string(REPLACE ";" " " shown "${command}")
  message(FATAL_ERROR "${shown}\n${problems}--- stdout ---\n${out}--- stderr ---\n${err}")
endif()
