// A provider that keeps ended spans in memory, and an error handler that keeps reports, for
// the duration of one test.
#ifndef KIV_TESTS_TELEMETRY_RECORDING_H_
#define KIV_TESTS_TELEMETRY_RECORDING_H_

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kiv/telemetry/provider.h>

namespace kiv::telemetry {

// Captures what the telemetry layer emits while a test runs, so the test can assert on it
// afterwards. SetUp installs the span processor and the error handler, ended spans and error
// messages gather in two vectors, and TearDown undoes the setup so that later tests start clear.
// Spans sit in the order they ended, which puts a parent after the children it outlives.
class MemoryProcessor : public SpanProcessor {
 public:
  void OnEnd(SpanData span) override {
    std::lock_guard lock(mu);
    spans.push_back(std::move(span));
  }
  std::mutex mu;
  std::vector<SpanData> spans;
};

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallProvider(processor, std::nullopt);
    SetErrorHandler([this](const base::Error& e) {
      std::lock_guard lock(mu_);
      reports.push_back(e.message());
    });
  }
  void TearDown() override {
    UninstallProvider();
    SetErrorHandler(nullptr);
    SetPropagatorsInstalled(false);
  }
  // A failed EXPECT does not stop the test, so at() is what keeps an empty list from being read
  // past its end.
  const SpanData& Only() {
    EXPECT_EQ(processor->spans.size(), 1u);
    return processor->spans.at(0);
  }

  std::shared_ptr<MemoryProcessor> processor = std::make_shared<MemoryProcessor>();
  std::vector<std::string> reports;

 private:
  std::mutex mu_;
};

inline const AttributeValue* Attr(const SpanData& span, std::string_view key) {
  const Attribute* a = FindAttribute(span.attributes, key);
  return a ? &a->value : nullptr;
}
inline std::string StrAttr(const SpanData& span, std::string_view key) {
  const AttributeValue* v = Attr(span, key);
  return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "<none>";
}

}  // namespace kiv::telemetry

#endif  // KIV_TESTS_TELEMETRY_RECORDING_H_
