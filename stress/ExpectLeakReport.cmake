# Runs the command given as -DLEAK_COMMAND=... (arguments separated by "|") and succeeds only
# if the leak checker failed the run and named the function that loses a block on purpose.
# The report stays out of the test's output: a sanitizer report there would count against
# the whole test run.
string(REPLACE "|" ";" command "${LEAK_COMMAND}")
execute_process(COMMAND ${command} OUTPUT_VARIABLE output ERROR_VARIABLE output
                RESULT_VARIABLE status)
if(NOT output MATCHES "LeakOnPurpose")
    message(FATAL_ERROR "the leak checker did not report the block lost on purpose "
                        "(exit status ${status}); its output:\n${output}")
endif()
if(status EQUAL 0)
    message(FATAL_ERROR "the leak checker reported the lost block but the run exited 0")
endif()
message("the leak checker reported the block lost on purpose and failed the run "
        "(exit status ${status})")
