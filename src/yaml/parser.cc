#include "yaml/parser.h"

#include <libfyaml.h>

#include <cstring>
#include <memory>
#include <string>

namespace kiv::yaml {

base::Error OutOfMemoryError() {
  return base::Error("out of memory", std::make_shared<OutOfMemory>());
}

base::Error NoMemoryFor(std::string_view input, size_t size) {
  std::string amount = size >= (size_t{1} << 20) ? std::to_string(size >> 20) + " MiB"
                       : size >= 1024            ? std::to_string(size >> 10) + " KiB"
                                                 : std::to_string(size) + " bytes";
  return base::Error(std::string(input) + " (" + amount + ") could not be read: out of memory",
                     std::make_shared<OutOfMemory>());
}

Parser::Parser(std::string_view text) {
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;
  diag_cfg.output_fn = nullptr;
  diag_ = fy_diag_create(&diag_cfg);
  if (diag_ != nullptr) fy_diag_set_collect_errors(diag_, true);
  fy_parse_cfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.flags =
      static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE |
                                      FYPCF_ALLOW_DUPLICATE_KEYS | FYPCF_DISABLE_DEPTH_LIMIT);
  cfg.diag = diag_;
  parser_ = fy_parser_create(&cfg);
  if (parser_ != nullptr) fy_parser_set_string(parser_, text.data(), text.size());
}

Parser::~Parser() {
  if (parser_ != nullptr) fy_parser_destroy(parser_);
  if (diag_ != nullptr) {
    // Collected errors are freed only when collecting stops, not with the diagnostics.
    fy_diag_set_collect_errors(diag_, false);
    fy_diag_unref(diag_);
  }
}

Parser::Failure Parser::failure() const {
  void* iter = nullptr;
  if (diag_ != nullptr) {
    if (fy_diag_error* err = fy_diag_errors_iterate(diag_, &iter)) {
      Mark mark{err->line, err->column};
      return {ErrorAt(mark, err->msg != nullptr ? err->msg : "invalid YAML"), mark,
              err->module == FYEM_SCAN};
    }
  }
  return {OutOfMemoryError(), {}, false};
}

}  // namespace kiv::yaml
