# Shared target helpers: every library, test and benchmark of ours goes through these so the
# warning flags and test environment stay in one place.

add_library(vantorel_warnings INTERFACE)
target_compile_options(vantorel_warnings INTERFACE -Wall -Wextra $<$<BOOL:${VANTOREL_WERROR}>:-Werror>)

# The concurrentqueue package is header-only and ships no CMake config.
find_path(CONCURRENTQUEUE_INCLUDE_DIR concurrentqueue/concurrentqueue.h REQUIRED)
add_library(vantorel_concurrentqueue INTERFACE)
target_include_directories(vantorel_concurrentqueue SYSTEM INTERFACE ${CONCURRENTQUEUE_INCLUDE_DIR})

# vantorel_add_library(<name> SOURCES ... [LIBS ...])
function(vantorel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE vantorel_warnings)
endfunction()

# vantorel_add_gtest(<name> [GUI] SOURCES ... [LIBS ...]): a GoogleTest executable registered with
# CTest. Its main() builds a QCoreApplication, or a QApplication with GUI.
function(vantorel_add_gtest name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(ARG_GUI)
    set(support vantorel_test_main_gui)
  else()
    set(support vantorel_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${support} GTest::gtest GTest::gmock vantorel_warnings)
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  # The whole binary once more as one process: a test that leaves process-wide state behind
  # fails here even though it passes alone. Started first (high cost), as it runs longest.
  add_test(NAME ${name}.whole_binary COMMAND ${name})
  set_tests_properties(${name}.whole_binary PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 1500 COST 10000 LABELS whole_binary)
endfunction()

# vantorel_add_qtest(<name> SOURCES ... [LIBS ...]): a Qt Test executable, one CTest entry.
function(vantorel_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test vantorel_warnings)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()

# vantorel_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark executable, run by hand.
function(vantorel_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark vantorel_warnings)
endfunction()

# Folder conventions, so parallel work on one folder never edits a shared list:
#   src/<dir>/*.cpp|*.h          -> the folder's static library vantorel_<dir> (main.cpp excluded);
#                                   a subfolder src/<dir>/<sub> with sources of its own is the
#                                   library vantorel_<dir>_<sub>. src/LAYERS says which library
#                                   may use which; each CMakeLists.txt links only those.
#   tests/<dir>/*_test.cpp       -> one GoogleTest executable per folder (QCoreApplication main)
#   tests/<dir>/*_guitest.cpp    -> one GoogleTest executable per folder (QApplication main)
#   tests/<dir>/*_qtest.cpp      -> one Qt Test executable per file
#   (tests/<dir>/<sub>/ mirrors src/<dir>/<sub>/ the same way)
#   bench/*_bench.cpp            -> one benchmark executable per file

# Adds every child folder that has a CMakeLists.txt, except the ones named after EXCEPT.
function(vantorel_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    get_filename_component(name ${child} NAME)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt AND NOT name IN_LIST ARG_EXCEPT)
      add_subdirectory(${name})
    endif()
  endforeach()
endfunction()

function(vantorel_folder_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  vantorel_add_library(${name} SOURCES ${sources} LIBS ${ARG_LIBS})
endfunction()

function(vantorel_folder_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB guitests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_guitest.cpp)
  file(GLOB qtests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_qtest.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fixture.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(tests)
    vantorel_add_gtest(${prefix}_tests SOURCES ${tests} ${helpers} LIBS ${ARG_LIBS} Qt6::Test)
  endif()
  if(guitests)
    vantorel_add_gtest(${prefix}_guitests GUI SOURCES ${guitests} ${helpers} LIBS ${ARG_LIBS} Qt6::Test)
  endif()
  foreach(qtest ${qtests})
    get_filename_component(stem ${qtest} NAME_WE)
    vantorel_add_qtest(${prefix}_${stem} SOURCES ${qtest} ${helpers} LIBS ${ARG_LIBS})
  endforeach()
endfunction()
