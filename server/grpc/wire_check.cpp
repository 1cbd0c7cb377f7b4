#include "server/grpc/wire_check.h"

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/property_value.h"

namespace lumivale::server::grpc_api {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

enum WireType : std::uint8_t {
  kVarint = 0,
  kSixtyFourBit = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kThirtyTwoBit = 5,
};

const char* wire_type_name(std::uint32_t type) {
  switch (type) {
    case kVarint:
      return "Varint";
    case kSixtyFourBit:
      return "SixtyFourBit";
    case kLengthDelimited:
      return "LengthDelimited";
    case kStartGroup:
      return "StartGroup";
    case kEndGroup:
      return "EndGroup";
    default:
      return "ThirtyTwoBit";
  }
}

// How one field of a message is read.
enum class Rule : std::uint8_t {
  kVarint,        // integers, booleans and enums
  kSixtyFourBit,  // double, fixed64, sfixed64
  kThirtyTwoBit,  // float, fixed32, sfixed32
  kString,        // UTF-8 checked
  kBytes,
  kMessage,
  kMap,           // every occurrence read as an entry, whatever its wire type says
  kPackedVarint,  // repeated numbers: packed or one by one
  kPackedSixtyFourBit,
  kPackedThirtyTwoBit,
};

struct Schema;

struct FieldRule {
  bool known = false;
  Rule rule = Rule::kVarint;
  const Schema* nested = nullptr;  // kMessage and kMap
  std::string path_name;           // the field, or the oneof it is a member of
};

struct Schema {
  std::string name;
  bool names_path = true;         // false for map entries
  std::vector<FieldRule> fields;  // by field number; numbers past the end are unknown

  const FieldRule* find(std::uint32_t number) const {
    if (number >= fields.size()) return nullptr;
    const FieldRule& f = fields[number];
    return f.known ? &f : nullptr;
  }
};

Rule scalar_rule(const FieldDescriptor& field, bool packed_form) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return packed_form ? Rule::kPackedSixtyFourBit : Rule::kSixtyFourBit;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return packed_form ? Rule::kPackedThirtyTwoBit : Rule::kThirtyTwoBit;
    case FieldDescriptor::TYPE_STRING:
      return Rule::kString;
    case FieldDescriptor::TYPE_BYTES:
      return Rule::kBytes;
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP:
      return Rule::kMessage;
    default:
      return packed_form ? Rule::kPackedVarint : Rule::kVarint;
  }
}

// The rules of every message reachable from a request, worked out once per request type.
class SchemaBook {
 public:
  const Schema& get(const Descriptor& root) {
    {
      std::shared_lock lock(mutex_);
      if (auto it = schemas_.find(&root); it != schemas_.end()) return *it->second;
    }
    std::unique_lock lock(mutex_);
    return build(root, true);
  }

 private:
  // Under the write lock. A message met again (Value inside ListValue inside Value) reuses the
  // schema begun for it, so cycles end.
  const Schema& build(const Descriptor& d, bool names_path) {
    if (auto it = schemas_.find(&d); it != schemas_.end()) return *it->second;
    auto owned = std::make_unique<Schema>();
    Schema& s = *owned;
    schemas_.emplace(&d, std::move(owned));
    s.name = d.name();
    s.names_path = names_path;
    int top = 0;
    for (int i = 0; i < d.field_count(); ++i) top = std::max(top, d.field(i)->number());
    s.fields.resize(static_cast<std::size_t>(top) + 1);
    for (int i = 0; i < d.field_count(); ++i) {
      const FieldDescriptor& f = *d.field(i);
      FieldRule& r = s.fields[static_cast<std::size_t>(f.number())];
      r.known = true;
      const auto* oneof = f.real_containing_oneof();
      r.path_name = oneof != nullptr ? oneof->name() : f.name();
      if (f.is_map()) {
        r.rule = Rule::kMap;
        r.nested = &build(*f.message_type(), false);
      } else if (f.type() == FieldDescriptor::TYPE_MESSAGE) {
        r.rule = Rule::kMessage;
        r.nested = &build(*f.message_type(), true);
      } else {
        const bool numeric = f.is_repeated() && f.type() != FieldDescriptor::TYPE_STRING &&
                             f.type() != FieldDescriptor::TYPE_BYTES;
        r.rule = scalar_rule(f, numeric);
      }
    }
    return s;
  }

  std::shared_mutex mutex_;
  std::unordered_map<const Descriptor*, std::unique_ptr<Schema>> schemas_;
};

SchemaBook& schema_book() {
  static SchemaBook book;
  return book;
}

// A fault on its way out: the cause and the "Message.field" steps gathered so far.
struct Fault {
  std::string cause;
  std::vector<std::pair<const std::string*, const std::string*>> path;
};

[[noreturn]] void fail(std::string cause) { throw Fault{std::move(cause), {}}; }

// Where the payload differs from what protobuf reads: a key or length written in more than five
// bytes (valid here, refused by protobuf), a map key whose wire type must be made
// length-delimited, and (only when recording, to re-encode around the others) every nested
// message's length.
struct Edit {
  enum Kind : std::uint8_t { kVarint, kNested };
  Kind kind;
  std::size_t at;       // offset of the varint
  std::size_t size;     // its bytes
  std::uint64_t value;  // kVarint: the value to write in its shortest form
  std::size_t end = 0;  // kNested: the offset where the message ends
};

// Protobuf reads keys and lengths of at most this many bytes.
constexpr std::ptrdiff_t kProtobufShortVarint = 5;

class Checker {
 public:
  explicit Checker(std::string_view payload, bool recording = false)
      : begin_(reinterpret_cast<const unsigned char*>(payload.data())),
        p_(begin_),
        end_(p_ + payload.size()),
        recording_(recording) {}

  // The top level: fields until the payload ends; `budget` nested levels are left below it.
  void top(const Schema& s) {
    while (p_ < end_) field_of(s, kWireNestingLimit);
  }

 private:
  [[gnu::always_inline]] std::uint64_t varint() {
    if (p_ != end_ && *p_ < 0x80) return *p_++;
    return long_varint();
  }

  std::uint64_t long_varint() {
    std::uint64_t value = 0;
    for (int count = 0; count < 10; ++count) {
      if (p_ == end_) fail("invalid varint");
      const unsigned char byte = *p_++;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (count * 7);
      if (byte < 0x80) {
        // The tenth byte carries only the 64th bit.
        if (count == 9 && byte >= 0x02) fail("invalid varint");
        return value;
      }
    }
    fail("invalid varint");
  }

  // A key's or a length's varint; one longer than protobuf reads is noted (and recorded).
  [[gnu::always_inline]] std::uint64_t short_varint() {
    if (p_ != end_ && *p_ < 0x80) return *p_++;
    const unsigned char* at = p_;
    const std::uint64_t value = long_varint();
    if (p_ - at > kProtobufShortVarint) {
      overlong = true;
      if (recording_) edits.push_back({Edit::kVarint, offset(at), offset(p_) - offset(at), value});
    }
    return value;
  }

  std::size_t offset(const unsigned char* at) const {
    return static_cast<std::size_t>(at - begin_);
  }

  [[gnu::always_inline]] void need(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(end_ - p_)) fail("buffer underflow");
  }

  struct Key {
    std::uint32_t number;
    std::uint32_t type;
  };
  [[gnu::always_inline]] Key key() {
    const std::uint64_t k = short_varint();
    if (k > 0xFFFFFFFFULL) fail("invalid key value: " + std::to_string(k));
    const auto type = static_cast<std::uint32_t>(k & 7);
    if (type > 5) fail("invalid wire type value: " + std::to_string(type));
    const auto number = static_cast<std::uint32_t>(k >> 3);
    if (number == 0) fail("invalid tag value: 0");
    return {number, type};
  }

  static void expect(std::uint32_t expected, std::uint32_t found) {
    if (expected != found) {
      fail(std::string("invalid wire type: ") + wire_type_name(found) + " (expected " +
           wire_type_name(expected) + ")");
    }
  }

 public:
  // Offsets of the keys of map entries that came with another wire type than length-delimited.
  std::vector<std::size_t> retyped;
  // Whether a key or length is longer than protobuf reads.
  bool overlong = false;
  // When recording: every edit, in the order of the payload.
  std::vector<Edit> edits;
  // Nested messages read.
  std::uint64_t nested_count = 0;

 private:
  // One key and its value, inside a message whose fields have `budget` levels left below them.
  void field_of(const Schema& s, int budget) {
    key_at_ = p_;
    const Key k = key();
    const FieldRule* r = s.find(k.number);
    if (r == nullptr) {
      skip(k.type, k.number, budget);
      return;
    }
    if (!s.names_path) {
      value(*r, k.type, budget);
      return;
    }
    try {
      value(*r, k.type, budget);
    } catch (Fault& f) {
      f.path.emplace_back(&s.name, &r->path_name);
      throw;
    }
  }

  void value(const FieldRule& r, std::uint32_t type, int budget) {
    switch (r.rule) {
      case Rule::kVarint:
        expect(kVarint, type);
        varint();
        return;
      case Rule::kSixtyFourBit:
        expect(kSixtyFourBit, type);
        need(8);
        p_ += 8;
        return;
      case Rule::kThirtyTwoBit:
        expect(kThirtyTwoBit, type);
        need(4);
        p_ += 4;
        return;
      case Rule::kString:
      case Rule::kBytes: {
        expect(kLengthDelimited, type);
        const std::uint64_t len = short_varint();
        need(len);
        const std::string_view text(reinterpret_cast<const char*>(p_),
                                    static_cast<std::size_t>(len));
        if (r.rule == Rule::kString && !core::is_valid_utf8(text)) {
          fail("invalid string value: data is not UTF-8 encoded");
        }
        p_ += len;
        return;
      }
      case Rule::kMessage:
        expect(kLengthDelimited, type);
        nested(*r.nested, budget);
        return;
      case Rule::kMap:
        // Read as an entry whatever the key says; protobuf is later shown the key it reads so.
        if (type != kLengthDelimited) {
          retyped.push_back(offset(key_at_));
          if (recording_) record_key();
        }
        nested(*r.nested, budget);
        return;
      case Rule::kPackedVarint:
      case Rule::kPackedSixtyFourBit:
      case Rule::kPackedThirtyTwoBit:
        packed(r.rule, type);
        return;
    }
  }

  // A nested message: its length, then its fields up to that length.
  void nested(const Schema& s, int budget) {
    if (budget == 0) fail("recursion limit reached");
    const unsigned char* at = p_;
    const std::size_t edits_before = edits.size();
    const std::uint64_t len = short_varint();
    need(len);
    const unsigned char* limit = p_ + len;
    ++nested_count;
    if (recording_) {
      // The length is rewritten from what the message becomes, not kept.
      edits.resize(edits_before);
      edits.push_back({Edit::kNested, offset(at), offset(p_) - offset(at), 0, offset(limit)});
    }
    while (p_ < limit) field_of(s, budget - 1);
    if (p_ != limit) fail("delimited length exceeded");
  }

  void packed(Rule rule, std::uint32_t type) {
    const std::uint32_t single = rule == Rule::kPackedVarint         ? kVarint
                                 : rule == Rule::kPackedSixtyFourBit ? kSixtyFourBit
                                                                     : kThirtyTwoBit;
    const auto one = [&] {
      if (single == kVarint) {
        varint();
      } else {
        const std::uint64_t width = single == kSixtyFourBit ? 8 : 4;
        need(width);
        p_ += width;
      }
    };
    if (type != kLengthDelimited) {
      expect(single, type);
      one();
      return;
    }
    const std::uint64_t len = short_varint();
    need(len);
    const unsigned char* limit = p_ + len;
    while (p_ < limit) one();
    if (p_ != limit) fail("delimited length exceeded");
  }

  void skip(std::uint32_t type, std::uint32_t number, int budget) {
    if (budget == 0) fail("recursion limit reached");
    std::uint64_t len = 0;
    switch (type) {
      case kVarint:
        varint();
        return;
      case kThirtyTwoBit:
        len = 4;
        break;
      case kSixtyFourBit:
        len = 8;
        break;
      case kLengthDelimited:
        len = short_varint();
        break;
      case kStartGroup:
        for (;;) {
          const Key inner = key();
          if (inner.type == kEndGroup) {
            if (inner.number != number) fail("unexpected end group tag");
            return;
          }
          skip(inner.type, inner.number, budget - 1);
        }
      default:
        fail("unexpected end group tag");
    }
    need(len);
    p_ += len;
  }

  // The map key just read, made length-delimited (it may itself be recorded as too long).
  void record_key() {
    const std::size_t at = offset(key_at_);
    if (!edits.empty() && edits.back().kind == Edit::kVarint && edits.back().at == at) {
      edits.back().value = (edits.back().value & ~std::uint64_t{7}) | kLengthDelimited;
      return;
    }
    std::uint64_t k = 0;
    std::size_t size = 0;
    for (const unsigned char* q = key_at_;; ++q, ++size) {
      k |= static_cast<std::uint64_t>(*q & 0x7F) << (7 * size);
      if (*q < 0x80) break;
    }
    edits.push_back({Edit::kVarint, at, size + 1, (k & ~std::uint64_t{7}) | kLengthDelimited});
  }

  const unsigned char* const begin_;
  const unsigned char* p_;
  const unsigned char* const end_;
  const unsigned char* key_at_ = nullptr;
  const bool recording_;
};

void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// The bytes of [from, to) with the edits from `next` on that fall inside applied; a nested
// message is rebuilt first and its length written from what it became.
std::string rebuild(std::string_view in, const std::vector<Edit>& edits, std::size_t& next,
                    std::size_t from, std::size_t to) {
  std::string out;
  std::size_t at = from;
  while (next < edits.size() && edits[next].at < to) {
    const Edit& e = edits[next++];
    out.append(in.substr(at, e.at - at));
    if (e.kind == Edit::kNested) {
      const std::string inner = rebuild(in, edits, next, e.at + e.size, e.end);
      put_varint(out, inner.size());
      out += inner;
      at = e.end;
    } else {
      put_varint(out, e.value);
      at = e.at + e.size;
    }
  }
  out.append(in.substr(at, to - at));
  return out;
}

std::string failure_text(const Fault& f) {
  std::string text(kDecodeFailurePrefix);
  for (const auto& [msg, field] : f.path) {
    text += *msg;
    text += '.';
    text += *field;
    text += ": ";
  }
  text += f.cause;
  return text;
}

}  // namespace

std::optional<std::string> wire_check(const Descriptor& message, std::string_view payload) {
  const Schema& schema = schema_book().get(message);
  try {
    Checker(payload).top(schema);
    return std::nullopt;
  } catch (const Fault& f) {
    return failure_text(f);
  }
}

std::uint64_t decoded_request_bytes(std::uint64_t bytes, std::uint64_t nested) {
  // Measured: a list of 2,000,000 integers held about 370 bytes per element from the request's
  // bytes to its engine values; the copies of the payload come on top.
  constexpr std::uint64_t kPerNestedMessage = 384;
  return 2 * bytes + nested * kPerNestedMessage;
}

std::optional<std::string> wire_check_for_parse(const Descriptor& message, std::string& payload,
                                                std::uint64_t* nested) {
  const Schema& schema = schema_book().get(message);
  try {
    Checker checker(payload);
    checker.top(schema);
    if (nested != nullptr) *nested = checker.nested_count;
    if (checker.overlong) {
      // Rare (no encoder writes padded varints): read again, noting every nested length, and
      // write the payload anew with every key and length in its shortest form.
      Checker recorder(payload, true);
      recorder.top(schema);
      std::size_t next = 0;
      payload = rebuild(payload, recorder.edits, next, 0, payload.size());
      return std::nullopt;
    }
    // The key's wire type sits in the low three bits of its first byte.
    for (const std::size_t at : checker.retyped) {
      payload[at] = static_cast<char>((static_cast<unsigned char>(payload[at]) & ~7u) | 2u);
    }
    return std::nullopt;
  } catch (const Fault& f) {
    return failure_text(f);
  }
}

}  // namespace lumivale::server::grpc_api
