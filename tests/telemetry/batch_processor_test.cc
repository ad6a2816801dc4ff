// The batch processor's capped queue: recording never waits, and what it drops is counted.
#include "kiv/telemetry/batch_processor.h"

#include <gtest/gtest.h>

namespace kiv::telemetry {
namespace {

class CountingExporter : public SpanExporter {
 public:
  explicit CountingExporter(size_t* exported) : exported_(exported) {}
  base::Status Export(const std::vector<SpanData>& spans, Clock::time_point) override {
    *exported_ += spans.size();
    return {};
  }

 private:
  size_t* exported_;
};

TEST(BatchProcessorTest, FullQueueDropsAndCounts) {
  size_t exported = 0;
  BatchSettings s;
  s.max_queue_size = 2;
  s.max_export_batch_size = 2;
  s.schedule_delay = std::chrono::hours(1);
  {
    auto started = BatchSpanProcessor::Start(std::make_unique<CountingExporter>(&exported), s);
    ASSERT_TRUE(started);
    BatchSpanProcessor& p = **started;
    // The worker may take a full batch at any moment, so fill past any batch it could take.
    for (int i = 0; i < 1000; ++i) p.OnEnd(SpanData{});
    base::Status done = p.Shutdown(SpanExporter::Clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(exported + p.dropped(), 1000u);
    EXPECT_GT(p.dropped(), 0u);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(),
              std::to_string(p.dropped()) + " spans dropped: the export queue was full");
    // After shutdown nothing more is taken.
    p.OnEnd(SpanData{});
    EXPECT_EQ(exported + p.dropped(), 1001u);
  }
}

TEST(BatchProcessorTest, ShutdownExportsWhatIsQueued) {
  size_t exported = 0;
  BatchSettings s;
  s.schedule_delay = std::chrono::hours(1);
  auto started = BatchSpanProcessor::Start(std::make_unique<CountingExporter>(&exported), s);
  ASSERT_TRUE(started);
  BatchSpanProcessor& p = **started;
  for (int i = 0; i < 3; ++i) p.OnEnd(SpanData{});
  EXPECT_TRUE(p.Shutdown(SpanExporter::Clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(exported, 3u);
  EXPECT_EQ(p.dropped(), 0u);
}

}  // namespace
}  // namespace kiv::telemetry
