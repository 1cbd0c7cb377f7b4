#include "cypher/operators/partial_agg.h"

#include "core/graph/compact_props.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/compute_aggregate.h"
#include "cypher/temporal/temporal_arith.h"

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
      if (v.kind() == core::PropertyKind::Int || v.kind() == core::PropertyKind::Float) {
        if (saw_duration_) refuse_mix(property_to_value(v));
        saw_number_ = true;
      }
      if (v.kind() == core::PropertyKind::Int) {
        int_total_ += v.as_int();
        float_total_ += static_cast<double>(v.as_int());
      } else if (v.kind() == core::PropertyKind::Float) {
        float_total_ += v.as_float();
        saw_float_ = true;
      } else {
        add_duration(property_to_value(v));
      }
      saw_value_ = true;
      ++count_;
      return;
  }
}

void PartialAgg::refuse_mix(const CypherValue& value) const {
  const std::string function = tag_ == Tag::Sum ? "sum()" : "avg()";
  throw CypherError::type(
      function +
      (saw_duration_ ? " requires duration values, got " : " requires numeric values, got ") +
      std::string(value.type_name()));
}

void PartialAgg::add_duration(const CypherValue& value) {
  if (!value.is(ValueKind::Duration) || saw_number_) refuse_mix(value);
  saw_duration_ = true;
  const temporal::CypherDuration& d = value.as_duration();
  duration_months_ += d.months;
  duration_days_ += d.days;
  duration_nanos_ += temporal::total_nanos(d);
}

CypherValue PartialAgg::duration_result() const {
  const temporal::CypherDuration total =
      temporal::duration_from_total(eval::checked_integer_total(duration_months_),
                                    eval::checked_integer_total(duration_days_), duration_nanos_);
  if (tag_ == Tag::Sum) return CypherValue::duration(total);
  return CypherValue::duration(temporal::duration_div_number(total, static_cast<double>(count_)));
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
      if (saw_duration_) refuse_mix(CypherValue::integer(v));
      saw_number_ = true;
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
      if (saw_duration_) refuse_mix(CypherValue::integer(column.min));
      saw_number_ = true;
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
      if ((saw_duration_ && part.saw_number_) || (saw_number_ && part.saw_duration_)) {
        throw CypherError::type(std::string(tag_ == Tag::Sum ? "sum()" : "avg()") +
                                " requires numeric values, got DURATION");
      }
      saw_number_ = saw_number_ || part.saw_number_;
      saw_duration_ = saw_duration_ || part.saw_duration_;
      duration_months_ += part.duration_months_;
      duration_days_ += part.duration_days_;
      duration_nanos_ += part.duration_nanos_;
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
      if (saw_duration_) return duration_result();
      if (saw_float_) return CypherValue::floating(float_total_);
      return CypherValue::integer(eval::checked_integer_total(int_total_));
    case Tag::Avg:
      if (count_ == 0) return CypherValue::null();
      if (saw_duration_) return duration_result();
      // Integers alone: their exact total divided, as the general aggregation does.
      if (!saw_float_) {
        return CypherValue::floating(static_cast<double>(int_total_) / static_cast<double>(count_));
      }
      return CypherValue::floating(float_total_ / static_cast<double>(count_));
  }
  return CypherValue::null();
}

}  // namespace lumivale::cypher::operators
