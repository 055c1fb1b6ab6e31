# Registering tests that run inside the test sandbox with its services (tests/support/services).
#
#   include(${PROJECT_SOURCE_DIR}/tests/support/VelkoTest.cmake)
#
#   velko_add_service_test(NAME <name> LABELS <label>... [SERVICES x11 keyring panel]
#                          [PAGES <dir>...] [ENVIRONMENT VAR=value...] [TIMEOUT <seconds>]
#                          [WORKING_DIRECTORY <dir>] COMMAND <cmd> <args>...)
#     One CTest test running `services --<service>... [--pages <dir>]... -- <cmd> <args>...`,
#     with VELKO_TEST_CA and VELKO_TEST_KEY set from the CMake variables of the same names.
#
#   velko_add_service_gtest(<target> LABELS <label>... [SERVICES ...] [PAGES ...]
#                           [ENVIRONMENT ...] [TIMEOUT <seconds>] [NAME <name>] [ARGS <arg>...])
#     The whole GoogleTest binary <target> as one CTest test (its tests share one sandbox).
#
# Including this file also makes the target velko_test_support (the C++ test panel client)
# available, whichever test directory comes first.
include_guard(GLOBAL)

# Cache entries, so that every directory sees them although this file is read only once.
set(VELKO_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "tests/support")
set(VELKO_SERVICES ${CMAKE_CURRENT_LIST_DIR}/services CACHE INTERNAL "the services runner")
set(VELKO_SANDBOX ${CMAKE_CURRENT_LIST_DIR}/sandbox CACHE INTERNAL "the sandbox runner")

if(NOT TARGET velko_test_support)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/tests-support)
endif()

function(velko_add_service_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;TIMEOUT;WORKING_DIRECTORY"
    "LABELS;SERVICES;PAGES;ENVIRONMENT;COMMAND")
  if(NOT ARG_NAME OR NOT ARG_COMMAND OR NOT ARG_LABELS)
    message(FATAL_ERROR "velko_add_service_test needs NAME, LABELS and COMMAND")
  endif()
  set(flags)
  foreach(service IN LISTS ARG_SERVICES)
    if(NOT service MATCHES "^(x11|keyring|panel)$")
      message(FATAL_ERROR "velko_add_service_test: unknown service '${service}'")
    endif()
    list(APPEND flags --${service})
  endforeach()
  foreach(dir IN LISTS ARG_PAGES)
    list(APPEND flags --pages ${dir})
  endforeach()
  set(workdir)
  if(ARG_WORKING_DIRECTORY)
    set(workdir WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${VELKO_SERVICES} ${flags} -- ${ARG_COMMAND} ${workdir})
  set(env "VELKO_TEST_CA=${VELKO_TEST_CA}" "VELKO_TEST_KEY=${VELKO_TEST_KEY}" ${ARG_ENVIRONMENT})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${env}"
    TIMEOUT ${ARG_TIMEOUT})
endfunction()

function(velko_add_service_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "NAME;TIMEOUT"
    "LABELS;SERVICES;PAGES;ENVIRONMENT;ARGS")
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  set(pass)
  foreach(key IN ITEMS SERVICES PAGES ENVIRONMENT)
    if(ARG_${key})
      list(APPEND pass ${key} ${ARG_${key}})
    endif()
  endforeach()
  if(ARG_TIMEOUT)
    list(APPEND pass TIMEOUT ${ARG_TIMEOUT})
  endif()
  velko_add_service_test(NAME ${ARG_NAME} LABELS ${ARG_LABELS} ${pass}
    COMMAND $<TARGET_FILE:${target}> --gtest_color=no ${ARG_ARGS})
endfunction()
