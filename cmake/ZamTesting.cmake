# How every folder registers its tests: one helper for a GoogleTest executable, one for a Qt
# Test executable. Both link the test-only support library (testing/) and give every test a
# time-out, so that a hang fails the test instead of stalling the run.
#
#   zam_add_gtest(NAME uEventTest SOURCES uEventTest.cpp LIBRARIES zam_platform
#                 [LABELS stress] [TIMEOUT 120] [BOTH_SPINNINGS [SPINNING_FILTER filter]])
#   zam_add_qtest(NAME tst_uFrmMain SOURCES tst_uFrmMain.cpp LIBRARIES zam_app
#                 [LABELS stress] [TIMEOUT 180] [BOTH_SPINNINGS])
#
# BOTH_SPINNINGS registers the tests twice, named .../spinning and .../not-spinning, with
# callers of TThread::Synchronize that always wait on the processor before they sleep and
# with callers that never do (ZAM_HANDOFF_SPINNING, see SetHandOffSpinningForTesting), so
# that both ways are tried on any machine; the program leaves the choice to the number of
# processors. SPINNING_FILTER (a --gtest_filter pattern) limits that to the matching tests;
# the others run once, as the machine chooses.
#
# A GoogleTest executable's tests are discovered after the build and each runs in a process
# of its own, which matters where a test arms process-wide state (the UI thread, the wake
# hook, creation failures). TIMEOUT applies to each test (default 60 s). A Qt Test executable
# is one CTest test, run on the offscreen platform; TIMEOUT applies to the whole executable
# (default 120 s).

# What both helpers do first: parse their arguments into arg_NAME, arg_SOURCES,
# arg_LIBRARIES, arg_LABELS and arg_TIMEOUT (default_timeout when none is given), then build
# the executable and link it with its libraries and the support libraries in `support`.
macro(zam_test_executable default_timeout support)
    cmake_parse_arguments(arg "BOTH_SPINNINGS" "NAME;TIMEOUT;SPINNING_FILTER"
        "SOURCES;LIBRARIES;LABELS" ${ARGN})
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT ${default_timeout})
    endif()
    add_executable(${arg_NAME} ${arg_SOURCES})
    target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBRARIES} ${support})
    set(spinnings "")
    if(arg_BOTH_SPINNINGS)
        target_link_libraries(${arg_NAME} PRIVATE zam_testing_handoff_spinning)
        # Test name suffix and the value of ZAM_HANDOFF_SPINNING, in pairs.
        set(spinnings spinning always not-spinning never)
    endif()
endmacro()

function(zam_add_gtest)
    zam_test_executable(60 "zam_testing;GTest::gtest_main" ${ARGN})
    set(properties TIMEOUT ${arg_TIMEOUT})
    if(arg_LABELS)
        list(APPEND properties LABELS "${arg_LABELS}")
    endif()
    # Listing the tests starts the executable, which a sanitizer makes slow to start.
    if(NOT spinnings)
        gtest_discover_tests(${arg_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
        return()
    endif()
    set(filter "*")
    if(arg_SPINNING_FILTER)
        set(filter ${arg_SPINNING_FILTER})
        gtest_discover_tests(${arg_NAME} TEST_FILTER "-${filter}" DISCOVERY_TIMEOUT 60
            PROPERTIES ${properties})
    endif()
    while(spinnings)
        list(POP_FRONT spinnings suffix value)
        gtest_discover_tests(${arg_NAME} TEST_FILTER "${filter}" TEST_SUFFIX /${suffix}
            DISCOVERY_TIMEOUT 60
            PROPERTIES ${properties} ENVIRONMENT ZAM_HANDOFF_SPINNING=${value})
    endwhile()
endfunction()

function(zam_add_qtest)
    zam_test_executable(120 "zam_testing_qt;Qt6::Test" ${ARGN})
    if(NOT spinnings)
        zam_register_qtest(${arg_NAME} "")
        return()
    endif()
    while(spinnings)
        list(POP_FRONT spinnings suffix value)
        zam_register_qtest(${arg_NAME}/${suffix} ZAM_HANDOFF_SPINNING=${value})
    endwhile()
endfunction()

# Registers the Qt Test executable arg_NAME of zam_add_qtest as the test NAME, on the
# offscreen platform with the EXTRA_ENVIRONMENT variable (if any).
function(zam_register_qtest name extra_environment)
    set(environment QT_QPA_PLATFORM=offscreen ${extra_environment})
    add_test(NAME ${name} COMMAND ${arg_NAME})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${environment}"
        TIMEOUT ${arg_TIMEOUT})
    if(arg_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
    endif()
endfunction()
