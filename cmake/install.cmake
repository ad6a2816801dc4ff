# The installed tree: the SDK with its agent tools and environment worker (their public headers and those they include, generated ones too,
# under <prefix>/include/kiv, where a program reaches them as <kiv/...>; its static libraries;
# a CMake package where find_package(kiv) gives kiv::sdk; and kiv.pc) and the command line
# (bin/kiv, its manual pages and its completion scripts for bash, zsh and fish).
# `cpack -G DEB` packs the same files as a Debian package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KIV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kiv)

# The headers: the public ones (cmake/public-headers.txt, which README.md lists) and the headers
# they include, hand-written and generated, which the compiler lists at build time
# (cmake/installed_headers.cmake) into installed-headers.txt. No other header installs. src/ and
# gen/ are searched after the include roots so that a header which names another without kiv/
# still has its includes listed; tests/package then finds that it does not compile installed.
set(KIV_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/cmake/public-headers.txt)
set(KIV_INSTALLED_HEADERS ${PROJECT_BINARY_DIR}/installed-headers.txt)
add_custom_command(
  OUTPUT ${KIV_INSTALLED_HEADERS}
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DSTD=${CMAKE_CXX23_STANDARD_COMPILE_OPTION}
          "-DINCLUDES=${KIV_INCLUDE_ROOT}$<SEMICOLON>${KIV_GEN_INCLUDE_ROOT}$<SEMICOLON>${PROJECT_SOURCE_DIR}/src$<SEMICOLON>${KIV_GEN_DIR}"
          -DSRC=${PROJECT_SOURCE_DIR}/src -DGEN=${KIV_GEN_DIR} -DLIST=${KIV_PUBLIC_HEADERS}
          -DSOURCE=${PROJECT_BINARY_DIR}/public-headers.cc -DDEPFILE=${PROJECT_BINARY_DIR}/installed-headers.d
          -DOUT=${KIV_INSTALLED_HEADERS} -P ${PROJECT_SOURCE_DIR}/cmake/installed_headers.cmake
  DEPENDS ${KIV_PUBLIC_HEADERS} ${PROJECT_SOURCE_DIR}/cmake/installed_headers.cmake
          ${KIV_GEN_DIR}/api/.stamp
  DEPFILE ${PROJECT_BINARY_DIR}/installed-headers.d
  COMMENT "Listing the public headers and what they include"
  VERBATIM)
add_custom_target(kiv_installed_headers ALL DEPENDS ${KIV_INSTALLED_HEADERS})
install(CODE "set(kiv_installed_headers [[${KIV_INSTALLED_HEADERS}]])
set(kiv_header_trees [[${PROJECT_SOURCE_DIR}/src;${KIV_GEN_DIR}]])
set(kiv_include_dir [[${CMAKE_INSTALL_INCLUDEDIR}]])")
install(CODE [[
  file(STRINGS ${kiv_installed_headers} kiv_headers)
  foreach(header IN LISTS kiv_headers)
    string(REGEX REPLACE "^kiv/" "" path ${header})
    get_filename_component(folder ${header} DIRECTORY)
    foreach(tree IN LISTS kiv_header_trees)
      if(EXISTS ${tree}/${path})
        file(INSTALL ${tree}/${path} DESTINATION ${CMAKE_INSTALL_PREFIX}/${kiv_include_dir}/${folder})
        break()
      endif()
    endforeach()
  endforeach()
]])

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
# The built-in agent tools' regular expressions and skill archives: the program links the
# platform's shared libraries (the command line links their archives and opens libarchive's
# rarer decoders on demand, which an installed program need not).
target_link_libraries(kiv_unpack INTERFACE "$<INSTALL_INTERFACE:archive>")
target_link_libraries(kiv_agenttools INTERFACE "$<INSTALL_INTERFACE:re2;archive>")

install(TARGETS kiv_base kiv_json kiv_api kiv_http kiv_telemetry kiv_sdk kiv_unpack kiv_agenttools
                kiv_worker EXPORT kivTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT kivTargets NAMESPACE kiv:: DESTINATION ${KIV_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kivConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kivConfig.cmake INSTALL_DESTINATION ${KIV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kivConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kivConfig.cmake ${PROJECT_BINARY_DIR}/kivConfigVersion.cmake
        DESTINATION ${KIV_CMAKE_DIR})

# pkg-config: the same libraries in link order and what they link. The archives are static,
# so utf8proc, zlib, re2 and libarchive are named in Libs, where a plain `pkg-config --libs` finds them.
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
