# The SDK as an installed package: its headers (the generated ones included) under
# <prefix>/include/kiv, its static libraries, a CMake package (find_package(kiv) gives kiv::sdk)
# and kiv.pc. The command line and its libraries are not part of it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KIV_SDK_LAYERS base json api http telemetry sdk)
set(KIV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kiv)

foreach(layer ${KIV_SDK_LAYERS})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${layer}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/${layer}
          FILES_MATCHING PATTERN "*.h" PATTERN "curl_api.h" EXCLUDE)
endforeach()
# Generated headers: the API description's types and rows, the clients and each area's services.
install(DIRECTORY ${KIV_GEN_DIR}/api/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/api
        FILES_MATCHING PATTERN "*.h")
install(FILES ${KIV_GEN_DIR}/sdk/clients.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/sdk)
install(DIRECTORY ${KIV_GEN_DIR}/sdk/services/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/sdk/services
        FILES_MATCHING PATTERN "*.h")

# The libraries are position-dependent (see CMAKE_POSITION_INDEPENDENT_CODE), so a program
# that links them is linked the same way; the C++ standard they are built with comes along.
target_link_options(kiv_base INTERFACE $<INSTALL_INTERFACE:-no-pie>)
target_compile_features(kiv_base PUBLIC cxx_std_23)

install(TARGETS kiv_base kiv_json kiv_api kiv_http kiv_telemetry kiv_sdk EXPORT kivTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT kivTargets NAMESPACE kiv:: DESTINATION ${KIV_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kivConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kivConfig.cmake INSTALL_DESTINATION ${KIV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kivConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kivConfig.cmake ${PROJECT_BINARY_DIR}/kivConfigVersion.cmake
        DESTINATION ${KIV_CMAKE_DIR})

# pkg-config: the same libraries in link order, what they need, and the same flags.
if(KIV_SANITIZE)
  set(KIV_PC_CFLAGS "")
  set(KIV_PC_REQUIRES "fmt libutf8proc zlib")
else()
  set(KIV_PC_CFLAGS "-DFMT_HEADER_ONLY=1")
  set(KIV_PC_REQUIRES "libutf8proc zlib")
endif()
file(RELATIVE_PATH KIV_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kiv.pc.in ${PROJECT_BINARY_DIR}/kiv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kiv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
