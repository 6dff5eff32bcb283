# Runs a program and fails unless its exit status, standard output and
# standard error are exactly the expected ones. A program that crashes has
# no exit status and fails too.
#
#   cmake -DPROGRAM=PATH [-DARGUMENT=ARG] -DSTATUS=N -DEXPECTED_OUT=FILE
#         -DEXPECTED_ERR=FILE -P expect_output.cmake
#
# EXPECTED_OUT and EXPECTED_ERR hold the expected bytes of the two streams.
cmake_minimum_required(VERSION 3.25)

foreach(required PROGRAM STATUS EXPECTED_OUT EXPECTED_ERR)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "expect_output.cmake: -D${required}=... is missing")
    endif()
endforeach()

set(arguments)
if(DEFINED ARGUMENT)
    list(APPEND arguments "${ARGUMENT}")
endif()
execute_process(COMMAND "${PROGRAM}" ${arguments} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
file(READ "${EXPECTED_OUT}" expected_out)
file(READ "${EXPECTED_ERR}" expected_err)

set(failures "")
if(NOT "${status}" STREQUAL "${STATUS}")
    string(APPEND failures "exit status: \"${status}\", expected ${STATUS}\n")
endif()
if(NOT "${out}" STREQUAL "${expected_out}")
    string(APPEND failures "standard output:\n[${out}]\nexpected:\n[${expected_out}]\n")
endif()
if(NOT "${err}" STREQUAL "${expected_err}")
    string(APPEND failures "standard error:\n[${err}]\nexpected:\n[${expected_err}]\n")
endif()
if(failures)
    message(FATAL_ERROR "${PROGRAM} ${arguments}:\n${failures}")
endif()
