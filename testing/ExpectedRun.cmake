# The expected results of one run live as data in expected-run.txt, which the end-to-end test
# reads too; C++ gets them as the header testing/uExpectedRun.h, generated from that file, from
# the header-only library zam_expected_run: the tests, through zam_testing, and the bench,
# which runs the same table. Included by testing/ and bench/, whichever comes first.
if(TARGET zam_expected_run)
    return()
endif()
set(expected_run ${CMAKE_CURRENT_LIST_DIR}/expected-run.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${expected_run})
file(STRINGS ${expected_run} expected_rows REGEX "^[^#]")
set(ZAM_EXPECTED_RUN_ROWS "")
foreach(row IN LISTS expected_rows)
    if(NOT row MATCHES "^([0-9]+) ([0-9]+)$")
        message(FATAL_ERROR "${expected_run}: '${row}' is not a line 'number sum'")
    endif()
    string(APPEND ZAM_EXPECTED_RUN_ROWS "    {${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}},\n")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/uExpectedRun.h.in
               ${PROJECT_BINARY_DIR}/testing/include/testing/uExpectedRun.h @ONLY)
add_library(zam_expected_run INTERFACE)
target_include_directories(zam_expected_run INTERFACE ${PROJECT_BINARY_DIR}/testing/include)
