#include "yaml/parser.h"

#include <libfyaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace kiv::yaml {
namespace {

std::string Amount(size_t size) {
  return size >= (size_t{1} << 20) ? std::to_string(size >> 20) + " MiB"
         : size >= 1024            ? std::to_string(size >> 10) + " KiB"
                                   : std::to_string(size) + " bytes";
}

// What the parser said of a fault without a place, as a reason for the user: its words, but
// for the few it says in words of its own making, and none for a step of its own that failed
// ("fy_...() failed"), which names no fault of the text.
std::string Reason(std::string_view said) {
  constexpr std::string_view kVersion = "unsupport version number ";
  if (said.starts_with(kVersion)) {
    return "YAML version " + std::string(said.substr(kVersion.size())) + " is not supported";
  }
  if (said.find("() failed") != std::string_view::npos) return {};
  return std::string(said);
}

}  // namespace

base::Error OutOfMemoryError() {
  return base::Error("out of memory", std::make_shared<OutOfMemory>());
}

base::Error UnreadableError(std::string reason) {
  std::string message = reason.empty() ? "the text could not be read" : reason;
  return base::Error(std::move(message), std::make_shared<Unreadable>(std::move(reason)));
}

base::Error CouldNotRead(std::string_view input, size_t size, const base::Error& unreadable) {
  const auto* why = unreadable.As<Unreadable>();
  std::string reason = why != nullptr ? why->reason : std::string();
  std::string message = std::string(input) + " (" + Amount(size) + ") could not be read";
  if (!reason.empty()) message += ": " + reason;
  if (unreadable.Is<OutOfMemory>()) {
    return base::Error(std::move(message), std::make_shared<OutOfMemory>());
  }
  return base::Error(std::move(message), std::make_shared<Unreadable>(std::move(reason)));
}

base::Error NoMemoryFor(std::string_view input, size_t size) {
  return CouldNotRead(input, size, OutOfMemoryError());
}

Parser::Parser(std::string_view text) {
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;
  // Errors with a place are collected; the others come here, bare of any prefix.
  diag_cfg.output_fn = &Parser::Said;
  diag_cfg.user = this;
  diag_cfg.level = FYET_ERROR;
  diag_cfg.colorize = false;
  diag_cfg.show_source = false;
  diag_cfg.show_position = false;
  diag_cfg.show_type = false;
  diag_cfg.show_module = false;
  diag_ = fy_diag_create(&diag_cfg);
  if (diag_ != nullptr) fy_diag_set_collect_errors(diag_, true);
  fy_parse_cfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.flags =
      static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE |
                                      FYPCF_ALLOW_DUPLICATE_KEYS | FYPCF_DISABLE_DEPTH_LIMIT);
  cfg.diag = diag_;
  parser_ = fy_parser_create(&cfg);
  // An empty view may hold no pointer, which the parser takes for no text at all.
  const char* data = text.data() != nullptr ? text.data() : "";
  if (parser_ != nullptr && fy_parser_set_string(parser_, data, text.size()) != 0) {
    // Only memory fails it for a new parser; its callers then say so.
    fy_parser_destroy(parser_);
    parser_ = nullptr;
  }
}

Parser::~Parser() {
  if (parser_ != nullptr) fy_parser_destroy(parser_);
  if (diag_ != nullptr) {
    // Collected errors are freed only when collecting stops, not with the diagnostics.
    fy_diag_set_collect_errors(diag_, false);
    fy_diag_unref(diag_);
  }
}

void Parser::Said(fy_diag* /*diag*/, void* self, const char* text, size_t size) {
  auto* parser = static_cast<Parser*>(self);
  if (parser->said_all_) return;
  std::string_view part(text, size);
  size_t end = part.find('\n');
  parser->said_all_ = end != std::string_view::npos;
  part = part.substr(0, end);
  size_t room = sizeof parser->said_ - parser->said_size_;
  size_t n = std::min(room, part.size());
  std::memcpy(parser->said_ + parser->said_size_, part.data(), n);
  parser->said_size_ += n;
}

fy_event* Parser::Parse() {
  // Memory running out inside the parser leaves no error of its own but this.
  errno = 0;
  fy_event* event = fy_parser_parse(parser_);
  if (event == nullptr && errno == ENOMEM) out_of_memory_ = true;
  return event;
}

fy_token* Parser::Scan() {
  errno = 0;
  fy_token* token = fy_scan(parser_);
  if (token == nullptr && errno == ENOMEM) out_of_memory_ = true;
  return token;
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
  if (out_of_memory_ || diag_ == nullptr || parser_ == nullptr) {
    return {OutOfMemoryError(), {}, false};
  }
  std::string_view said(said_, said_size_);
  while (!said.empty() && (said.back() == ' ' || said.back() == '\r')) said.remove_suffix(1);
  return {UnreadableError(Reason(said)), {}, false};
}

}  // namespace kiv::yaml
