/*
 * Feeds raw terminal bytes to KeyDecoder and checks the key names that Next gives back. Whole
 * inputs go through Decode; tests of input cut in the middle keep one decoder across several Feed
 * calls, since the unfinished bytes live in it. The flag given to Next decides what becomes of an
 * unfinished sequence: false waits for more bytes, true settles it now, except inside a bracketed
 * paste.
 */
#include "term/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::term {
namespace {

// Each call has a new decoder, so no bytes carry over between cases. The loop stops at the first
// nullopt; with `flush` true a lone escape comes out as a key instead of ending it.
std::vector<std::string> Decode(std::string_view bytes, bool flush = true) {
  KeyDecoder d;
  d.Feed(bytes);
  std::vector<std::string> keys;
  while (std::optional<std::string> k = d.Next(flush)) keys.push_back(*k);
  return keys;
}

TEST(KeysTest, NamesKeys) {
  struct Case {
    std::string bytes;
    std::string key;
  };
  const Case cases[] = {
      {"a", "a"},
      {"G", "G"},
      {" ", " "},
      {"é", "é"},
      {"\r", "enter"},
      {"\t", "tab"},
      {"\x7f", "backspace"},
      {"\x03", "ctrl+c"},
      {"\x15", "ctrl+u"},
      {"\x1b", "esc"},
      {"\x1b[A", "up"},
      {"\x1b[B", "down"},
      {"\x1b[C", "right"},
      {"\x1b[D", "left"},
      {"\x1bOA", "up"},
      {"\x1b[H", "home"},
      {"\x1b[F", "end"},
      {"\x1b[1~", "home"},
      {"\x1b[4~", "end"},
      {"\x1b[5~", "pgup"},
      {"\x1b[6~", "pgdown"},
      {"\x1b[3~", "delete"},
      {"\x1b[Z", "shift+tab"},
      {"\x1b[1;5A", "ctrl+up"},
      {"\x1b[1;2C", "shift+right"},
      {"\x1bx", "alt+x"},
      {"\x1b\x7f", "alt+backspace"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.bytes), std::vector<std::string>{c.key}) << c.bytes;
  }
}

TEST(KeysTest, SplitsRunsOfKeysAndDropsUnknownSequences) {
  EXPECT_EQ(Decode("jj\x1b[Bq"), (std::vector<std::string>{"j", "j", "down", "q"}));
  EXPECT_EQ(Decode("\x1b[200~x"), (std::vector<std::string>{"x"}));
  // The question mark and the parameters are swallowed up to the final c, so q is the first key.
  EXPECT_EQ(Decode("\x1b[?1;2cq"), (std::vector<std::string>{"q"}));
}

TEST(KeysTest, WheelNotchesAreKeysAndOtherMouseReportsAreDropped) {
  struct Case {
    std::string bytes;
    std::vector<std::string> keys;
  };
  // Button 64 is a notch up and 65 a notch down; a held ctrl adds 16, hence 80. In the classic
  // report the backquote is byte 96, and the two bytes after it are the position, which must be
  // swallowed too.
  const Case cases[] = {
      {"\x1b[<64;10;5M", {"wheelup"}},
      {"\x1b[<65;10;5M", {"wheeldown"}},
      {"\x1b[<80;1;1M", {"wheelup"}},  // with ctrl held
      {"\x1b[<0;3;4Mq", {"q"}},        // a click
      {"\x1b[<0;3;4mq", {"q"}},        // its release
      {"\x1b[<32;3;4Mq", {"q"}},       // motion with a button held
      {"\x1b[<66;3;4Mq", {"q"}},       // a sideways wheel
      {"\x1b[M`!!", {"wheelup"}},      // the classic report: 96 = 64 + 32
      {"\x1b[Ma!!", {"wheeldown"}},
      {"\x1b[M !!q", {"q"}},  // a click, its bytes not read as keys
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.bytes;

  // The cut falls inside the column number: the 1 and the 0 must join to 10 across two feeds.
  KeyDecoder d;
  d.Feed("\x1b[<65;1");
  EXPECT_EQ(d.Next(false), std::nullopt);
  d.Feed("0;2M");
  EXPECT_EQ(d.Next(false), "wheeldown");
}

TEST(KeysTest, UnfinishedSequencesWaitForMoreBytes) {
  KeyDecoder d;
  d.Feed("\x1b");
  EXPECT_EQ(d.Next(false), std::nullopt);
  EXPECT_TRUE(d.HasPending());
  d.Feed("[");
  EXPECT_EQ(d.Next(false), std::nullopt);
  d.Feed("A");
  EXPECT_EQ(d.Next(false), "up");
  EXPECT_FALSE(d.HasPending());

  d.Feed("\xc3");  // the first byte of é
  EXPECT_EQ(d.Next(false), std::nullopt);
  d.Feed("\xa9");
  EXPECT_EQ(d.Next(false), "é");
}

TEST(KeysTest, ABracketedPasteIsOneKeyThatWaitsForItsEnd) {
  KeyDecoder d(/*bracketed_paste=*/true);
  d.Feed("a\x1b[200~one\r\ntwo\x1b[A");
  EXPECT_EQ(d.Next(true), "a");
  // Unfinished, the paste neither times out nor lets the keys in it through.
  EXPECT_EQ(d.Next(true), std::nullopt);
  EXPECT_FALSE(d.HasPending());
  // The end mark arrives in two pieces as well; its first half must neither end the paste nor be
  // lost from the mark.
  d.Feed("\x1b[20");
  EXPECT_EQ(d.Next(true), std::nullopt);
  d.Feed("1~q");
  EXPECT_EQ(d.Next(false), "paste");
  EXPECT_EQ(d.TakePaste(), "one\r\ntwo\x1b[A");
  EXPECT_EQ(d.Next(false), "q");
  // Without bracketed pastes the brackets are unknown sequences and the text is typed keys.
  KeyDecoder plain;
  plain.Feed("\x1b[200~x\r\x1b[201~");
  std::vector<std::string> keys;
  while (std::optional<std::string> k = plain.Next(true)) keys.push_back(*k);
  EXPECT_EQ(keys, (std::vector<std::string>{"x", "enter"}));
}

TEST(KeysTest, FlushTurnsALoneEscapeIntoTheEscKey) {
  EXPECT_EQ(Decode("\x1b", true), std::vector<std::string>{"esc"});
  // The escape is given up as a key of its own and the bracket is then read as a typed one.
  EXPECT_EQ(Decode("\x1b[", true), (std::vector<std::string>{"esc", "["}));
  EXPECT_EQ(Decode("\xff"
                   "a",
                   true),
            std::vector<std::string>{"a"});  // bad UTF-8 is dropped
}

}  // namespace
}  // namespace kiv::term
