#include "apoc/arrow/ipc_reader.h"

#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/graph/property_value.h"
#include "apoc/arrow/format/file_generated.h"
#include "apoc/arrow/format/message_generated.h"
#include "apoc/arrow/format/schema_generated.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/temporal/temporal_values.h"

namespace lumivale::apoc::arrow {

using cypher::CypherError;
using cypher::CypherValue;

namespace {

namespace fb = lumivale::arrow_format;

static_assert(std::endian::native == std::endian::little,
              "the Arrow reader reads little-endian cells as host integers");

constexpr std::string_view kMagic = "ARROW1";
// The leading magic with its padding, the footer's length and the closing magic.
constexpr std::size_t kFraming = 8 + 4 + 6;
constexpr std::uint32_t kContinuation = 0xFFFFFFFFu;
// Flatbuffers tables nest at most this deep in a schema we accept.
constexpr flatbuffers::uoffset_t kMaxDepth = 64;
constexpr flatbuffers::uoffset_t kMaxTables = 1'000'000;

[[noreturn]] void fail(std::string text) {
  throw CypherError::runtime("arrow: " + std::move(text));
}

std::string quoted(const flatbuffers::String* name) {
  return "'" + (name ? name->str() : std::string()) + "'";
}

template <class T>
T load(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A copy of FlatBuffers bytes on an 8-byte boundary, so the verifier's alignment test and the
// accessors' loads hold wherever the bytes sat in the file.
class AlignedCopy {
 public:
  explicit AlignedCopy(std::span<const std::uint8_t> bytes)
      : words_((bytes.size() + 7) / 8), size_(bytes.size()) {
    if (!bytes.empty()) std::memcpy(words_.data(), bytes.data(), bytes.size());
  }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(words_.data()); }
  std::size_t size() const { return size_; }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t size_;
};

// Element `index` of a vector of structs, copied out: the verifier checks a vector's place but not
// that its elements sit on their own alignment.
template <class Struct>
Struct struct_at(const flatbuffers::Vector<const Struct*>& vector, std::size_t index) {
  Struct out;
  std::memcpy(&out, vector.Data() + index * sizeof(Struct), sizeof(Struct));
  return out;
}

template <class Table>
const Table* verified_root(const AlignedCopy& copy) {
  flatbuffers::Verifier verifier(copy.data(), copy.size(), kMaxDepth, kMaxTables);
  if (!verifier.VerifyBuffer<Table>(nullptr)) return nullptr;
  return flatbuffers::GetRoot<Table>(copy.data());
}

// Where the decodable columns of a batch find their node and first buffer.
struct FieldSlots {
  std::size_t node = 0;
  std::size_t buffer = 0;
};

// Walks one field of the schema over the batch's nodes and buffers, as the format lays them out.
class LayoutWalk {
 public:
  LayoutWalk(const fb::RecordBatch& batch, std::size_t batch_number)
      : batch_(batch), number_(batch_number) {}

  void field(const fb::Field& field) {
    ++nodes_;
    if (field.dictionary() != nullptr) {
      // The batch holds the indices; the values sit in a dictionary batch.
      buffers_ += 2;
      return;
    }
    const auto* children = field.children();
    switch (field.type_type()) {
      case fb::Type_Null:
        break;
      case fb::Type_Int:
      case fb::Type_FloatingPoint:
      case fb::Type_Bool:
      case fb::Type_Decimal:
      case fb::Type_Date:
      case fb::Type_Time:
      case fb::Type_Timestamp:
      case fb::Type_Interval:
      case fb::Type_Duration:
      case fb::Type_FixedSizeBinary:
        buffers_ += 2;
        break;
      case fb::Type_Binary:
      case fb::Type_Utf8:
      case fb::Type_LargeBinary:
      case fb::Type_LargeUtf8:
        buffers_ += 3;
        break;
      case fb::Type_BinaryView:
      case fb::Type_Utf8View: {
        const auto* counts = batch_.variadicBufferCounts();
        if (counts == nullptr || variadic_ >= counts->size()) {
          fail("record batch " + std::to_string(number_) + ": field " + quoted(field.name()) +
               " lacks its count of data buffers");
        }
        const std::int64_t extra =
            load<std::int64_t>(counts->Data() + sizeof(std::int64_t) * variadic_++);
        if (extra < 0 || extra > std::numeric_limits<std::int32_t>::max()) {
          fail("record batch " + std::to_string(number_) + ": field " + quoted(field.name()) +
               " declares " + std::to_string(extra) + " data buffers");
        }
        buffers_ += 2 + static_cast<std::size_t>(extra);
        break;
      }
      case fb::Type_List:
      case fb::Type_LargeList:
      case fb::Type_Map:
        buffers_ += 2;
        break;
      case fb::Type_ListView:
      case fb::Type_LargeListView:
        buffers_ += 3;
        break;
      case fb::Type_FixedSizeList:
      case fb::Type_Struct_:
        buffers_ += 1;
        break;
      case fb::Type_Union: {
        const auto* type = field.type_as_Union();
        buffers_ += type != nullptr && type->mode() == fb::UnionMode_Dense ? 2 : 1;
        break;
      }
      case fb::Type_RunEndEncoded:
        break;
      default:
        fail("field " + quoted(field.name()) + " has a type this reader does not know (" +
             std::to_string(static_cast<int>(field.type_type())) + ")");
    }
    if (children != nullptr) {
      for (const fb::Field* child : *children) {
        if (child == nullptr) fail("field " + quoted(field.name()) + " has a missing child");
        this->field(*child);
      }
    }
  }

  FieldSlots here() const { return {nodes_, buffers_}; }

 private:
  const fb::RecordBatch& batch_;
  std::size_t number_;
  std::size_t nodes_ = 0;
  std::size_t buffers_ = 0;
  flatbuffers::uoffset_t variadic_ = 0;
};

enum class Decoded : std::uint8_t {
  Skip,
  Int64,
  Float64,
  Boolean,
  Utf8,
  Date32,     // days
  Date64,     // milliseconds
  Timestamp,  // 64-bit count of the unit, local or at the zone
  Time32,     // seconds or milliseconds since midnight
  Time64,     // microseconds or nanoseconds since midnight
  Duration,   // 64-bit count of the unit
  IntervalMonthDayNano,
};

// Nanoseconds per count of a time unit.
std::int64_t unit_nanos(fb::TimeUnit unit) {
  switch (unit) {
    case fb::TimeUnit_SECOND:
      return 1'000'000'000;
    case fb::TimeUnit_MILLISECOND:
      return 1'000'000;
    case fb::TimeUnit_MICROSECOND:
      return 1'000;
    default:
      return 1;
  }
}

// The offset of a timestamp column's zone when it is UTC or a fixed offset ("+01:00"); none
// for a zone name, whose column is not read.
std::optional<std::int32_t> fixed_zone_offset(std::string_view zone) {
  if (zone == "UTC" || zone == "Etc/UTC" || zone == "Z") return 0;
  if (zone.empty() || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
  return cypher::temporal::try_parse(cypher::temporal::parse_utc_offset, zone);
}

// Days of a date without a cycle count: years within about +-257,000.
constexpr std::int64_t kPlainDays = 94'000'000;
// Days of the largest year a date holds (999,999,999).
constexpr std::int64_t kLargestDays = 365'242'500'000;

// A day number since 1970-01-01 as a date, with 400-year cycles beyond the plain range; none
// beyond the largest year.
std::optional<cypher::temporal::CypherDate> date_at(__int128 days) {
  if (days > kLargestDays || days < -kLargestDays) return std::nullopt;
  const auto n = static_cast<std::int64_t>(days);
  if (n >= -kPlainDays && n <= kPlainDays) {
    return cypher::temporal::CypherDate{
        cypher::temporal::CalendarDate{static_cast<std::int32_t>(n)}, 0};
  }
  std::int64_t cycles = n / cypher::temporal::kDaysPerCycle;
  std::int64_t rest = n % cypher::temporal::kDaysPerCycle;
  if (rest < 0) {
    rest += cypher::temporal::kDaysPerCycle;
    --cycles;
  }
  return cypher::temporal::CypherDate{
      cypher::temporal::CalendarDate{static_cast<std::int32_t>(rest)}, cycles};
}

// The day number and time of day of a count of nanoseconds since 1970-01-01T00:00.
std::pair<__int128, std::uint64_t> split_epoch_nanos(__int128 nanos) {
  __int128 days = nanos / cypher::temporal::kNanosPerDay;
  __int128 rest = nanos % cypher::temporal::kNanosPerDay;
  if (rest < 0) {
    rest += cypher::temporal::kNanosPerDay;
    --days;
  }
  return {days, static_cast<std::uint64_t>(rest)};
}

Decoded decoded_kind(const fb::Field& field) {
  if (field.dictionary() != nullptr) return Decoded::Skip;
  switch (field.type_type()) {
    case fb::Type_Int: {
      const auto* type = field.type_as_Int();
      return type != nullptr && type->bitWidth() == 64 && type->is_signed() ? Decoded::Int64
                                                                            : Decoded::Skip;
    }
    case fb::Type_FloatingPoint: {
      const auto* type = field.type_as_FloatingPoint();
      return type != nullptr && type->precision() == fb::Precision_DOUBLE ? Decoded::Float64
                                                                          : Decoded::Skip;
    }
    case fb::Type_Bool:
      return Decoded::Boolean;
    case fb::Type_Utf8:
      return Decoded::Utf8;
    case fb::Type_Date: {
      const auto* type = field.type_as_Date();
      if (type == nullptr) return Decoded::Skip;
      return type->unit() == fb::DateUnit_DAY ? Decoded::Date32 : Decoded::Date64;
    }
    case fb::Type_Timestamp: {
      const auto* type = field.type_as_Timestamp();
      if (type == nullptr) return Decoded::Skip;
      if (type->timezone() != nullptr && !fixed_zone_offset(type->timezone()->string_view())) {
        return Decoded::Skip;
      }
      return Decoded::Timestamp;
    }
    case fb::Type_Time: {
      const auto* type = field.type_as_Time();
      if (type == nullptr) return Decoded::Skip;
      const bool coarse =
          type->unit() == fb::TimeUnit_SECOND || type->unit() == fb::TimeUnit_MILLISECOND;
      if (type->bitWidth() == 32 && coarse) return Decoded::Time32;
      if (type->bitWidth() == 64 && !coarse) return Decoded::Time64;
      return Decoded::Skip;
    }
    case fb::Type_Duration:
      return field.type_as_Duration() != nullptr ? Decoded::Duration : Decoded::Skip;
    case fb::Type_Interval: {
      const auto* type = field.type_as_Interval();
      return type != nullptr && type->unit() == fb::IntervalUnit_MONTH_DAY_NANO
                 ? Decoded::IntervalMonthDayNano
                 : Decoded::Skip;
    }
    default:
      return Decoded::Skip;
  }
}

// The bytes of one cell of a fixed-width temporal kind.
std::size_t temporal_width(Decoded kind) {
  switch (kind) {
    case Decoded::Date32:
    case Decoded::Time32:
      return 4;
    case Decoded::IntervalMonthDayNano:
      return 16;
    default:
      return 8;
  }
}

class BatchReader {
 public:
  BatchReader(std::span<const std::uint8_t> body, const fb::RecordBatch& batch, std::size_t number,
              std::size_t rows)
      : body_(body), batch_(batch), number_(number), rows_(rows) {}

  // Adds the cells of one decodable column to the batch's maps.
  void column(const fb::Field& field, Decoded kind, FieldSlots slots, std::span<CypherValue> maps,
              cypher::eval::MemoryCharge& charge) {
    const std::string name = field.name() ? field.name()->str() : std::string();
    const fb::FieldNode node = struct_at(*batch_.nodes(), slots.node);
    if (node.length() != static_cast<std::int64_t>(rows_)) {
      fail(where(name) + "holds " + std::to_string(node.length()) + " values in a batch of " +
           std::to_string(rows_) + " rows");
    }
    if (node.null_count() < 0 || node.null_count() > node.length()) {
      fail(where(name) + "declares " + std::to_string(node.null_count()) + " nulls");
    }
    const std::span<const std::uint8_t> validity = buffer(slots.buffer, name);
    const bool all_valid = node.null_count() == 0 && validity.empty();
    if (!all_valid && validity.size() < (rows_ + 7) / 8)
      fail(where(name) + "validity bitmap is cut short");
    const auto present = [&](std::size_t row) {
      return all_valid || ((validity[row >> 3] >> (row & 7)) & 1) != 0;
    };
    std::size_t steps = 0;
    const auto put = [&](std::size_t row, CypherValue value) {
      if ((++steps & 4095) == 0) cypher::eval::check_query_limits();
      CypherValue::Map& map = maps[row].as_map();
      charge.add(sizeof(CypherValue) * 2 + name.size() + 48);
      map.insert_or_assign(name, std::move(value));
    };
    switch (kind) {
      case Decoded::Int64:
      case Decoded::Float64: {
        const std::span<const std::uint8_t> values = buffer(slots.buffer + 1, name);
        if (values.size() / 8 < rows_) fail(where(name) + "values are cut short");
        for (std::size_t row = 0; row < rows_; ++row) {
          if (!present(row)) continue;
          put(row, kind == Decoded::Int64
                       ? CypherValue::integer(load<std::int64_t>(values.data() + row * 8))
                       : CypherValue::floating(load<double>(values.data() + row * 8)));
        }
        break;
      }
      case Decoded::Boolean: {
        const std::span<const std::uint8_t> values = buffer(slots.buffer + 1, name);
        if (values.size() < (rows_ + 7) / 8) fail(where(name) + "values are cut short");
        for (std::size_t row = 0; row < rows_; ++row) {
          if (!present(row)) continue;
          put(row, CypherValue::boolean(((values[row >> 3] >> (row & 7)) & 1) != 0));
        }
        break;
      }
      case Decoded::Utf8: {
        const std::span<const std::uint8_t> offsets = buffer(slots.buffer + 1, name);
        const std::span<const std::uint8_t> text = buffer(slots.buffer + 2, name);
        if (offsets.size() / 4 < rows_ + 1) fail(where(name) + "offsets are cut short");
        std::int32_t from = load<std::int32_t>(offsets.data());
        for (std::size_t row = 0; row < rows_; ++row) {
          const std::int32_t to = load<std::int32_t>(offsets.data() + (row + 1) * 4);
          if (from < 0 || to < from || static_cast<std::size_t>(to) > text.size()) {
            fail(where(name) + "offsets leave the text or run backwards at row " +
                 std::to_string(row));
          }
          if (present(row)) {
            const std::string_view cell(reinterpret_cast<const char*>(text.data()) + from,
                                        static_cast<std::size_t>(to - from));
            if (!core::is_valid_utf8(cell)) {
              fail(where(name) + "holds text that is not UTF-8 at row " + std::to_string(row));
            }
            charge.add(cell.size());
            put(row, CypherValue::string(std::string(cell)));
          }
          from = to;
        }
        break;
      }
      case Decoded::Skip:
        break;
      default:
        temporal_column(field, kind, slots, name, present, put);
        break;
    }
  }

  template <class Present, class Put>
  void temporal_column(const fb::Field& field, Decoded kind, FieldSlots slots,
                       const std::string& name, Present present, Put put) {
    using namespace cypher::temporal;
    const std::size_t width = temporal_width(kind);
    const std::span<const std::uint8_t> values = buffer(slots.buffer + 1, name);
    if (values.size() / width < rows_) fail(where(name) + "values are cut short");
    std::int64_t unit = 1;
    std::optional<std::int32_t> zone;
    if (const auto* type = field.type_as_Timestamp()) {
      unit = unit_nanos(type->unit());
      if (type->timezone() != nullptr) zone = fixed_zone_offset(type->timezone()->string_view());
    } else if (const auto* time = field.type_as_Time()) {
      unit = unit_nanos(time->unit());
    } else if (const auto* duration = field.type_as_Duration()) {
      unit = unit_nanos(duration->unit());
    }
    for (std::size_t row = 0; row < rows_; ++row) {
      if (!present(row)) continue;
      const std::uint8_t* at = values.data() + row * width;
      switch (kind) {
        case Decoded::Date32:
          if (const auto date = date_at(load<std::int32_t>(at))) put(row, CypherValue::date(*date));
          break;
        case Decoded::Date64: {
          // Milliseconds that are whole days; any other count is not a date.
          const auto [days, nanos] =
              split_epoch_nanos(static_cast<__int128>(load<std::int64_t>(at)) * 1'000'000);
          const auto date = date_at(days);
          if (nanos == 0 && date) put(row, CypherValue::date(*date));
          break;
        }
        case Decoded::Timestamp: {
          const __int128 instant = static_cast<__int128>(load<std::int64_t>(at)) * unit;
          if (!zone) {
            const auto [days, nanos] = split_epoch_nanos(instant);
            if (const auto date = date_at(days)) {
              put(row, CypherValue::local_date_time(
                           CypherLocalDateTime{date->date, nanos, date->cycles}));
            }
          } else {
            // A date-time keeps no cycle count: only dates of the plain range.
            const auto [days, nanos] =
                split_epoch_nanos(instant + static_cast<__int128>(*zone) * kNanosPerSecond);
            if (days >= -kPlainDays && days <= kPlainDays) {
              put(row,
                  CypherValue::date_time(CypherDateTime{
                      CalendarDate{static_cast<std::int32_t>(days)}, nanos, *zone, std::nullopt}));
            }
          }
          break;
        }
        case Decoded::Time32:
        case Decoded::Time64: {
          const __int128 nanos =
              static_cast<__int128>(kind == Decoded::Time32 ? load<std::int32_t>(at)
                                                            : load<std::int64_t>(at)) *
              unit;
          if (nanos >= 0 && nanos < kNanosPerDay) {
            put(row, CypherValue::local_time(CypherLocalTime{static_cast<std::uint64_t>(nanos)}));
          }
          break;
        }
        case Decoded::Duration:
          put(row, CypherValue::duration(duration_from_total(
                       0, 0, static_cast<__int128>(load<std::int64_t>(at)) * unit)));
          break;
        case Decoded::IntervalMonthDayNano:
          put(row,
              CypherValue::duration(duration_from_total(
                  load<std::int32_t>(at), load<std::int32_t>(at + 4), load<std::int64_t>(at + 8))));
          break;
        default:
          break;
      }
    }
  }

 private:
  std::string where(const std::string& name) const {
    return "record batch " + std::to_string(number_) + ": column '" + name + "' ";
  }

  // Buffer `index` of the batch, checked to lie inside the body.
  std::span<const std::uint8_t> buffer(std::size_t index, const std::string& name) const {
    const auto* buffers = batch_.buffers();
    if (index >= buffers->size()) fail(where(name) + "has no buffer " + std::to_string(index));
    const fb::Buffer described = struct_at(*buffers, index);
    const std::int64_t offset = described.offset();
    const std::int64_t length = described.length();
    if (offset < 0 || length < 0 || static_cast<std::uint64_t>(offset) > body_.size() ||
        static_cast<std::uint64_t>(length) > body_.size() - static_cast<std::uint64_t>(offset)) {
      fail("record batch " + std::to_string(number_) + ": buffer " + std::to_string(index) +
           " lies outside the body");
    }
    return body_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }

  std::span<const std::uint8_t> body_;
  const fb::RecordBatch& batch_;
  std::size_t number_;
  std::size_t rows_;
};

// A batch whose message, body and layout have passed every check.
struct CheckedBatch {
  AlignedCopy message;
  const fb::RecordBatch* batch = nullptr;
  std::span<const std::uint8_t> body;
  std::size_t rows = 0;
  std::vector<FieldSlots> slots;
};

// The file with its framing, footer, schema and every listed batch checked, before any record is
// made.
class ArrowFile {
 public:
  explicit ArrowFile(std::span<const std::uint8_t> file) : file_(file) {
    const std::size_t size = file.size();
    const auto magic_at = [&](std::size_t at) {
      return std::memcmp(file.data() + at, kMagic.data(), kMagic.size()) == 0;
    };
    if (size < kMagic.size() || !magic_at(0)) {
      fail(
          "not an Arrow IPC file: it does not begin with \"ARROW1\" (a file in the streaming "
          "format has no such header)");
    }
    if (size < kFraming) {
      fail("a file of " + std::to_string(size) + " bytes is too short for an Arrow IPC file");
    }
    if (!magic_at(size - kMagic.size())) {
      fail("not an Arrow IPC file: it does not end with \"ARROW1\"");
    }
    const std::int32_t footer_length = load<std::int32_t>(file.data() + size - 10);
    if (footer_length <= 0 || static_cast<std::size_t>(footer_length) > size - kFraming) {
      fail("the footer length " + std::to_string(footer_length) + " does not fit in the file");
    }
    footer_at_ = size - 10 - static_cast<std::size_t>(footer_length);
    footer_bytes_.emplace(file.subspan(footer_at_, static_cast<std::size_t>(footer_length)));
    const fb::Footer* footer = verified_root<fb::Footer>(*footer_bytes_);
    if (footer == nullptr) fail("the footer is not a valid Arrow file footer");
    const fb::Schema* schema = footer->schema();
    if (schema == nullptr) fail("the footer holds no schema");
    if (schema->endianness() != fb::Endianness_Little) fail("big-endian files are not supported");
    const auto* blocks = footer->recordBatches();
    if (blocks == nullptr) fail("the footer lists no record batches");
    fields_ = schema->fields();
    field_count_ = fields_ ? fields_->size() : 0;
    for (flatbuffers::uoffset_t f = 0; f < field_count_; ++f) {
      const fb::Field* field = fields_->Get(f);
      if (field == nullptr) fail("the schema has a missing field");
      if (field->name() != nullptr && !core::is_valid_utf8(field->name()->string_view())) {
        fail("the name of field " + std::to_string(f + 1) + " is not UTF-8");
      }
    }
    batches_.reserve(blocks->size());
    for (flatbuffers::uoffset_t b = 0; b < blocks->size(); ++b) {
      batches_.push_back(check_batch(struct_at(*blocks, b), b + 1));
      total_rows_ += batches_.back().rows;
      // Every column but a Null one spends at least a bit per row of the file's bytes, so no
      // file holds more rows than eight per byte; the test keeps damaged counts from sizing
      // anything.
      if (total_rows_ / 8 > size) {
        fail("record batch " + std::to_string(b + 1) + " brings the rows to " +
             std::to_string(total_rows_) + ", more than the file holds");
      }
    }
  }

  std::uint64_t rows() const { return total_rows_; }

  std::vector<CypherValue> records() const {
    std::vector<CypherValue> records;
    cypher::eval::MemoryCharge charge;
    charge.add(total_rows_ * (sizeof(CypherValue) + 48));
    records.reserve(total_rows_);
    std::size_t number = 0;
    for (const CheckedBatch& checked : batches_) {
      ++number;
      const std::size_t first = records.size();
      for (std::size_t r = 0; r < checked.rows; ++r) {
        if (((r + 1) & 4095) == 0) cypher::eval::check_query_limits();
        records.push_back(CypherValue::map({}));
      }
      const std::span<CypherValue> maps(records.data() + first, checked.rows);
      BatchReader reader(checked.body, *checked.batch, number, checked.rows);
      for (flatbuffers::uoffset_t f = 0; f < field_count_; ++f) {
        const fb::Field& field = *fields_->Get(f);
        const Decoded kind = decoded_kind(field);
        if (kind != Decoded::Skip) reader.column(field, kind, checked.slots[f], maps, charge);
      }
    }
    return records;
  }

 private:
  CheckedBatch check_batch(const fb::Block& block, std::size_t number) const {
    const std::string batch_text = "record batch " + std::to_string(number);
    const std::int64_t offset = block.offset();
    const std::int64_t metadata = block.metaDataLength();
    const std::int64_t body_length = block.bodyLength();
    // Messages lie between the leading magic and the footer.
    const auto limit = static_cast<std::int64_t>(footer_at_);
    if (offset < 8 || metadata < 8 || body_length < 0 || offset > limit ||
        metadata > limit - offset || body_length > limit - offset - metadata) {
      fail(batch_text + " lies outside the file");
    }
    const std::uint8_t* at = file_.data() + offset;
    std::int64_t prefix = 8;
    std::int32_t message_length = load<std::int32_t>(at + 4);
    if (load<std::uint32_t>(at) != kContinuation) {
      // Files of older writers carry the length without the continuation mark.
      prefix = 4;
      message_length = load<std::int32_t>(at);
    }
    if (message_length <= 0 || message_length > metadata - prefix) {
      fail(batch_text + ": its metadata length " + std::to_string(message_length) +
           " does not fit its block");
    }
    CheckedBatch checked{AlignedCopy(file_.subspan(static_cast<std::size_t>(offset + prefix),
                                                   static_cast<std::size_t>(message_length))),
                         nullptr,
                         {},
                         0,
                         {}};
    const fb::Message* message = verified_root<fb::Message>(checked.message);
    if (message == nullptr) fail(batch_text + " is not a valid Arrow message");
    const fb::RecordBatch* batch = message->header_as_RecordBatch();
    if (batch == nullptr) fail(batch_text + " is not a record-batch message");
    if (batch->compression() != nullptr) fail(batch_text + ": compressed bodies are not supported");
    if (message->bodyLength() < 0 || message->bodyLength() > body_length) {
      fail(batch_text + ": its body is longer than its block");
    }
    checked.batch = batch;
    checked.body = file_.subspan(static_cast<std::size_t>(offset + metadata),
                                 static_cast<std::size_t>(message->bodyLength()));
    const std::int64_t length = batch->length();
    if (length < 0 || static_cast<std::uint64_t>(length) / 8 > file_.size()) {
      fail(batch_text + " declares " + std::to_string(length) + " rows, more than the file holds");
    }
    if (batch->nodes() == nullptr || batch->buffers() == nullptr) {
      fail(batch_text + " lacks its field nodes or buffers");
    }
    checked.rows = static_cast<std::size_t>(length);
    // Where each top-level field starts, checked against what the batch describes.
    LayoutWalk walk(*batch, number);
    checked.slots.reserve(field_count_);
    for (flatbuffers::uoffset_t f = 0; f < field_count_; ++f) {
      checked.slots.push_back(walk.here());
      walk.field(*fields_->Get(f));
    }
    if (walk.here().node > batch->nodes()->size() ||
        walk.here().buffer > batch->buffers()->size()) {
      fail(batch_text + " describes fewer columns than the schema has");
    }
    const auto* buffers = batch->buffers();
    for (flatbuffers::uoffset_t i = 0; i < buffers->size(); ++i) {
      const fb::Buffer described = struct_at(*buffers, i);
      const std::uint64_t room = checked.body.size();
      if (described.offset() < 0 || described.length() < 0 ||
          static_cast<std::uint64_t>(described.offset()) > room ||
          static_cast<std::uint64_t>(described.length()) >
              room - static_cast<std::uint64_t>(described.offset())) {
        fail(batch_text + ": buffer " + std::to_string(i) + " lies outside the body");
      }
    }
    return checked;
  }

  std::span<const std::uint8_t> file_;
  std::size_t footer_at_ = 0;
  std::optional<AlignedCopy> footer_bytes_;
  const flatbuffers::Vector<flatbuffers::Offset<fb::Field>>* fields_ = nullptr;
  flatbuffers::uoffset_t field_count_ = 0;
  std::vector<CheckedBatch> batches_;
  std::uint64_t total_rows_ = 0;
};

}  // namespace

std::uint64_t check_arrow_file(std::span<const std::uint8_t> file) {
  return ArrowFile(file).rows();
}

std::vector<CypherValue> read_arrow_records(std::span<const std::uint8_t> file) {
  return ArrowFile(file).records();
}

}  // namespace lumivale::apoc::arrow
