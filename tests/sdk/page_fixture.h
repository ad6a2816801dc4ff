// A list endpoint over the scripted transport: the first page comes from the script, every
// request is recorded.
#ifndef KIV_TESTS_SDK_PAGE_FIXTURE_H_
#define KIV_TESTS_SDK_PAGE_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include <kiv/sdk/options.h>
#include <kiv/sdk/pagination/auto_pager.h>
#include <kiv/sdk/pagination/page.h>

#include "fake_transport.h"

namespace kiv::sdk::pagination {

class PageTest : public ::testing::Test {
 public:
  static testing::FakeReply Json(std::string body, int status = 200) {
    return testing::FakeReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
  }

 protected:
  RequestOptions Options(RequestOptions extra = {}) {
    RequestOptions all = {option::WithBaseURL("http://api.test/"), option::WithHTTPClient(&fake_),
                          option::WithMaxRetries(0)};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  // The first page of "v1/things" with `query` ("limit=2&before_id=") as its parameters.
  template <class PageT>
  base::Result<std::optional<PageT>> First(std::string_view query = "", RequestOptions extra = {},
                                           base::Context context = base::Context::Background()) {
    RequestParams params;
    std::string q(query);
    params.query = [q]() -> base::Result<http::Values> { return http::ParseQuery(q).values; };
    return ListPage<PageT>(context, "v1/things", params, Options(std::move(extra)));
  }

  template <class PageT>
  AutoPager<PageT> Pager(std::string_view query = "") {
    return AutoPager<PageT>(First<PageT>(query));
  }

  // The URL of the `i`-th request sent.
  std::string Sent(size_t i) const { return i < fake_.sent.size() ? fake_.sent[i].url : ""; }

  testing::FakeTransport fake_;
};

}  // namespace kiv::sdk::pagination

#endif  // KIV_TESTS_SDK_PAGE_FIXTURE_H_
