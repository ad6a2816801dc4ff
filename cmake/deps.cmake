# Platform libraries, all from Debian 12 packages (see scripts/setup).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
include(GoogleTest)

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(FYAML REQUIRED IMPORTED_TARGET libfyaml)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)

# The executables link the small libraries and the C++ runtime in rather than loading them:
# resolving five shared libraries was a third of what `kiv --version` cost. Sanitizer builds
# keep the shared ones, which the sanitizer runtime expects to interpose.
set(KIV_FMT fmt::fmt)
if(NOT KIV_SANITIZE)
  find_library(FYAML_ARCHIVE libfyaml.a REQUIRED)
  find_library(UTF8PROC_ARCHIVE libutf8proc.a REQUIRED)
  find_library(ZLIB_ARCHIVE libz.a REQUIRED)
  set_target_properties(PkgConfig::FYAML PROPERTIES INTERFACE_LINK_LIBRARIES ${FYAML_ARCHIVE})
  set_target_properties(PkgConfig::UTF8PROC PROPERTIES INTERFACE_LINK_LIBRARIES ${UTF8PROC_ARCHIVE})
  set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${ZLIB_ARCHIVE}
                        IMPORTED_LOCATION_RELEASE ${ZLIB_ARCHIVE} IMPORTED_LOCATION_DEBUG ${ZLIB_ARCHIVE})
  # RE2 and libarchive are linked in too: as shared libraries they loaded the shared C++ runtime,
  # ICU (30 MB) and eight more libraries into every run, three quarters of `kiv --version`.
  # libarchive's own archive needs only the decoders of the formats read here (tar, zip, gzip);
  # zstd, lzma and nettle serve only rare zip members, and loading or linking them cost every
  # start (src/unpack/ondemand/on_demand.h), so kiv_on_demand stands in for them and opens the
  # shared library when an archive needs it.
  # zlib is named after it as a linker input rather than a library, which CMake would keep only
  # where it first appears (before libarchive, which needs it).
  find_library(RE2_ARCHIVE libre2.a REQUIRED)
  find_library(ARCHIVE_ARCHIVE libarchive.a REQUIRED)
  find_library(BZ2_ARCHIVE libbz2.a REQUIRED)
  set_target_properties(PkgConfig::RE2 PROPERTIES INTERFACE_LINK_LIBRARIES "${RE2_ARCHIVE};Threads::Threads")
  set_target_properties(PkgConfig::ARCHIVE PROPERTIES INTERFACE_LINK_LIBRARIES
                        "${ARCHIVE_ARCHIVE};${BZ2_ARCHIVE};kiv_on_demand;-Wl,${ZLIB_ARCHIVE}")
  # fmt's code is compiled once into kiv_base (src/base/fmt_code.cc); the rest need only its
  # headers, which are on the default include path.
  set(KIV_FMT "")
  add_link_options(-static-libstdc++ -static-libgcc)
  # The compiler driver names the shared maths library on every link. Nothing here calls it but
  # libstdc++'s floating-point conversions, for their rounding-mode helpers, which the program
  # takes from the static archive instead so that no run loads the library (see CMakeLists.txt).
  find_library(LIBM_ARCHIVE libm.a REQUIRED)
endif()
