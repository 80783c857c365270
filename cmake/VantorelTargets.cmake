# Shared target helpers: every library, test and benchmark of ours goes through these so the
# warning flags and test environment stay in one place.

add_library(vantorel_warnings INTERFACE)
target_compile_options(vantorel_warnings INTERFACE -Wall -Wextra $<$<BOOL:${VANTOREL_WERROR}>:-Werror>)
# In a unity build every source is an included file, and gcc then reads a class that holds a type
# of its file's anonymous namespace as a header's mistake; within one source file it is sound.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(vantorel_warnings INTERFACE -Wno-subobject-linkage)
endif()

# A linker that is several times quicker than the default one, where installed: linking the test
# and benchmark programs with their debug information is a large share of a clean build.
include(CheckLinkerFlag)
foreach(linker lld mold)
  check_linker_flag(CXX "-fuse-ld=${linker}" VANTOREL_LINKER_${linker})
  if(VANTOREL_LINKER_${linker})
    add_link_options(-fuse-ld=${linker})
    break()
  endif()
endforeach()
# Crash records name a module by the first 16 bytes of its build id: ask every linker for the
# 20-byte kind that the default linker writes (lld's own default has 8).
add_link_options(-Wl,--build-id=sha1)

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

# moc runs only for targets that declare Qt meta-objects: the scan of a target without any still
# costs a build step and an empty translation unit, and most tests and benchmarks have none.
# Called once the whole tree is defined, so sources added after a target's creation count too.
# The first Q_OBJECT in a target that had none is seen at the next configure (cmake --preset).
function(vantorel_trim_automoc)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(automoc ${target} AUTOMOC)
      if(NOT automoc)
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_folder ${target} SOURCE_DIR)
      set(needed OFF)
      foreach(source ${sources})
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_folder})
        get_filename_component(stem ${path} NAME_WLE)
        get_filename_component(dir ${path} DIRECTORY)
        # moc also reads the header that shares a source's name.
        foreach(file ${path} ${dir}/${stem}.h)
          if(EXISTS ${file})
            file(STRINGS ${file} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
            if(hits)
              set(needed ON)
              break()
            endif()
          endif()
        endforeach()
        if(needed)
          break()
        endif()
      endforeach()
      if(NOT needed)
        set_target_properties(${target} PROPERTIES AUTOMOC OFF)
      endif()
    endforeach()
  endwhile()
endfunction()
