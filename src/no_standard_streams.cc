// The kiv executable never constructs the standard stream objects (std::cout, std::cerr,
// std::clog, std::cin and their wide twins).
//
// yaml-cpp's sources include <iostream>, so each of its objects holds a static
// std::ios_base::Init whose constructor builds the eight streams, and with them the C++ locale
// and its facets, before main: about a tenth of a millisecond of every run, for streams that
// kiv never writes to (it writes through its own output layer). The executable is linked with
// that constructor and its destructor wrapped into these empty functions.
//
// The stream objects themselves are then left out of the link, as nothing names them; a change
// that named one would write through an unconstructed stream, so tests/cli/test_executable.py
// fails when they are found in the executable.

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the linker's names
extern "C" void __wrap__ZNSt8ios_base4InitC1Ev(void* /*init*/) {}
extern "C" void __wrap__ZNSt8ios_base4InitD1Ev(void* /*init*/) {}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
