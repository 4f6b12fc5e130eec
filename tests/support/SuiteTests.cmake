# Run by CTest when it reads the test list: registers one test per GoogleTest suite of a test binary,
# each running the binary once with a filter for its suite. A test process pays for the sanitizers'
# start and exit and for what a suite sets up once (the toolkit application, fonts, GPU programs); one
# process per suite instead of one per test keeps that cost off the test run.
#
# Set by the file that includes this one (see zc_suite_tests):
#   ZC_BINARY      the test binary
#   ZC_LIST_FILE   where the binary's suites are kept between runs (listed again when the binary changes)
#   ZC_PREFIX      put before each suite's name
#   ZC_EXCLUDE     GoogleTest filter patterns of tests this registration leaves out
#   ZC_EXTRA_ARGS  arguments for every run of the binary
#   ZC_PROPERTIES  the tests' properties (no value may hold a ';')
#   ZC_TIMEOUTS    the file of the suites' own time limits (suite-timeouts.txt), each of which replaces the
#                  TIMEOUT of ZC_PROPERTIES for its suite

if(NOT EXISTS "${ZC_BINARY}")
    get_filename_component(name "${ZC_BINARY}" NAME)
    add_test("${ZC_PREFIX}${name}_NOT_BUILT" "${ZC_BINARY}")
    return()
endif()

set(exclude_filter "")
if(ZC_EXCLUDE)
    list(JOIN ZC_EXCLUDE ":" patterns)
    set(exclude_filter "-${patterns}")
endif()

if(NOT EXISTS "${ZC_LIST_FILE}" OR "${ZC_BINARY}" IS_NEWER_THAN "${ZC_LIST_FILE}")
    set(list_args --gtest_list_tests)
    if(exclude_filter)
        list(APPEND list_args "--gtest_filter=*${exclude_filter}")
    endif()
    execute_process(COMMAND "${ZC_BINARY}" ${list_args} ${ZC_EXTRA_ARGS}
        OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Listing the tests of ${ZC_BINARY} failed (${result}):\n${listing}\n${errors}")
    endif()
    # Suite lines start at the first column and end with a dot (a typed suite adds a comment); the tests
    # under them are indented.
    string(REPLACE ";" "" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(suites "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
            list(APPEND suites "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    file(WRITE "${ZC_LIST_FILE}" "set(suites [==[${suites}]==])\n")
endif()
include("${ZC_LIST_FILE}")

# "Suite seconds" lines; '#' starts a comment.
if(ZC_TIMEOUTS)
    file(STRINGS "${ZC_TIMEOUTS}" lines REGEX "^[A-Za-z_]")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*) +([0-9]+)")
            set("limit_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
        endif()
    endforeach()
endif()

foreach(suite IN LISTS suites)
    set(test "${ZC_PREFIX}${suite}")
    add_test("${test}" "${ZC_BINARY}" "--gtest_filter=${suite}.*${exclude_filter}" ${ZC_EXTRA_ARGS})
    set_tests_properties("${test}" PROPERTIES ${ZC_PROPERTIES})
    if(DEFINED "limit_${suite}")
        set_tests_properties("${test}" PROPERTIES TIMEOUT "${limit_${suite}}")
    endif()
endforeach()
