# Asks sox (soxi), as an independent reader, what a WAV file holds.
#   cmake -DSOXI=<soxi> -DFILE=<wav> -DRATE=<hz> -DCHANNELS=<n> -DSAMPLES=<frames>
#         -DBITS=<n> -DENCODING=<soxi -e text> -P check_wav_sox.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT SOXI OR NOT EXISTS "${SOXI}")
  message(FATAL_ERROR "soxi (package sox) is required for this test and was not found")
endif()
set(problems "")
foreach(check t:wav r:${RATE} c:${CHANNELS} s:${SAMPLES} b:${BITS} e:${ENCODING})
  string(REGEX REPLACE "^([a-z]):(.*)$" "\\1" flag "${check}")
  string(REGEX REPLACE "^([a-z]):(.*)$" "\\2" expected "${check}")
  execute_process(COMMAND ${SOXI} -${flag} ${FILE} RESULT_VARIABLE rc OUTPUT_VARIABLE value
                  ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT value STREQUAL expected)
    string(APPEND problems "soxi -${flag}: '${value}' (exit ${rc}), expected '${expected}' ${err}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${FILE}:\n${problems}")
endif()
