# Shared compile settings for every KOROMI target.
add_library(koromi_options INTERFACE)
# Aggregates are often built from their first members, leaving the rest to their default
# member initialisers; that is deliberate, so the warning about it stays off.
target_compile_options(koromi_options INTERFACE -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(KOROMI_WERROR)
  target_compile_options(koromi_options INTERFACE -Werror)
endif()
if(KOROMI_SANITIZE)
  target_compile_options(koromi_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(koromi_options INTERFACE -fsanitize=address,undefined)
endif()
if(KOROMI_TSAN)
  if(KOROMI_SANITIZE)
    message(FATAL_ERROR "KOROMI_TSAN and KOROMI_SANITIZE cannot be combined")
  endif()
  target_compile_options(koromi_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(koromi_options INTERFACE -fsanitize=thread)
endif()
target_include_directories(koromi_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

# koromi_library(NAME SOURCES... [DEPS targets...])
function(koromi_library name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT K_SOURCES)
    # A folder whose sources are still to come: keep its dependants linking.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE koromi_options ${K_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${K_SOURCES})
  target_link_libraries(${name} PUBLIC koromi_options ${K_DEPS})
endfunction()

# koromi_test(NAME SOURCES... [DEPS targets...]): one GoogleTest program registered with CTest.
function(koromi_test name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE koromi_options ${K_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
