#include "sdk/pagination/auto_pager.h"

#include "base/quote.h"

namespace kiv::sdk::pagination {

base::Error RepeatedPageError(const PageQuery& query) {
  return base::Error("pagination: the service named the page just fetched as its next page (" +
                     query.key + "=" + base::Quote(query.value) +
                     "); stopping instead of fetching it again");
}

}  // namespace kiv::sdk::pagination
