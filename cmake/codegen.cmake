# C++ generated from the API description (api/*.api) by codegen/kivgen.py, into the build tree.
# The generator rewrites a file only when its text changes; Ninja re-reads the byproducts'
# times, so an edit of one description file recompiles only what depends on it.
file(GLOB KIV_API_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/api/*.api)
file(GLOB KIV_CODEGEN_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/codegen/*.py)
set(KIV_GEN_DIR ${PROJECT_BINARY_DIR}/gen)

# The operation rows: declared in ops.h, defined once in ops.cc.
set(KIV_API_SOURCES ${KIV_GEN_DIR}/api/ops.cc)
set(KIV_API_HEADERS ${KIV_GEN_DIR}/api/constants.h ${KIV_GEN_DIR}/api/ops.h)
# The command tree (compiled into kiv_cli) and the SDK's service wrappers, whose methods are
# defined in a few sources of their own (compiled into kiv_sdk) so that no includer instantiates
# them.
set(KIV_CLI_GEN_SOURCES ${KIV_GEN_DIR}/cli/gen_commands.cc)
# The resources that apply manages, with their member paths (compiled into kiv_apply).
set(KIV_APPLY_GEN_SOURCES ${KIV_GEN_DIR}/apply/api_schema_table.cc)
# The SDK's header areas, as the description's area lines name them (the generator checks).
set(KIV_SDK_AREAS messages models files skills user_profiles organization sessions agents webhooks bedrock)
list(APPEND KIV_API_HEADERS ${KIV_GEN_DIR}/cli/gen_commands.h ${KIV_GEN_DIR}/sdk/clients.h
     ${KIV_GEN_DIR}/tests/param_union_sizes.h)
foreach(area ${KIV_SDK_AREAS})
  list(APPEND KIV_API_HEADERS ${KIV_GEN_DIR}/sdk/services/${area}.h)
endforeach()
string(REPLACE ";" "," KIV_SDK_AREA_LIST "${KIV_SDK_AREAS}")
set(KIV_SDK_SERVICE_SOURCE_COUNT 8)
set(KIV_SDK_GEN_SOURCES ${KIV_GEN_DIR}/sdk/clients.cc)
math(EXPR last "${KIV_SDK_SERVICE_SOURCE_COUNT} - 1")
foreach(i RANGE ${last})
  list(APPEND KIV_SDK_GEN_SOURCES ${KIV_GEN_DIR}/sdk/services_${i}.cc)
endforeach()
foreach(api_file ${KIV_API_FILES})
  get_filename_component(stem ${api_file} NAME_WE)
  list(APPEND KIV_API_SOURCES ${KIV_GEN_DIR}/api/${stem}.cc)
  list(APPEND KIV_API_HEADERS ${KIV_GEN_DIR}/api/${stem}.h)
endforeach()

add_custom_command(
  OUTPUT ${KIV_GEN_DIR}/api/.stamp
  BYPRODUCTS ${KIV_API_SOURCES} ${KIV_CLI_GEN_SOURCES} ${KIV_SDK_GEN_SOURCES} ${KIV_APPLY_GEN_SOURCES}
             ${KIV_API_HEADERS}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/codegen/kivgen.py --out ${KIV_GEN_DIR}
          --sdk-sources ${KIV_SDK_SERVICE_SOURCE_COUNT} --sdk-areas ${KIV_SDK_AREA_LIST}
          ${KIV_API_FILES}
  COMMAND ${CMAKE_COMMAND} -E touch ${KIV_GEN_DIR}/api/.stamp
  DEPENDS ${KIV_API_FILES} ${KIV_CODEGEN_SCRIPTS}
  COMMENT "Generating C++ from the API description"
  VERBATIM)
add_custom_target(kiv_api_gen DEPENDS ${KIV_GEN_DIR}/api/.stamp)
