# Helpers shared by every library folder: a library is the .cpp files of its
# folder; its tests are the .cpp files of its tests/ folder, one executable.

# suite_library(name deps...): static library from the folder's sources. A
# folder without sources stops the configuration: a library whose files are
# missing must fail the build, not leave its dependants linking nothing.
function(suite_library name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    message(FATAL_ERROR "library ${name}: no .cpp files in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN} Threads::Threads)
endfunction()

# suite_tests(name deps...): one GoogleTest executable from tests/*.cpp; a
# folder without test files stops the configuration as well.
function(suite_tests name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _srcs)
    message(FATAL_ERROR "tests ${name}: no .cpp files in ${CMAKE_CURRENT_SOURCE_DIR}/tests")
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    SUITE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    SUITE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 300
    PROPERTIES ENVIRONMENT "SUITE_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
