#include "cypher/operators/partial_agg.h"

#include "core/graph/compact_props.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/compute_aggregate.h"

namespace lumivale::cypher::operators {

PartialAgg PartialAgg::make(PropertyAggKind kind) {
  PartialAgg state;
  switch (kind) {
    case PropertyAggKind::CountRows:
    case PropertyAggKind::CountProperty:
      state.tag_ = Tag::Count;
      break;
    case PropertyAggKind::Min:
      state.tag_ = Tag::Min;
      break;
    case PropertyAggKind::Max:
      state.tag_ = Tag::Max;
      break;
    case PropertyAggKind::Sum:
      state.tag_ = Tag::Sum;
      break;
    case PropertyAggKind::Avg:
      state.tag_ = Tag::Avg;
      break;
  }
  return state;
}

// The same order as min() and max() over rows: the total value order, ties keep the held value.
void PartialAgg::offer(CypherValue value) {
  if (!best_) {
    best_ = std::move(value);
    return;
  }
  const auto wins = tag_ == Tag::Min ? eval::Ordering::Less : eval::Ordering::Greater;
  if (eval::compare_values(value, *best_) == wins) best_ = std::move(value);
}

void PartialAgg::accumulate_value(const PropertyAggSpec& spec,
                                  const std::vector<std::optional<core::PropertyValue>>& row,
                                  const PropertyColumnMap& columns) {
  static const std::optional<core::PropertyValue> kNone;
  accumulate_cell(spec.kind, spec.kind == PropertyAggKind::CountRows
                                 ? kNone
                                 : row.at(columns.at(*spec.property)));
}

void PartialAgg::accumulate_cell(PropertyAggKind kind,
                                 const std::optional<core::PropertyValue>& cell) {
  if (kind == PropertyAggKind::CountRows) {
    ++count_;
    return;
  }
  if (!cell || cell->is_null()) return;
  const core::PropertyValue& v = *cell;
  switch (tag_) {
    case Tag::Count:
      ++count_;
      return;
    case Tag::Min:
    case Tag::Max:
      offer(property_to_value(v));
      return;
    case Tag::Sum:
    case Tag::Avg:
      if (v.kind() == core::PropertyKind::Int) {
        int_total_ += v.as_int();
        float_total_ += static_cast<double>(v.as_int());
      } else if (v.kind() == core::PropertyKind::Float) {
        float_total_ += v.as_float();
        saw_float_ = true;
      } else {
        throw CypherError::type(std::string(tag_ == Tag::Sum ? "sum()" : "avg()") +
                                " requires numeric values, got " +
                                std::string(property_to_value(v).type_name()));
      }
      saw_value_ = true;
      ++count_;
      return;
  }
}

void PartialAgg::accumulate_column(PropertyAggKind kind, const ColumnBatch& batch, std::size_t c,
                                   std::size_t rows) {
  if (kind == PropertyAggKind::CountRows) return;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t cell = r * batch.columns + c;
    if (batch.present[cell] == core::kPresentInt) add_integer(kind, batch.values[cell]);
  }
}

void PartialAgg::add_integer(PropertyAggKind kind, std::int64_t v) {
  switch (kind) {
    case PropertyAggKind::CountRows:
    case PropertyAggKind::CountProperty:
      ++count_;
      return;
    case PropertyAggKind::Min:
    case PropertyAggKind::Max:
      if (best_ && best_->is(ValueKind::Integer)) {
        const std::int64_t b = best_->as_int();
        if (kind == PropertyAggKind::Min ? v < b : v > b) best_ = CypherValue::integer(v);
      } else {
        offer(CypherValue::integer(v));
      }
      return;
    case PropertyAggKind::Sum:
    case PropertyAggKind::Avg:
      int_total_ += v;
      float_total_ += static_cast<double>(v);
      saw_value_ = true;
      ++count_;
      return;
  }
}

void PartialAgg::add_summary(PropertyAggKind kind, const ColumnSummary& column) {
  if (column.count == 0) return;
  switch (kind) {
    case PropertyAggKind::CountRows:
    case PropertyAggKind::CountProperty:
      count_ += column.count;
      return;
    case PropertyAggKind::Min:
      add_integer(kind, column.min);
      return;
    case PropertyAggKind::Max:
      add_integer(kind, column.max);
      return;
    case PropertyAggKind::Sum:
    case PropertyAggKind::Avg:
      int_total_ += column.total;
      float_total_ = column.float_total;
      saw_value_ = true;
      count_ += column.count;
      return;
  }
}

void PartialAgg::merge(const PartialAgg& part) {
  if (part.tag_ != tag_) return;
  switch (tag_) {
    case Tag::Count:
      count_ += part.count_;
      return;
    case Tag::Min:
    case Tag::Max:
      if (part.best_) offer(*part.best_);
      return;
    case Tag::Sum:
    case Tag::Avg:
      int_total_ += part.int_total_;
      float_total_ += part.float_total_;
      saw_float_ = saw_float_ || part.saw_float_;
      saw_value_ = saw_value_ || part.saw_value_;
      count_ += part.count_;
      return;
  }
}

CypherValue PartialAgg::finish() const {
  switch (tag_) {
    case Tag::Count:
      return CypherValue::integer(static_cast<std::int64_t>(count_));
    case Tag::Min:
    case Tag::Max:
      return best_ ? *best_ : CypherValue::null();
    case Tag::Sum:
      if (!saw_value_) return CypherValue::integer(0);
      if (saw_float_) return CypherValue::floating(float_total_);
      return CypherValue::integer(eval::checked_integer_total(int_total_));
    case Tag::Avg:
      if (count_ == 0) return CypherValue::null();
      return CypherValue::floating(float_total_ / static_cast<double>(count_));
  }
  return CypherValue::null();
}

}  // namespace lumivale::cypher::operators
