# Fails when a test program lists a parameterised case whose parameter prints as raw bytes
# ("GetParam() = 72-byte object <D4-BD ...>"): such a row needs a PrintTo or a name.
# usage: cmake -DPROGRAMS="a;b" -P ParameterNames.cmake
set(_bad "")
foreach(_program IN LISTS PROGRAMS)
  execute_process(COMMAND "${_program}" --gtest_list_tests
    OUTPUT_VARIABLE _listing RESULT_VARIABLE _rc TIMEOUT 60)
  if(NOT _rc EQUAL 0)
    message(SEND_ERROR "${_program} --gtest_list_tests failed: ${_rc}")
    continue()
  endif()
  string(REGEX MATCHALL "[^\n]*-byte object[^\n]*" _rows "${_listing}")
  foreach(_row IN LISTS _rows)
    get_filename_component(_name "${_program}" NAME)
    string(APPEND _bad "  ${_name}: ${_row}\n")
  endforeach()
endforeach()
if(_bad)
  message(FATAL_ERROR "parameters printed as bytes:\n${_bad}")
endif()
list(LENGTH PROGRAMS _count)
message(STATUS "${_count} test programs: every parameter prints as text")
