// A pseudo-terminal pair for tests of what a program does to its terminal: the program gets the
// far end (`terminal`), the test reads what it wrote from `controller` and compares the
// terminal's settings with those it had at the start.
#ifndef KIV_TESTS_TERM_PSEUDO_TERMINAL_H_
#define KIV_TESTS_TERM_PSEUDO_TERMINAL_H_

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace kiv::term {

class PseudoTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&controller_, &terminal_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(terminal_, &before_), 0);
  }
  void TearDown() override {
    close(controller_);
    close(terminal_);
  }
  termios Now() const {
    termios t{};
    tcgetattr(terminal_, &t);
    return t;
  }
  // Input, output and local modes as they were at the start.
  bool Restored() const {
    termios t = Now();
    return t.c_lflag == before_.c_lflag && t.c_iflag == before_.c_iflag &&
           t.c_oflag == before_.c_oflag;
  }

  int controller_ = -1;
  int terminal_ = -1;
  termios before_{};
};

}  // namespace kiv::term

#endif  // KIV_TESTS_TERM_PSEUDO_TERMINAL_H_
