# The installed tree: the SDK (its headers, the generated ones included, under
# <prefix>/include/kiv, its static libraries, a CMake package where find_package(kiv) gives
# kiv::sdk, and kiv.pc) and the command line (bin/kiv, its manual pages and its completion
# scripts for bash, zsh and fish). `cpack -G DEB` packs the same files as a Debian package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KIV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kiv)

foreach(layer ${KIV_SDK_LAYERS})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${layer}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/${layer}
          FILES_MATCHING PATTERN "*.h" PATTERN "curl_api.h" EXCLUDE)
endforeach()
# Generated headers: the API description's types and rows, the clients and each area's services.
# The command line's own headers (the command descriptions' cmd_*.h and flag_help.h, and apply.h
# of the resources that apply manages) stay out.
install(DIRECTORY ${KIV_GEN_DIR}/api/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/api
        FILES_MATCHING PATTERN "*.h" PATTERN "cmd_*.h" EXCLUDE PATTERN "flag_help.h" EXCLUDE
        PATTERN "apply.h" EXCLUDE)
install(FILES ${KIV_GEN_DIR}/sdk/clients.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/sdk)
install(DIRECTORY ${KIV_GEN_DIR}/sdk/services/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/sdk/services
        FILES_MATCHING PATTERN "*.h")

# The C++ standard the libraries are built with comes along. They are compiled without -fPIC,
# yet hold no absolute 32-bit relocation, so a position-independent program links them as well
# as one linked with -no-pie: the caller chooses.
target_compile_features(kiv_base PUBLIC cxx_std_23)
# What a program that links the installed archives needs of the platform: no installed header
# includes fmt or utf8proc, so only their code is linked, never their compile flags. The
# Release archives hold fmt's code (kiv_base compiles it); a sanitizer build's need the
# shared library.
if(KIV_SANITIZE)
  set(KIV_PKG_FMT fmt::fmt)
  set(KIV_PC_FMT "-lfmt")
  set(KIV_CONFIG_FMT "find_dependency(fmt)")
else()
  set(KIV_PKG_FMT "")
  set(KIV_PC_FMT "")
  set(KIV_CONFIG_FMT "")
endif()
target_link_libraries(kiv_base INTERFACE "$<INSTALL_INTERFACE:${KIV_PKG_FMT};utf8proc>")

install(TARGETS kiv_base kiv_json kiv_api kiv_http kiv_telemetry kiv_sdk EXPORT kivTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT kivTargets NAMESPACE kiv:: DESTINATION ${KIV_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kivConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kivConfig.cmake INSTALL_DESTINATION ${KIV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kivConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kivConfig.cmake ${PROJECT_BINARY_DIR}/kivConfigVersion.cmake
        DESTINATION ${KIV_CMAKE_DIR})

# pkg-config: the same libraries in link order and what they link. The archives are static,
# so utf8proc and zlib are named in Libs, where a plain `pkg-config --libs` finds them.
file(RELATIVE_PATH KIV_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kiv.pc.in ${PROJECT_BINARY_DIR}/kiv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kiv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The command line, with the manual pages and completion scripts that the built program writes
# of itself.
install(TARGETS kiv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(KIV_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${KIV_DOC_DIR}/man/man1/kiv.1.gz ${KIV_DOC_DIR}/completions/bash
         ${KIV_DOC_DIR}/completions/zsh ${KIV_DOC_DIR}/completions/fish
  COMMAND ${CMAKE_COMMAND} -DKIV=$<TARGET_FILE:kiv> -DOUT=${KIV_DOC_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/kiv_docs.cmake
  DEPENDS kiv ${PROJECT_SOURCE_DIR}/cmake/kiv_docs.cmake
  COMMENT "Writing kiv's manual pages and completion scripts"
  VERBATIM)
add_custom_target(kiv_docs ALL DEPENDS ${KIV_DOC_DIR}/man/man1/kiv.1.gz)
install(DIRECTORY ${KIV_DOC_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR})
install(FILES ${KIV_DOC_DIR}/completions/bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kiv)
install(FILES ${KIV_DOC_DIR}/completions/zsh DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
        RENAME _kiv)
install(FILES ${KIV_DOC_DIR}/completions/fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
        RENAME kiv.fish)

# A Debian package of the installed tree, under /usr. kiv opens libcurl, libcrypto and the
# rarer archive decoders when it needs them, so they are named here; dpkg-shlibdeps adds what
# the program links.
set(CPACK_PACKAGE_NAME kiv)
set(CPACK_PACKAGE_VENDOR "Vorune")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Command line and C++ client library of the Vorune Developer Platform")
set(CPACK_PACKAGE_CONTACT "kiv maintainers <kiv@vorune.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libssl3, libzstd1, liblzma5, libnettle8")
include(CPack)
