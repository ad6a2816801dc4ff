// A fixture whose client sends everything to a FakeTransport at http://api.test, with no
// environment defaults and no retries, so a test sees exactly what one call sends.
#ifndef KIV_TESTS_SDK_FAKE_CLIENT_H_
#define KIV_TESTS_SDK_FAKE_CLIENT_H_

#include <gtest/gtest.h>

#include <kiv/base/context.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>

#include "fake_transport.h"

namespace kiv::sdk::testing {

class FakeClientTest : public ::testing::Test {
 public:
  RequestOptions Client() {
    return NewClient({WithoutEnvironmentDefaults(), option::WithHTTPClient(&transport_),
                      option::WithBaseURL("http://api.test"), option::WithMaxRetries(0)})
        .options();
  }
  base::Context ctx_ = base::Context::Background();
  FakeTransport transport_;
};

}  // namespace kiv::sdk::testing

#endif  // KIV_TESTS_SDK_FAKE_CLIENT_H_
