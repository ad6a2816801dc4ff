/*
 * Maps the operation's page kind, known only at run time, to the page type its auto-pager is
 * compiled for, and returns the list printer's status unchanged.
 */
#include "cli/handlers/list_items.h"

#include "cli/listprint/list_printer.h"

namespace kiv::cli::handlers {
namespace {

// Each page type yields a different pager type; the template overload of ShowJSONIterator wraps it
// in an ItemIterator, so one printing loop serves them all.
template <class PageT>
base::Status Walk(const CommandRow& row, const base::Context& context,
                  const sdk::RequestOptions& service, const sdk::Call& call, int64_t max_items,
                  output::ShowJSONOpts opts) {
  return listprint::ShowJSONIterator(
      sdk::InvokeListAutoPaging<PageT>(context, *row.op, service, call), max_items,
      std::move(opts));
}

}  // namespace

base::Status ListItems(const CommandRow& row, const base::Context& context,
                       const sdk::RequestOptions& service, const sdk::Call& call, int64_t max_items,
                       output::ShowJSONOpts opts) {
  using namespace sdk::pagination;
  switch (row.op->page) {
    case api::PageKind::kPageCursor:
      return Walk<PageCursor<>>(row, context, service, call, max_items, std::move(opts));
    case api::PageKind::kBidirectionalPageCursor:
      return Walk<BidirectionalPageCursor<>>(row, context, service, call, max_items,
                                             std::move(opts));
    case api::PageKind::kReportPageCursor:
      return Walk<ReportPageCursor<>>(row, context, service, call, max_items, std::move(opts));
    case api::PageKind::kPage:
    case api::PageKind::kNone:
      break;
  }
  // Reached by kPage and kNone. The switch has no default, so a compiler that warns about
  // unhandled enumerators can point out a newly added kind.
  return Walk<Page<>>(row, context, service, call, max_items, std::move(opts));
}

}  // namespace kiv::cli::handlers
