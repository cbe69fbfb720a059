# One static library per component: include/ is public, src/ is private, tests/ holds its
# GoogleTest cases and fuzz/ its libFuzzer targets (one target per file).

# Registers a GoogleTest program with ctest, each test in a process of its own. Every test program
# takes what testing/test_programs holds: the one list of outside libraries' memory that the leak
# check at exit leaves out, and no session bus unless a test starts its own.
function(orbenvaile_discover_tests target)
  target_link_libraries(${target} PRIVATE orbenvaile-testing-programs)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${ARGN})
endfunction()

function(orbenvaile_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ORBENVAILE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# orbenvaile_component(<name> DEPS <targets...> TEST_DEPS <targets...> [TEST_PROCESSORS <n>])
# TEST_PROCESSORS: the cores one of its tests keeps busy (several programs of their own), so that
# ctest does not start more of them at once than the machine runs. Such tests are the long ones, and
# few run at once: they start first (a cost ctest orders by), so that they do not end the run alone.
function(orbenvaile_component name)
  cmake_parse_arguments(ARG "" "TEST_PROCESSORS" "DEPS;TEST_DEPS" ${ARGN})
  set(cost 0)
  if(NOT ARG_TEST_PROCESSORS)
    set(ARG_TEST_PROCESSORS 1)
  elseif(ARG_TEST_PROCESSORS GREATER 1)
    set(cost 60)
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    orbenvaile_warnings(${name})
  else()
    # Headers only, until the component has sources of its own.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()

  if(ORBENVAILE_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
    if(tests)
      add_executable(${name}-tests ${tests})
      target_include_directories(${name}-tests PRIVATE ${dir}/tests ${dir}/src)
      target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
      orbenvaile_warnings(${name}-tests)
      orbenvaile_discover_tests(${name}-tests
                                PROPERTIES TIMEOUT 300 PROCESSORS ${ARG_TEST_PROCESSORS} COST ${cost})
    endif()
  endif()

  if(ORBENVAILE_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/fuzz/*.cpp)
    foreach(f ${fuzzers})
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_link_libraries(${fname} PRIVATE ${name} -fsanitize=fuzzer)
      orbenvaile_warnings(${fname})
    endforeach()
  endif()
endfunction()

# Links `library` into every program defined in `dir` and below that does not take
# orbenvaile-testing-programs (which holds the same): in the sanitizer build, the sanitizers'
# options for the program itself and the helpers that tests start, however those are run.
function(orbenvaile_link_every_other_program dir library)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND NOT "orbenvaile-testing-programs" IN_LIST libs)
      target_link_libraries(${t} PRIVATE ${library})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    orbenvaile_link_every_other_program(${d} ${library})
  endforeach()
endfunction()

# A test program whose outside libraries keep memory for the process's life where the leak check
# needs whole stacks to name the functions that made it (testing/test_programs/FullMallocStacks.cpp).
function(orbenvaile_full_malloc_stacks target)
  if(ORBENVAILE_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/testing/test_programs/FullMallocStacks.cpp)
  endif()
endfunction()

# A test program that meets libsecret where it leaks (testing/test_programs/LibsecretLeaks.cpp).
function(orbenvaile_libsecret_leaks target)
  if(ORBENVAILE_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/testing/test_programs/LibsecretLeaks.cpp)
  endif()
  orbenvaile_full_malloc_stacks(${target})
endfunction()

# Client code of Wayland protocols (their XML files) for `target`: generated at build time into
# the target's build folder (protocols/), which `scope` (PRIVATE or PUBLIC) adds to its includes.
function(orbenvaile_wayland_protocols target scope)
  find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/protocols)
  file(MAKE_DIRECTORY ${gen})
  foreach(xml ${ARGN})
    get_filename_component(base ${xml} NAME_WE)
    add_custom_command(OUTPUT ${gen}/${base}-client-protocol.h ${gen}/${base}-protocol.c
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${gen}/${base}-client-protocol.h
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${gen}/${base}-protocol.c
      DEPENDS ${xml})
    target_sources(${target} PRIVATE ${gen}/${base}-protocol.c ${gen}/${base}-client-protocol.h)
  endforeach()
  target_include_directories(${target} ${scope} ${gen})
endfunction()
