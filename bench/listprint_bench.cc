// The list printer's own cost per item, without the fetch: 100,000 items of one parsed page
// printed as JSON lines (whole, and one member through a transform) into /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <kiv/json/document.h>

#include "cli/listprint/list_printer.h"
#include "cli/output/writer.h"

namespace {

constexpr int kItems = 100000;

std::shared_ptr<const kiv::json::Document> Page() {
  // Parsed once and then shared: later calls copy only the pointer, so each run walks the same
  // document.
  static const auto page = [] {
    std::string text = R"({"data":[)";
    for (int i = 0; i < kItems; ++i) {
      if (i > 0) text += ',';
      text += R"({"id":"model-)" + std::to_string(100000 + i) + R"(","type":"model",)";
      text += R"("display_name":"Model )" + std::to_string(i) + R"(","created_at":")";
      // The day runs from 10 to 27, so it needs no padding and is valid in January: item 17 gets
      // 27 and item 18 gets 10 again.
      text += "2026-01-" + std::to_string(10 + i % 18) + R"(T00:00:00Z","max_tokens":)";
      text += std::to_string(1000 + i) + "}";
    }
    text += R"(],"has_more":false})";
    return std::make_shared<const kiv::json::Document>(kiv::json::Document::Parse(std::move(text)));
  }();
  return page;
}

// The items of one page already in memory, the way an auto-pager hands them out.
class PageItems final : public kiv::cli::listprint::ItemIterator {
 public:
  explicit PageItems(std::shared_ptr<const kiv::json::Document> page)
      : page_(std::move(page)), data_(page_->root().Get("data")), next_(data_.begin()) {}
  bool Next() override {
    // `current_` is set only here, so `Next` must have returned true before `CurrentJSON` is
    // called.
    if (next_ == data_.end()) return false;
    current_ = *next_++;
    return true;
  }
  kiv::base::Result<kiv::cli::output::Value> CurrentJSON() const override {
    // The view refers into the parsed page, so the value is given the shared document together
    // with it.
    return kiv::cli::output::Value(page_, current_);
  }
  std::optional<kiv::base::Error> Err() const override { return std::nullopt; }
  // True after the 99,999th item and false after the 100,000th, without moving the iterator.
  bool NextIsBuffered() const override { return next_ != data_.end(); }

 private:
  // The order of these members matters: they are initialised as declared, `data_` from `page_` and
  // `next_` from `data_`.
  std::shared_ptr<const kiv::json::Document> page_;
  kiv::json::View data_;
  kiv::json::View::Iterator next_;
  kiv::json::View current_;
};

void PrintItems(benchmark::State& state, const std::string& transform) {
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The writer owns the descriptor, so it is not closed here; one writer serves all the
  // iterations.
  kiv::cli::output::FileWriter out(null_fd, "/dev/null", /*owns_fd=*/true);
  for (auto _ : state) {
    kiv::cli::output::ShowJSONOpts opts;
    opts.format = "jsonl";
    opts.transform = transform;
    opts.stdout_writer = &out;
    kiv::base::Status s =
        kiv::cli::listprint::ShowJSONIterator(std::make_unique<PageItems>(Page()), -1, opts);
    if (!s) state.SkipWithError(s.error().message().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// The empty transform leaves the items whole; the benchmark below picks out `id`, so the two
// differ only in that.
void BM_PrintJSONLines(benchmark::State& state) { PrintItems(state, ""); }
BENCHMARK(BM_PrintJSONLines)->Unit(benchmark::kMillisecond);

void BM_PrintTransformedJSONLines(benchmark::State& state) { PrintItems(state, "id"); }
BENCHMARK(BM_PrintTransformedJSONLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
