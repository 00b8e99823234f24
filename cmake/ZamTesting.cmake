# How every folder registers its tests: one helper for a GoogleTest executable, one for a Qt
# Test executable. Both link the test-only support library (testing/) and give every test a
# time-out, so that a hang fails the test instead of stalling the run.
#
#   zam_add_gtest(NAME uEventTest SOURCES uEventTest.cpp LIBRARIES zam_platform
#                 [LABELS stress] [TIMEOUT 120])
#   zam_add_qtest(NAME tst_uFrmMain SOURCES tst_uFrmMain.cpp LIBRARIES zam_app
#                 [LABELS stress] [TIMEOUT 180])
#
# A GoogleTest executable's tests are discovered after the build and each runs in a process
# of its own, which matters where a test arms process-wide state (the UI thread, the wake
# hook, creation failures). TIMEOUT applies to each test (default 60 s). A Qt Test executable
# is one CTest test, run on the offscreen platform; TIMEOUT applies to the whole executable
# (default 120 s). The hand-off's tests run both ways a caller can wait as parameters of their
# own (testing/uHandOffSpinnings.h).

# What both helpers do first: parse their arguments into arg_NAME, arg_SOURCES,
# arg_LIBRARIES and arg_LABELS, build the executable and link it with its libraries and the
# support libraries in `support`, and set `properties` to the CTest properties of its tests
# (the TIMEOUT, default_timeout when none is given, and the LABELS).
macro(zam_test_executable default_timeout support)
    cmake_parse_arguments(arg "" "NAME;TIMEOUT" "SOURCES;LIBRARIES;LABELS" ${ARGN})
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT ${default_timeout})
    endif()
    add_executable(${arg_NAME} ${arg_SOURCES})
    target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBRARIES} ${support})
    set(properties TIMEOUT ${arg_TIMEOUT})
    if(arg_LABELS)
        list(APPEND properties LABELS "${arg_LABELS}")
    endif()
endmacro()

function(zam_add_gtest)
    zam_test_executable(60 "zam_testing;GTest::gtest_main" ${ARGN})
    # Listing the tests starts the executable, which a sanitizer makes slow to start.
    gtest_discover_tests(${arg_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

function(zam_add_qtest)
    zam_test_executable(120 "zam_testing_qt;Qt6::Test" ${ARGN})
    add_test(NAME ${arg_NAME} COMMAND ${arg_NAME})
    set_tests_properties(${arg_NAME} PROPERTIES ${properties}
        ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()
