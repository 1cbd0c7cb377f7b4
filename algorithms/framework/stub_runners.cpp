#include "algorithms/framework/stub_runners.h"

#include <string>

#include "algorithms/framework/runner_frame.h"

namespace lumivale::algorithms {

namespace {

class NotAvailable final : public RunAlgorithm {
 public:
  NotAvailable(std::string_view name, bool writable) : name_(name), writable_(writable) {}
  bool writable() const override { return writable_; }
  void compute(const ProjectedGraph&) override {
    throw AlgorithmError::other("algorithm not available yet: " + std::string(name_));
  }
  AlgorithmOutput stream_rows(const RequestedColumns&) override { return {}; }
  AlgorithmOutput stats_row(double) override { return {}; }

 private:
  std::string_view name_;
  bool writable_;
};

}  // namespace

RunnerSet stub_runners(const AlgorithmEntry& entry) {
  const std::string_view name = entry.name;
  const bool writable = is_writable(entry.output_kind);
  return frame_runners([name, writable] { return std::make_unique<NotAvailable>(name, writable); });
}

}  // namespace lumivale::algorithms
