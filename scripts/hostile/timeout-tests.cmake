# The tests of the timeout case (timeout.sh), read by ctest through the CTestTestfile.cmake
# that the case writes, which sets `tests`, the folder of the build's test programs, and
# `crash`, crash-while-running.sh. Each test but the crashes runs for ever
# (--gtest_repeat=-1) until ctest's timeout kills it with its Xvfb or Weston and XWayland,
# the program, valgrind or apitrace at work: five timeouts and three crashes in all.
set(wayland_filter "--gtest_filter=Drivers/OnEachDriver.*/Llvmpipe:Lumadel.EndsWithStatusZero*")
set(crash_filter "--gtest_filter=Drivers/OnEachDriver.*/Llvmpipe")

add_test(Memcheck "${tests}/memcheck_test" --gtest_repeat=-1)
add_test(Wayland "${tests}/lumadel_test" --gtest_repeat=-1 "${wayland_filter}")
set_tests_properties(Wayland PROPERTIES ENVIRONMENT LUMADEL_TEST_DISPLAY=weston)
add_test(Zink "${tests}/trace_test" --gtest_repeat=-1)
set_tests_properties(Memcheck Wayland Zink PROPERTIES TIMEOUT 20)
# A test that crashes while its program runs: its servers and program must not keep
# ctest's output open, or ctest waits for its timeout and reports one. That timeout is one
# that only a pipe kept open reaches: starting the program takes its time on a busy
# machine.
add_test(Crash bash "${crash}" "${tests}/lumadel_test" "${crash_filter}")
set_tests_properties(Crash PROPERTIES TIMEOUT 600)

# The Wayland test and the crash again with one defence against leftovers alone, the death
# signal or the group kill of tests/support/cleanup.h's cleanup: each must do on its
# own.
foreach(defence death-signal group-kill)
  add_test(Wayland.${defence}-alone "${tests}/lumadel_test" --gtest_repeat=-1
           "${wayland_filter}")
  set_tests_properties(Wayland.${defence}-alone PROPERTIES TIMEOUT 20
    ENVIRONMENT "LUMADEL_TEST_DISPLAY=weston;LUMADEL_TEST_ONLY_DEFENCE=${defence}")
  add_test(Crash.${defence}-alone bash "${crash}" "${tests}/lumadel_test" "${crash_filter}")
  set_tests_properties(Crash.${defence}-alone PROPERTIES TIMEOUT 600
    ENVIRONMENT LUMADEL_TEST_ONLY_DEFENCE=${defence})
endforeach()
