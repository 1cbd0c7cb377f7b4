#include "apoc/arrow/ipc_writer.h"

#include <bit>
#include <cstring>

#include "apoc/arrow/format/file_generated.h"
#include "apoc/arrow/format/message_generated.h"
#include "apoc/arrow/format/schema_generated.h"

namespace lumivale::apoc::arrow {
namespace {

namespace fb = lumivale::arrow_format;

static_assert(std::endian::native == std::endian::little,
              "the Arrow writer copies host integers as little-endian bytes");

constexpr char kMagic[] = "ARROW1";
constexpr std::size_t kMagicBytes = 6;
constexpr std::uint32_t kContinuation = 0xFFFFFFFFu;

std::int64_t pad8(std::int64_t n) { return (n + 7) & ~std::int64_t{7}; }

// One buffer of the body: where its bytes come from and where they go.
struct BodyBuffer {
  const std::uint8_t* data = nullptr;
  std::int64_t length = 0;
  std::int64_t offset = 0;
};

flatbuffers::Offset<fb::Field> make_field(flatbuffers::FlatBufferBuilder& fbb,
                                          const ArrowColumn& column) {
  const auto name = fbb.CreateString(column.name);
  fb::Type type_type = fb::Type_Utf8;
  flatbuffers::Offset<void> type;
  switch (column.type) {
    case ArrowType::Int64:
      type_type = fb::Type_Int;
      type = fb::CreateInt(fbb, 64, true).Union();
      break;
    case ArrowType::Float64:
      type_type = fb::Type_FloatingPoint;
      type = fb::CreateFloatingPoint(fbb, fb::Precision_DOUBLE).Union();
      break;
    case ArrowType::Boolean:
      type_type = fb::Type_Bool;
      type = fb::CreateBool(fbb).Union();
      break;
    case ArrowType::Utf8:
      type_type = fb::Type_Utf8;
      type = fb::CreateUtf8(fbb).Union();
      break;
    case ArrowType::Date32:
      type_type = fb::Type_Date;
      type = fb::CreateDate(fbb, fb::DateUnit_DAY).Union();
      break;
    case ArrowType::TimestampNanos:
      type_type = fb::Type_Timestamp;
      type = fb::CreateTimestampDirect(fbb, fb::TimeUnit_NANOSECOND,
                                       column.timezone.empty() ? nullptr : column.timezone.c_str())
                 .Union();
      break;
    case ArrowType::Time64Nanos:
      type_type = fb::Type_Time;
      type = fb::CreateTime(fbb, fb::TimeUnit_NANOSECOND, 64).Union();
      break;
    case ArrowType::IntervalMonthDayNano:
      type_type = fb::Type_Interval;
      type = fb::CreateInterval(fbb, fb::IntervalUnit_MONTH_DAY_NANO).Union();
      break;
  }
  // Some readers insist on a children list even for a flat field.
  const auto children = fbb.CreateVector(std::vector<flatbuffers::Offset<fb::Field>>{});
  return fb::CreateField(fbb, name, true, type_type, type, 0, children);
}

flatbuffers::Offset<fb::Schema> make_schema(flatbuffers::FlatBufferBuilder& fbb,
                                            std::span<const ArrowColumn> columns) {
  std::vector<flatbuffers::Offset<fb::Field>> fields;
  fields.reserve(columns.size());
  for (const ArrowColumn& column : columns) fields.push_back(make_field(fbb, column));
  return fb::CreateSchema(fbb, fb::Endianness_Little, fbb.CreateVector(fields));
}

// Appends one encapsulated message: the continuation mark, the metadata length, the Message
// table padded so the body that follows starts on an 8-byte boundary. Returns the bytes written.
std::int64_t append_message(std::vector<std::uint8_t>& out,
                            const flatbuffers::FlatBufferBuilder& fbb) {
  const std::int64_t size = fbb.GetSize();
  const std::int64_t padded = pad8(8 + size) - 8;
  const std::size_t at = out.size();
  out.resize(at + 8 + static_cast<std::size_t>(padded), 0);
  const std::uint32_t continuation = kContinuation;
  const auto length = static_cast<std::int32_t>(padded);
  std::memcpy(out.data() + at, &continuation, 4);
  std::memcpy(out.data() + at + 4, &length, 4);
  std::memcpy(out.data() + at + 8, fbb.GetBufferPointer(), static_cast<std::size_t>(size));
  return 8 + padded;
}

}  // namespace

std::vector<std::uint8_t> write_arrow_file(std::span<const ArrowColumn> columns, std::int64_t rows,
                                           cypher::eval::MemoryCharge& charge) {
  // The body: per column its validity bitmap (empty without nulls), then its values, or its
  // offsets and then its text.
  std::vector<BodyBuffer> buffers;
  std::vector<fb::FieldNode> nodes;
  buffers.reserve(columns.size() * 3);
  nodes.reserve(columns.size());
  std::int64_t body_length = 0;
  const auto add_buffer = [&](const std::uint8_t* data, std::int64_t length) {
    buffers.push_back(BodyBuffer{data, length, body_length});
    body_length += pad8(length);
  };
  for (const ArrowColumn& column : columns) {
    nodes.emplace_back(column.length, column.null_count);
    add_buffer(column.validity.data(), static_cast<std::int64_t>(column.validity.size()));
    if (column.type == ArrowType::Utf8) {
      add_buffer(reinterpret_cast<const std::uint8_t*>(column.offsets.data()),
                 static_cast<std::int64_t>(column.offsets.size() * sizeof(std::int32_t)));
    }
    add_buffer(column.values.data(), static_cast<std::int64_t>(column.values.size()));
  }

  flatbuffers::FlatBufferBuilder schema_fbb;
  {
    const auto schema = make_schema(schema_fbb, columns);
    schema_fbb.Finish(fb::CreateMessage(schema_fbb, fb::MetadataVersion_V5,
                                        fb::MessageHeader_Schema, schema.Union(), 0));
  }
  flatbuffers::FlatBufferBuilder batch_fbb;
  {
    std::vector<fb::Buffer> described;
    described.reserve(buffers.size());
    for (const BodyBuffer& buffer : buffers) described.emplace_back(buffer.offset, buffer.length);
    const auto batch =
        fb::CreateRecordBatch(batch_fbb, rows, batch_fbb.CreateVectorOfStructs(nodes),
                              batch_fbb.CreateVectorOfStructs(described));
    batch_fbb.Finish(fb::CreateMessage(batch_fbb, fb::MetadataVersion_V5,
                                       fb::MessageHeader_RecordBatch, batch.Union(), body_length));
  }

  std::vector<std::uint8_t> out;
  const std::size_t estimate = 8 + schema_fbb.GetSize() * 2 + batch_fbb.GetSize() +
                               static_cast<std::size_t>(body_length) + 128;
  charge.add(estimate);
  out.reserve(estimate);
  out.insert(out.end(), kMagic, kMagic + kMagicBytes);
  out.insert(out.end(), 2, 0);
  append_message(out, schema_fbb);

  const auto batch_offset = static_cast<std::int64_t>(out.size());
  const std::int64_t batch_metadata = append_message(out, batch_fbb);
  const std::size_t body_at = out.size();
  out.resize(body_at + static_cast<std::size_t>(body_length), 0);
  for (const BodyBuffer& buffer : buffers) {
    if (buffer.length > 0) {
      std::memcpy(out.data() + body_at + buffer.offset, buffer.data,
                  static_cast<std::size_t>(buffer.length));
    }
  }

  // End of stream: a continuation mark and a zero length.
  const std::uint32_t end_of_stream[2] = {kContinuation, 0};
  const auto* mark = reinterpret_cast<const std::uint8_t*>(end_of_stream);
  out.insert(out.end(), mark, mark + sizeof end_of_stream);

  flatbuffers::FlatBufferBuilder footer_fbb;
  {
    const auto schema = make_schema(footer_fbb, columns);
    const fb::Block block(batch_offset, static_cast<std::int32_t>(batch_metadata), body_length);
    const auto dictionaries = footer_fbb.CreateVectorOfStructs(std::vector<fb::Block>{});
    const auto batches = footer_fbb.CreateVectorOfStructs(&block, 1);
    footer_fbb.Finish(
        fb::CreateFooter(footer_fbb, fb::MetadataVersion_V5, schema, dictionaries, batches));
  }
  const auto footer_length = static_cast<std::int32_t>(footer_fbb.GetSize());
  const auto* footer = footer_fbb.GetBufferPointer();
  out.insert(out.end(), footer, footer + footer_length);
  const auto* length_bytes = reinterpret_cast<const std::uint8_t*>(&footer_length);
  out.insert(out.end(), length_bytes, length_bytes + 4);
  out.insert(out.end(), kMagic, kMagic + kMagicBytes);
  if (out.size() > estimate) charge.add(out.size() - estimate);
  return out;
}

}  // namespace lumivale::apoc::arrow
