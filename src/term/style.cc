/*
 * Turns colour names and style flags into SGR escape sequences and lays out padded, bordered text.
 * Colours are reduced in steps: a hex colour stays as it is under kTrueColor, otherwise it becomes
 * the nearest palette index, and under kAnsi16 that index becomes the nearest basic colour. Render
 * wraps each line separately and adds blanks and borders outside those sequences. Empty parameters
 * make Wrap return plain text, which is how kNone and unusable colours end up without escapes.
 */
#include "term/style.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "term/width.h"
#include "term/wrap.h"

namespace kiv::term {
namespace {

struct Rgb {
  int r, g, b;
};

// The xterm values of the 16 basic colours.
constexpr std::array<Rgb, 16> kBasic = {{{0, 0, 0},
                                         {128, 0, 0},
                                         {0, 128, 0},
                                         {128, 128, 0},
                                         {0, 0, 128},
                                         {128, 0, 128},
                                         {0, 128, 128},
                                         {192, 192, 192},
                                         {128, 128, 128},
                                         {255, 0, 0},
                                         {0, 255, 0},
                                         {255, 255, 0},
                                         {0, 0, 255},
                                         {255, 0, 255},
                                         {0, 255, 255},
                                         {255, 255, 255}}};

// Expects an index from 0 to 255. After the 16 basic colours come the cube, read as three base-6
// digits, and then 24 greys. Index 75 gives 59 = 1*36 + 3*6 + 5, so the levels are 95, 175, 255;
// index 232 is grey 8 and 255 is grey 238.
Rgb PaletteRgb(int index) {
  if (index < 16) return kBasic[index];
  if (index < 232) {
    constexpr std::array<int, 6> kLevels = {0, 95, 135, 175, 215, 255};
    int i = index - 16;
    return {kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]};
  }
  int gray = 8 + 10 * (index - 232);
  return {gray, gray, gray};
}

// Compares squared RGB distances; the strict comparison lets the lowest index win a tie. Index 244
// is grey 128 and maps exactly to basic colour 8.
int NearestBasic(int index) {
  if (index < 16) return index;
  Rgb c = PaletteRgb(index);
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    long dr = c.r - kBasic[i].r, dg = c.g - kBasic[i].g, db = c.b - kBasic[i].b;
    long d = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// The palette colour nearest to `c` among the 6x6x6 cube and the grey ramp, as xterm draws them.
int NearestPalette(Rgb c) {
  int best = 16;
  long best_distance = -1;
  for (int i = 16; i < 256; ++i) {
    Rgb p = PaletteRgb(i);
    long dr = c.r - p.r, dg = c.g - p.g, db = c.b - p.b;
    long d = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// "#rrggbb" as its three components.
bool ParseHexColor(std::string_view color, Rgb* out) {
  if (color.size() != 7 || color[0] != '#') return false;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    const char* begin = color.data() + 1 + 2 * i;
    auto [end, ec] = std::from_chars(begin, begin + 2, v[i], 16);
    // The end check rejects a pair such as "1g", where from_chars succeeds after one digit.
    if (ec != std::errc() || end != begin + 2) return false;
  }
  *out = {v[0], v[1], v[2]};
  return true;
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string Wrap(std::string_view params, std::string_view text) {
  // Empty text gets no sequences, so an empty line stays empty. Otherwise the closing reset ends
  // all attributes on the same line, and blanks added afterwards are unstyled.
  if (params.empty() || text.empty()) return std::string(text);
  std::string out = "\x1b[";
  out += params;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

}  // namespace

std::string BackgroundParameters(std::string_view color, ColorProfile profile) {
  // The foreground's parameters name the same colour, ten higher for the basic ones.
  std::string fg = ForegroundParameters(color, profile);
  if (fg.empty()) return fg;
  // Palette and true colours differ from the foreground only in this prefix. What remains is a
  // lone basic code, which makes stoi valid: "34" becomes "44" and "94" becomes "104".
  if (fg.starts_with("38;")) return "48;" + fg.substr(3);
  return std::to_string(std::stoi(fg) + 10);
}

std::string ForegroundParameters(std::string_view color, ColorProfile profile) {
  if (color.empty() || profile == ColorProfile::kNone) return "";
  if (Rgb rgb; ParseHexColor(color, &rgb)) {
    if (profile == ColorProfile::kTrueColor) {
      return "38;2;" + std::to_string(rgb.r) + ";" + std::to_string(rgb.g) + ";" +
             std::to_string(rgb.b);
    }
    // Recurses once, since the index is now decimal text. "#d97a9c" is nearest to index 175 (215,
    // 135, 175), giving "38;5;175"; under kAnsi16 that goes on to basic colour 7, giving "37".
    return ForegroundParameters(std::to_string(NearestPalette(rgb)), profile);
  }
  int index = -1;
  auto [end, ec] = std::from_chars(color.data(), color.data() + color.size(), index);
  // The whole text must be one number from 0 to 255, so "12x", "-1" and "256" yield no colour.
  if (ec != std::errc() || end != color.data() + color.size() || index < 0 || index > 255) {
    return "";
  }
  if (profile == ColorProfile::kAnsi16) {
    int basic = NearestBasic(index);
    // Basic colours 0 to 7 use codes 30 to 37, and 8 to 15 use 90 to 97.
    return std::to_string(basic < 8 ? 30 + basic : 90 + basic - 8);
  }
  return "38;5;" + std::to_string(index);
}

std::string Style::Render(std::string_view text, ColorProfile profile) const {
  std::string params;
  if (profile != ColorProfile::kNone) {
    auto add = [&](std::string_view p) {
      if (p.empty()) return;
      if (!params.empty()) params += ';';
      params += p;
    };
    if (bold_) add("1");
    if (italic_) add("3");
    if (faint_) add("2");
    if (underline_) add("4");
    if (strikethrough_) add("9");
    if (reverse_) add("7");
    add(ForegroundParameters(foreground_, profile));
    add(BackgroundParameters(background_, profile));
  }

  std::vector<std::string_view> lines = SplitLines(text);
  bool boxed = border_ || pad_top_ || pad_right_ || pad_bottom_ || pad_left_;
  int widest = 0;
  if (boxed) {
    for (std::string_view line : lines) widest = std::max(widest, DisplayWidth(line));
  }

  std::vector<std::string> body;
  for (int i = 0; i < pad_top_; ++i) body.push_back("");
  for (std::string_view line : lines) {
    std::string drawn = Wrap(params, line);
    // The fill is computed from the unstyled line and added after the reset, so underline or
    // background does not extend over it. With lines "ab" and "abcd", the first gets two blanks.
    if (boxed) drawn += std::string(widest - DisplayWidth(line), ' ');
    body.push_back(std::move(drawn));
  }
  for (int i = 0; i < pad_bottom_; ++i) body.push_back("");
  int inner = widest + pad_left_ + pad_right_;
  for (std::string& line : body) {
    // Rows of vertical padding were added as empty strings and get their full width here, so that
    // the right border lines up.
    if (line.empty() && boxed) {
      line = std::string(inner, ' ');
    } else {
      line = std::string(pad_left_, ' ') + line + std::string(pad_right_, ' ');
    }
  }

  std::string out;
  if (border_) {
    std::string border_params = ForegroundParameters(border_color_, profile);
    // Each border piece carries its own colour and reset, so the text's style and the border's
    // never mix.
    std::string side = Wrap(border_params, "│");
    out += Wrap(border_params, "╭" + Repeat("─", inner) + "╮");
    for (const std::string& line : body) {
      out += '\n';
      out += side;
      out += line;
      out += side;
    }
    out += '\n';
    out += Wrap(border_params, "╰" + Repeat("─", inner) + "╯");
    return out;
  }
  for (size_t i = 0; i < body.size(); ++i) {
    if (i > 0) out += '\n';
    out += body[i];
  }
  return out;
}

}  // namespace kiv::term
