/*
 * Each step converts one item and stores the result, so Current can be read repeatedly without
 * converting again.
 */
#include "cli/listprint/safe_iterator.h"

#include <vector>

#include <kiv/base/joined_error.h>

#include "term/safe_text.h"

namespace kiv::cli::listprint {

bool SafeIterator::Next() {
  // At the end of the list the last item's text and error stay as they were.
  if (!items_.Next()) return false;
  base::Result<output::Value> value = items_.CurrentJSON();
  current_ = output::SafeItem(value ? term::SafeJSON(value->RawJSON()) : std::string());
  if (value) {
    // A good item clears the error of the one before it.
    err_.reset();
  } else {
    err_ = value.error();
  }
  return value.has_value();
}

std::optional<base::Error> SafeIterator::Err() const {
  std::vector<base::Error> errors;
  if (err_) errors.push_back(*err_);
  if (std::optional<base::Error> wrapped = items_.Err()) errors.push_back(std::move(*wrapped));
  return base::JoinErrors(std::move(errors));
}

}  // namespace kiv::cli::listprint
