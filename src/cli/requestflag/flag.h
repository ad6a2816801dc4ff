// The per-run state of one flag: its value holder, how often it was given and whether it counts
// as set. The parser creates these only for the command that runs (and its ancestors' global
// flags); the constant FlagSpec says everything else.
#ifndef KIV_CLI_REQUESTFLAG_FLAG_H_
#define KIV_CLI_REQUESTFLAG_FLAG_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/value.h>

#include "cli/table/command_table.h"

namespace kiv::requestflag {

using json::List;
using json::Object;
using json::Value;

class InnerFlag;

// Looks up an environment variable: nullopt when unset, a (possibly empty) text when set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

class Flag {
 public:
  explicit Flag(const cli::FlagSpec& decl);
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

  const cli::FlagSpec& decl() const { return decl_; }
  std::string_view name() const { return decl_.name; }
  // Name then aliases.
  std::vector<std::string_view> Names() const;

  // Installs a fresh holder with the default; fails when the validator refuses the default.
  base::Status PreParse();
  // One occurrence, from the command line, a value source or piped data. Errors come back
  // unchanged (the value syntax's, or the validator's).
  base::Status Set(std::string_view text);
  // Fills an unset flag from the first of its environment variables that is set.
  base::Status PostParse(const EnvLookup& env);

  bool IsSet() const { return has_been_set_ || decl_.constant; }
  // The holder's value, or the default before any holder exists.
  const Value& Get() const;
  int64_t Count() const { return count_; }

  bool TakesValue() const { return decl_.kind != cli::ValueKind::kBool; }
  bool IsBoolFlag() const;
  bool IsMultiValueFlag() const;
  std::string_view TypeName() const;
  // The holder's text form; empty before any holder exists.
  std::string GetValue() const;

  // Whether the parser itself must see this flag given: only flags with no place in the
  // request (and the parser's own options).
  bool IsRequired() const;
  // Whether the request assembly must find this flag given or supplied by piped data.
  bool IsRequiredAsFlagOrStdin() const { return decl_.required && !decl_.constant; }
  bool HasRequestDestination() const;

  // Inner flags' side: makes sure an any-typed flag holds an object to put fields into, and
  // stores one field.
  void SeedInnerCollection();
  void SetInnerField(std::string_view key, Value value);
  // The holder, created from the default when missing (piped data completes objects in it).
  Value& MutableValue();

  std::vector<std::unique_ptr<InnerFlag>>& inner_flags() { return inner_flags_; }
  const std::vector<std::unique_ptr<InnerFlag>>& inner_flags() const { return inner_flags_; }

 private:
  base::Status HolderSet(std::string_view text);
  base::Status HolderSetArrayOrItem(std::string_view text);
  base::Status Validate() const;

  const cli::FlagSpec& decl_;
  Value default_;
  std::optional<base::Error> default_error_;
  std::optional<Value> holder_;
  bool applied_ = false;
  bool has_been_set_ = false;
  int64_t count_ = 0;
  std::vector<std::unique_ptr<InnerFlag>> inner_flags_;
};

// One field of an outer flag's value, given as a flag of its own.
class InnerFlag {
 public:
  InnerFlag(const cli::InnerFlagSpec& decl, Flag* outer) : decl_(decl), outer_(outer) {}

  const cli::InnerFlagSpec& decl() const { return decl_; }
  std::string_view name() const { return decl_.name; }
  std::vector<std::string_view> Names() const;
  Flag* outer() const { return outer_; }

  base::Status Set(std::string_view text);
  bool IsSet() const { return has_been_set_; }
  bool TakesValue() const { return decl_.kind != cli::ValueKind::kBool; }
  bool IsBoolFlag() const { return decl_.kind == cli::ValueKind::kBool; }
  std::string_view TypeName() const;

 private:
  const cli::InnerFlagSpec& decl_;
  Flag* outer_;
  bool has_been_set_ = false;
};

// The flags of one command for one run, inner flags right behind their outer flag.
class FlagSet {
 public:
  explicit FlagSet(std::span<const cli::FlagSpec> specs);

  // One entry of the flag list in help and parsing order: a flag, or an inner flag.
  struct Entry {
    Flag* flag = nullptr;
    InnerFlag* inner = nullptr;
  };
  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<std::unique_ptr<Flag>>& flags() const { return flags_; }
  Flag* Find(std::string_view name) const;

  // PreParse and PostParse of every flag, in order; the first error ends the pass.
  base::Status PreParse();
  base::Status PostParse(const EnvLookup& env);

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<Entry> entries_;
};

}  // namespace kiv::requestflag

#endif  // KIV_CLI_REQUESTFLAG_FLAG_H_
