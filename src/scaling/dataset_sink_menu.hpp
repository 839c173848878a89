// Storing a dataset an analysis of this folder makes.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/dataset_store.hpp"
#include "core/session.hpp"
#include "scaling/record_sink.hpp"

namespace tarvo {

// Appends the records an analysis gives after the stored ones; commit makes
// them a dataset, labelled and current. Without commit nothing is stored.
// The caller has checked that a dataset can be added.
class DatasetSink final : public RecordSink {
 public:
  explicit DatasetSink(Session& s) : out_(s) {}
  bool add(std::int32_t h, std::int32_t k, std::int32_t l, float f, float sigma) override {
    return out_.add(h, k, l, f, sigma);
  }
  std::int32_t count() const override { return out_.count(); }
  // Store index of added record j (1-based).
  std::int32_t record(std::int32_t j) const { return out_.record(j); }
  void commit(std::string_view label) { out_.commit(label); }

 private:
  DatasetAppender out_;
};

}  // namespace tarvo
