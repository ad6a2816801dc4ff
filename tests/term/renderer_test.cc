#include "term/renderer.h"

#include <gtest/gtest.h>

namespace kiv::term {
namespace {

TEST(RendererTest, EachFrameReplacesTheLastInPlace) {
  InlineRenderer r;
  r.SetSize(10, 5);
  EXPECT_EQ(r.Frame("ab\ncd\nef"), "\r\x1b[Jab\r\ncd\r\nef");
  EXPECT_EQ(r.Frame("ab\ncd\nef"), "");  // nothing changed
  // Back up over the two lines above the cursor, clear, draw.
  EXPECT_EQ(r.Frame("x"), "\x1b[2A\r\x1b[Jx");
  EXPECT_EQ(r.Frame("y\nz"), "\r\x1b[Jy\r\nz");
  EXPECT_EQ(r.Finish(), "\r\n");
}

TEST(RendererTest, CutsLinesToTheWidthAndKeepsTheEndOfATallFrame) {
  InlineRenderer r;
  r.SetSize(3, 2);
  EXPECT_EQ(r.Frame("abcdef\n1\n2"), "\r\x1b[J1\r\n2");
  r.SetSize(0, 0);  // unknown size: nothing cut
  EXPECT_EQ(r.Frame("abcdef\n1\n2"), "\x1b[1A\r\x1b[Jabcdef\r\n1\r\n2");
}

TEST(RendererTest, PrintsAboveTheFrame) {
  InlineRenderer r;
  r.SetSize(20, 10);
  r.Frame("v1\nv2");
  EXPECT_EQ(r.PrintAbove("Error: x"), "\x1b[1A\r\x1b[JError: x\x1b[K\r\nv1\r\nv2");
  // The frame is drawn below the line now, so the next frame backs up over it alone.
  EXPECT_EQ(r.Frame("w"), "\x1b[1A\r\x1b[Jw");
}

TEST(RendererTest, FinishBeforeAnyFrameWritesNothing) {
  InlineRenderer r;
  EXPECT_EQ(r.Finish(), "");
}

}  // namespace
}  // namespace kiv::term
