# One library per source folder: every .cpp directly in the folder belongs to it.
#   brulon_library(<target> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(brulon_library target)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY BRULON_LIBRARIES ${target})
endfunction()

# One test executable per test folder: every .cpp directly in the folder.
#   brulon_test(<target> DEPS ...)
function(brulon_test target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE
    BRULON_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRULON_FIXTURES_DIR="${BRULON_FIXTURES_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} brulon_test_support GTest::gtest GTest::gmock)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
