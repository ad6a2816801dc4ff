/*
 * Guesses a content type by trying signatures in a fixed order and taking the first that matches;
 * plain text or binary is decided only when none does. SniffContentType cuts the body to its
 * opening bytes and hands that one view to the HTML, image, audio and video, and archive matchers,
 * which keep no state and answer false or an empty optional for no match. IsUTF8TextFile builds on
 * the resulting type but then checks the whole body, not just the part that was sniffed.
 */
#include "cli/output/sniff.h"

#include <array>
#include <cstdint>
#include <optional>

#include <kiv/json/utf8.h>

namespace kiv::cli::output {
namespace {

constexpr size_t kSniffLength = 512;

bool IsWhitespaceByte(uint8_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Escape (0x1B) is left out, so text with terminal colour sequences still counts as text. Bytes
// from 0x7F up are not binary here either, which leaves non-ASCII text as text.
bool IsBinaryDataByte(uint8_t c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// Where char is signed, a byte such as 0xFF would be -1 without the cast and never equal the
// constants it is compared with. There is no bounds check: callers test the length first.
uint8_t At(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// The pattern matching algorithm: `pattern` against the bytes (under `mask`, 0xFF where
// empty), after leading whitespace when `skip_whitespace`.
bool Matches(std::string_view input, std::string_view pattern, std::string_view mask = {},
             bool skip_whitespace = false) {
  size_t s = 0;
  if (skip_whitespace) {
    while (s < input.size() && IsWhitespaceByte(At(input, s))) ++s;
  }
  if (input.size() - s < pattern.size()) return false;
  for (size_t p = 0; p < pattern.size(); ++p, ++s) {
    uint8_t m = mask.empty() ? 0xFF : At(mask, p);
    // Only the input is masked, so a pattern must hold zero wherever its mask does, and a mask
    // must be at least as long as its pattern.
    if ((At(input, s) & m) != At(pattern, p)) return false;
  }
  return true;
}

using namespace std::literals;

// An HTML tag (in any letter case) followed by a space or ">".
bool MatchesHTML(std::string_view input) {
  static constexpr std::string_view kTags[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  size_t s = 0;
  while (s < input.size() && IsWhitespaceByte(At(input, s))) ++s;
  std::string_view rest = input.substr(s);
  for (std::string_view tag : kTags) {
    // One byte past the tag is needed for the terminator, so a tag cut off at the end of the input
    // does not match.
    if (rest.size() < tag.size() + 1) continue;
    bool same = true;
    for (size_t i = 0; i < tag.size() && same; ++i) {
      uint8_t c = At(rest, i);
      uint8_t t = static_cast<uint8_t>(tag[i]);
      // Letters compare without regard to case (mask 0xDF), other bytes exactly.
      same = (t >= 'A' && t <= 'Z') ? (c & 0xDF) == t : c == t;
    }
    uint8_t end = At(rest, tag.size());
    // The terminator keeps short tags from matching longer ones: "<body>" fails "<B" because "o"
    // follows, then matches "<BODY", while "<pre>" matches nothing.
    if (same && (end == 0x20 || end == 0x3E)) return true;
  }
  return false;
}

std::optional<std::string> MatchImage(std::string_view b) {
  // The sv suffix keeps the zero bytes. A plain literal would become a view ending at the first
  // zero, here an empty pattern, which matches every input.
  if (Matches(b, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (Matches(b, "\x00\x00\x02\x00"sv)) return "image/x-icon";
  if (Matches(b, "BM")) return "image/bmp";
  if (Matches(b, "GIF87a") || Matches(b, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold a length that differs from file to file, so the mask blanks them.
  if (Matches(b, "RIFF\x00\x00\x00\x00WEBPVP"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv)) {
    return "image/webp";
  }
  if (Matches(b, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (Matches(b, "\xFF\xD8\xFF")) return "image/jpeg";
  return std::nullopt;
}

uint32_t BigEndian32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(At(b, at)) << 24 | static_cast<uint32_t>(At(b, at + 1)) << 16 |
         static_cast<uint32_t>(At(b, at + 2)) << 8 | At(b, at + 3);
}

bool MatchesMP4(std::string_view b) {
  if (b.size() < 12) return false;
  uint32_t box_size = BigEndian32(b, 0);
  // The box must lie wholly within the bytes given. As its size is also a multiple of 4, each
  // 3-byte read in the loop below stays in bounds.
  if (b.size() < box_size || box_size % 4 != 0) return false;
  if (b.substr(4, 4) != "ftyp") return false;
  if (b.substr(8, 3) == "mp4") return true;
  // Bytes 12 to 15 are the minor version, not a brand, and are skipped: a 24-byte box is checked
  // at 8, 16 and 20.
  for (size_t read = 16; read < box_size; read += 4) {
    if (b.substr(read, 3) == "mp4") return true;
  }
  return false;
}

bool MatchesWebM(std::string_view b) {
  if (b.size() < 4 || b.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  size_t iter = 4;
  while (iter < b.size() && iter < 38) {
    if (iter + 1 < b.size() && At(b, iter) == 0x42 && At(b, iter + 1) == 0x82) {
      iter += 2;
      if (iter >= b.size()) return false;
      // The size of the variable-length number: one more than its leading zero bits.
      size_t number_size = 1;
      // A first byte of 0x84 has its top bit set, so the number takes one byte and the name is
      // looked for right after it; 0x42 has one leading zero bit and takes two. The number's value
      // is not used.
      uint8_t mask = 0x80;
      while (number_size < 8 && number_size < b.size() && (At(b, iter) & mask) == 0) {
        mask >>= 1;
        ++number_size;
      }
      iter += number_size;
      if (iter + 4 > b.size()) return false;
      size_t at = iter;
      while (at < b.size() && At(b, at) == 0) ++at;  // padding before the doc type
      if (b.substr(at).starts_with("webm")) return true;
    }
    ++iter;
  }
  return false;
}

struct MP3Frame {
  int version, bitrate, sample_rate, pad;
};

// Besides the sync bits, this refuses reserved field values. Refusing sample rate 3 also keeps
// ParseMP3Frame inside its three-entry table, so this check must come before that call.
bool MatchesMP3Header(std::string_view b, size_t s) {
  if (b.size() < s + 4) return false;
  if (At(b, s) != 0xFF || (At(b, s + 1) & 0xE0) != 0xE0) return false;
  int layer = (At(b, s + 1) & 0x06) >> 1;
  if (layer == 0) return false;
  int bit_rate = (At(b, s + 2) & 0xF0) >> 4;
  if (bit_rate == 15) return false;
  int sample_rate = (At(b, s + 2) & 0x0C) >> 2;
  if (sample_rate == 3) return false;
  return true;
}

MP3Frame ParseMP3Frame(std::string_view b, size_t s) {
  static constexpr std::array<int, 16> kMP3Rates = {0,      32000,  40000,  48000,  56000,  64000,
                                                    80000,  96000,  112000, 128000, 160000, 192000,
                                                    224000, 256000, 320000, 0};
  static constexpr std::array<int, 16> kMP25Rates = {0,      8000,   16000,  24000, 32000, 40000,
                                                     48000,  56000,  64000,  80000, 96000, 112000,
                                                     128000, 144000, 160000, 0};
  static constexpr std::array<int, 3> kSampleRates = {44100, 48000, 32000};
  int version = (At(b, s + 1) & 0x18) >> 3;
  int bitrate_index = (At(b, s + 2) & 0xF0) >> 4;
  int bitrate = version & 0x01 ? kMP25Rates[bitrate_index] : kMP3Rates[bitrate_index];
  int sample_rate = kSampleRates[(At(b, s + 2) & 0x0C) >> 2];
  int pad = (At(b, s + 2) & 0x02) >> 1;
  return {version, bitrate, sample_rate, pad};
}

bool MatchesMP3WithoutID3(std::string_view b) {
  size_t s = 0;
  if (!MatchesMP3Header(b, s)) return false;
  MP3Frame frame = ParseMP3Frame(b, s);
  int scale = frame.version == 1 ? 72 : 144;
  // The division drops any fraction. A bit rate index of 0 yields a size of 0, or 1 with padding,
  // which the minimum of 4 below refuses.
  size_t size = static_cast<size_t>(frame.bitrate * scale / frame.sample_rate);
  if (frame.pad != 0) ++size;
  if (size < 4 || size > b.size() - s) return false;
  s += size;
  // A few header bits can turn up by chance, so a second header must start exactly where the first
  // frame ends. A frame whose successor lies past the bytes given does not match.
  return MatchesMP3Header(b, s);
}

std::optional<std::string> MatchAudioVideo(std::string_view b) {
  constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;
  // The literal is split because "A" is a hex digit: written in one piece, the last \x00 escape
  // would swallow it. "WAVE" below needs no split.
  if (Matches(b,
              "FORM\x00\x00\x00\x00"
              "AIFF"sv,
              kRiffMask))
    return "audio/aiff";
  if (Matches(b, "ID3")) return "audio/mpeg";
  if (Matches(b, "OggS\x00"sv)) return "application/ogg";
  if (Matches(b, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (Matches(b,
              "RIFF\x00\x00\x00\x00"
              "AVI "sv,
              kRiffMask))
    return "video/avi";
  if (Matches(b, "RIFF\x00\x00\x00\x00WAVE"sv, kRiffMask)) return "audio/wave";
  if (MatchesMP4(b)) return "video/mp4";
  if (MatchesWebM(b)) return "video/webm";
  // This has no fixed signature to rest on, so it runs after the formats that do.
  if (MatchesMP3WithoutID3(b)) return "audio/mpeg";
  return std::nullopt;
}

std::optional<std::string> MatchArchive(std::string_view b) {
  if (Matches(b, "\x1F\x8B\x08")) return "application/x-gzip";
  // Formats built on zip, such as office documents, begin with the same bytes and are reported as
  // zip too.
  if (Matches(b, "PK\x03\x04")) return "application/zip";
  if (Matches(b, "Rar!\x1A\x07\x00"sv)) return "application/x-rar-compressed";
  return std::nullopt;
}

bool IsValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    json::DecodedRune d = json::DecodeRune(s.substr(i));
    // A genuine U+FFFD in the text is three bytes wide, so width 1 tells a malformed byte from it.
    if (d.rune == json::kReplacementChar && d.width == 1) return false;
    i += d.width;
  }
  return true;
}

}  // namespace

std::string SniffContentType(std::string_view body) {
  std::string_view b = body.substr(0, std::min(body.size(), kSniffLength));
  if (MatchesHTML(b)) return "text/html; charset=utf-8";
  if (Matches(b, "<?xml", {}, /*skip_whitespace=*/true)) return "text/xml; charset=utf-8";
  if (Matches(b, "%PDF-")) return "application/pdf";
  if (Matches(b, "%!PS-Adobe-")) return "application/postscript";
  // The byte-order marks must come before the audio checks: 0xFF 0xFE also passes for the first
  // two bytes of an MP3 frame header.
  if (Matches(b, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (Matches(b, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (Matches(b, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (auto t = MatchImage(b)) return *t;
  if (auto t = MatchAudioVideo(b)) return *t;
  if (auto t = MatchArchive(b)) return *t;
  // JSON and other unmarked text have no signature and end up here as plain text, as does an empty
  // body.
  for (char c : b) {
    if (IsBinaryDataByte(static_cast<uint8_t>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

bool IsUTF8TextFile(std::string_view body) {
  std::string type = SniffContentType(body);
  static constexpr std::string_view kTextual[] = {"text/",
                                                  "application/json",
                                                  "application/xml",
                                                  "application/javascript",
                                                  "application/x-javascript",
                                                  "application/ecmascript",
                                                  "application/x-ecmascript"};
  for (std::string_view prefix : kTextual) {
    // Text marked as UTF-16 has a "text/" type but fails here, since 0xFE and 0xFF never occur in
    // UTF-8.
    if (type.starts_with(prefix)) return IsValidUTF8(body);
  }
  return false;
}

}  // namespace kiv::cli::output
