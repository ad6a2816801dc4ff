# Helpers shared by every folder's CMakeLists.txt.
include(GNUInstallDirs)

# The layers that make the SDK, which installs (cmake/install.cmake). Their headers are
# included as <kiv/<layer>/...>, here as in a program that installed them, so that no name of
# theirs (json/value.h) meets another library's folder of the same name, whatever the order of
# the include paths. scripts/check-includes reads this line.
set(KIV_SDK_LAYERS base json api http telemetry sdk agenttools worker)

# Two include roots in the build tree give that form: in include/, kiv/<layer> links to
# src/<layer>; in include-gen/, kiv/api and kiv/sdk link to the generated gen/api and gen/sdk,
# so that <kiv/api/...> finds a header of either folder.
set(KIV_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/include)
set(KIV_GEN_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/include-gen)
file(MAKE_DIRECTORY ${KIV_INCLUDE_ROOT}/kiv ${KIV_GEN_INCLUDE_ROOT}/kiv)
foreach(layer IN LISTS KIV_SDK_LAYERS)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${KIV_INCLUDE_ROOT}/kiv/${layer} SYMBOLIC)
endforeach()
foreach(layer api sdk)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/gen/${layer})
  file(CREATE_LINK ${PROJECT_BINARY_DIR}/gen/${layer} ${KIV_GEN_INCLUDE_ROOT}/kiv/${layer} SYMBOLIC)
endforeach()

function(kiv_warnings target)
  # g++ 12 at -O2 and above reports string concatenations as overlapping copies (-Wrestrict) where
  # none can overlap; it is a known false positive of that compiler, so it is not made an error.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-restrict)
endfunction()

# kiv_library(<name> [DEPS <targets>...] [SOURCES <extra sources>...])
# Builds kiv_<name> from the *.cc files of the current folder.
function(kiv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(NOT srcs AND NOT ARG_SOURCES)
    # A folder whose work has not started yet: headers only.
    add_library(kiv_${name} INTERFACE)
    target_include_directories(kiv_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/gen
                               ${KIV_INCLUDE_ROOT} ${KIV_GEN_INCLUDE_ROOT})
    target_link_libraries(kiv_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(kiv_${name} STATIC ${srcs} ${ARG_SOURCES})
  # src/ and gen/ for the command line's own headers ("cli/...", "apply/..."), the roots for
  # <kiv/...>. An installed library finds every header, hand-written and generated, as
  # <kiv/...> under one folder.
  target_include_directories(kiv_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
                             $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/gen>
                             $<BUILD_INTERFACE:${KIV_INCLUDE_ROOT}>
                             $<BUILD_INTERFACE:${KIV_GEN_INCLUDE_ROOT}>
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(kiv_${name} PUBLIC ${ARG_DEPS})
  set_target_properties(kiv_${name} PROPERTIES EXPORT_NAME ${name})
  kiv_warnings(kiv_${name})
endfunction()

# kiv_unit_tests(<name> DEPS <targets>...)
# One test binary per folder from its *_test.cc files; every case becomes a CTest test.
function(kiv_unit_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_test ${srcs})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  kiv_warnings(${name}_test)
  # A test's own code is compiled far more often than it runs for long, and most of its compile time
  # goes to optimising inline code of the headers it reads: -O1 builds it with about a quarter less
  # CPU than -O3. The libraries it tests keep the build's own level.
  target_compile_options(${name}_test PRIVATE $<$<CONFIG:Release>:-O1>)
  # No unit test reaches the AWS instance metadata service unless it names a loopback stand-in.
  # (The Google tests point GCE_METADATA_HOST at loopback themselves: this property holds only
  # one variable once the discovery script has flattened it.)
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit
                       ENVIRONMENT "AWS_EC2_METADATA_DISABLED=true")
endfunction()

# kiv_layer_folders(<var> <tree> [<folder>])
# The folders that <tree>/<folder> (src or tests, and a folder in it) adds, in the layer order of
# cmake/layers.txt: for each listed folder under <folder>, the outermost folder on its way down
# from <folder> that holds a CMakeLists.txt, relative to <folder>. So a folder that adds its own
# subfolders (src/cli) is named once, and one that only groups libraries (src/viewer) is passed.
function(kiv_layer_folders var tree)
  set(folder "${ARGN}")
  set(layers ${PROJECT_SOURCE_DIR}/cmake/layers.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${layers})
  file(STRINGS ${layers} lines REGEX "^[^#]")
  set(base ${PROJECT_SOURCE_DIR}/${tree})
  if(NOT folder STREQUAL "")
    set(base ${base}/${folder})
  endif()
  set(out)
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "[^ \t]+" names "${line}")
    foreach(name IN LISTS names)
      if(name MATCHES ":")
        continue()
      endif()
      if(NOT folder STREQUAL "")
        string(FIND "${name}" "${folder}/" at)
        if(NOT at EQUAL 0)
          continue()
        endif()
        string(LENGTH "${folder}/" skip)
        string(SUBSTRING "${name}" ${skip} -1 name)
      endif()
      string(REPLACE "/" ";" parts "${name}")
      set(path)
      foreach(part IN LISTS parts)
        if(path)
          set(path ${path}/${part})
        else()
          set(path ${part})
        endif()
        if(EXISTS ${base}/${path}/CMakeLists.txt)
          list(APPEND out ${path})
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES out)
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# kiv_add_layer_folders(<tree> [<folder>])
# Adds the folders of kiv_layer_folders, lowest layer first.
macro(kiv_add_layer_folders tree)
  kiv_layer_folders(_kiv_layer_dirs ${tree} ${ARGN})
  set(_kiv_layer_base ${PROJECT_SOURCE_DIR}/${tree})
  if(NOT "${ARGN}" STREQUAL "")
    set(_kiv_layer_base ${_kiv_layer_base}/${ARGN})
  endif()
  foreach(_kiv_dir IN LISTS _kiv_layer_dirs)
    add_subdirectory(${_kiv_layer_base}/${_kiv_dir})
  endforeach()
endmacro()
