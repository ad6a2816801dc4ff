// Key bindings and the one-line help that lists them.
#ifndef KIV_TERM_HELP_H_
#define KIV_TERM_HELP_H_

#include <string>
#include <vector>

#include "term/program.h"

namespace kiv::term {

struct Binding {
  std::vector<std::string> keys;  // key names, as keys.h gives them
  std::string help_key;           // shown in the help: "↑/k"
  std::string help_text;          // "up"
  bool enabled = true;

  bool Matches(const KeyMsg& key) const;
};

class Help {
 public:
  // 0: as wide as the bindings need.
  void SetWidth(int width) { width_ = width; }
  int width() const { return width_; }

  // "key text • key text • …": the enabled bindings in order; when the next one would not fit
  // in the width, " …" stands for it and the rest, if that fits.
  std::string ShortHelpView(const std::vector<const Binding*>& bindings) const;

 private:
  int width_ = 0;
};

}  // namespace kiv::term

#endif  // KIV_TERM_HELP_H_
