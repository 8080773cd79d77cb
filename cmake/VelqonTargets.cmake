# velqon_library(<name> [DEPS <targets...>])
# One static library per subsystem folder, made of every .cpp in it.
function(velqon_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A subsystem with headers only (or none yet).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Every test fails once it runs longer than this, so a deadlock ends the run instead of
# holding CI until its own limit. Tests run for seconds; the sanitizer builds are slower.
set(VELQON_TEST_TIMEOUT 120 CACHE STRING "Seconds one test may run")
set(VELQON_REALTIME_TEST_TIMEOUT 300 CACHE STRING "Seconds one test labelled realtime may run")

# velqon_tests(<name> [DEPS <targets...>] [LABELS <labels...>])
# One test program per folder of tests/, made of every *_test.cpp in it.
function(velqon_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  set_property(GLOBAL APPEND PROPERTY VELQON_TEST_PROGRAMS ${name})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELQON_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELQON_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(_properties TIMEOUT ${VELQON_TEST_TIMEOUT})
  if("realtime" IN_LIST ARG_LABELS)
    set(_properties TIMEOUT ${VELQON_REALTIME_TEST_TIMEOUT})
  endif()
  if(ARG_LABELS)
    list(APPEND _properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES ${_properties}
    DISCOVERY_TIMEOUT 60)
endfunction()
