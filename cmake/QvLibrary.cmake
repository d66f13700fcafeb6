# One library per source folder. Sources are found by glob so that a new file
# in a folder needs no edit here. Files whose name ends in an instruction-set
# suffix are compiled for that set only; the kernel tables choose them at run
# time from the processor's features.
set(QV_ISA_FLAGS_sse2  "-msse2")
set(QV_ISA_FLAGS_sse3  "-msse3")
set(QV_ISA_FLAGS_ssse3 "-mssse3")
set(QV_ISA_FLAGS_sse41 "-msse4.1")
set(QV_ISA_FLAGS_sse42 "-msse4.2")
set(QV_ISA_FLAGS_avx   "-mavx")
set(QV_ISA_FLAGS_avx2  "-mavx2;-mbmi;-mbmi2;-mlzcnt;-mpopcnt")
set(QV_ISA_FLAGS_fma   "-mavx2;-mfma;-mf16c")

function(qv_apply_isa_flags)
  foreach(src IN LISTS ARGN)
    get_filename_component(stem ${src} NAME_WE)
    foreach(isa sse2 sse3 ssse3 sse41 sse42 avx avx2 fma)
      if(stem MATCHES "_${isa}$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${QV_ISA_FLAGS_${isa}}")
      endif()
    endforeach()
  endforeach()
endfunction()

# qv_library(NAME <target> [DIRS <dir>...] [DEPS <lib>...] [EXCLUDE <file>...]
#            [SOURCES <file>...])
# Globs *.cpp and *.c of the listed folders (default: the current one), less
# the EXCLUDE file names, plus the SOURCES named one by one (a file that
# builds into a library other than its folder's). DEPS are the libraries
# this one calls; qv_check_layers (QvLayers.cmake) refuses a cycle among them.
function(qv_library)
  cmake_parse_arguments(QL "" "NAME" "DIRS;DEPS;EXCLUDE;SOURCES" ${ARGN})
  if(NOT QL_DIRS AND NOT QL_SOURCES)
    set(QL_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(srcs)
  foreach(d IN LISTS QL_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  foreach(x IN LISTS QL_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${x}$")
  endforeach()
  list(APPEND srcs ${QL_SOURCES})
  if(srcs)
    add_library(${QL_NAME} STATIC ${srcs})
    qv_apply_isa_flags(${srcs})
    target_include_directories(${QL_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${QL_NAME} PUBLIC ${QL_DEPS})
  else()
    add_library(${QL_NAME} INTERFACE)
    target_include_directories(${QL_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${QL_NAME} INTERFACE ${QL_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_LIBRARIES ${QL_NAME})
endfunction()

# qv_folder_files(<out> <dir> <file>...): the named files of one folder as
# full paths, each checked to exist, so a list that names a moved or renamed
# file fails at configure time instead of silently building without it.
function(qv_folder_files out dir)
  set(files)
  foreach(f IN LISTS ARGN)
    if(NOT EXISTS ${dir}/${f})
      message(FATAL_ERROR "${dir}/${f} is listed but does not exist")
    endif()
    list(APPEND files ${dir}/${f})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# qv_test(NAME <target> [DIRS <dir>...] [SOURCES <file>...] DEPS <lib>...
#         [LABELS <label>...] [PROPERTIES <name> <value>...]): one GoogleTest
# program per test folder, every *_test.cpp in it but the program tests
# (*_program_test.cpp, which start a built encoder and form a program of
# their own, see tests/CMakeLists.txt). PROPERTIES are further test
# properties of every case.
function(qv_test)
  cmake_parse_arguments(QT "" "NAME" "DIRS;SOURCES;DEPS;LABELS;PROPERTIES" ${ARGN})
  if(NOT QT_DIRS AND NOT QT_SOURCES)
    set(QT_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(srcs)
  foreach(d IN LISTS QT_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${d}/*_test.cpp)
    list(FILTER found EXCLUDE REGEX "_program_test\\.cpp$")
    list(APPEND srcs ${found})
  endforeach()
  list(APPEND srcs ${QT_SOURCES})
  if(NOT srcs)
    return()
  endif()
  add_executable(${QT_NAME} ${srcs})
  qv_apply_isa_flags(${srcs})
  target_link_libraries(${QT_NAME} PRIVATE ${QT_DEPS} qv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${QT_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(properties TIMEOUT 300)
  if(QT_LABELS)
    list(APPEND properties LABELS "${QT_LABELS}")
  endif()
  list(APPEND properties ${QT_PROPERTIES})
  # Listing the cases starts a sanitised program; on a busy machine that
  # alone can pass the default 5 s.
  gtest_discover_tests(${QT_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                       PROPERTIES ${properties})
endfunction()
