// The three standard descriptors of a program started with some of them closed (`kiv ... >&-`).
#ifndef KIV_BASE_STANDARD_DESCRIPTORS_H_
#define KIV_BASE_STANDARD_DESCRIPTORS_H_

namespace kiv::base {

// Opens /dev/null in each of descriptors 0, 1 and 2 that is closed, so that no descriptor this
// process opens later (a file, a socket, a pipe) takes a standard number and receives the output
// meant for it. Each is opened for the other direction, so that a read of standard input or a
// write of standard output or error fails as it would have on the closed descriptor. Call it
// first thing in main, before anything opens a descriptor; when all three are open it costs one
// fcntl each.
void FillClosedStandardDescriptors();

}  // namespace kiv::base

#endif  // KIV_BASE_STANDARD_DESCRIPTORS_H_
