#include "core/graph/compact_props.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/interner.h"

namespace lumivale::core {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<std::uint8_t> bytes_of(const CompactProps& p) {
  return {p.bytes().begin(), p.bytes().end()};
}

// The buffer of the worked example: {age: 42, name: "Ann"} with age = 3 and name = 7.
CompactProps ann() {
  PropertyMap map{{"age", 42}, {"name", "Ann"}};
  return CompactProps::from_map(
      map, [](std::string_view name) -> std::uint32_t { return name == "age" ? 3 : 7; });
}

TEST(compact_props, GoldenBytes) {
  CompactProps p = ann();
  EXPECT_EQ(bytes_of(p), hex("03 03 2A 05 07 03 00 00 00 41 6E 6E"));
  EXPECT_EQ(p.count(), 2);

  EXPECT_EQ(p.insert(300, 0.1), std::nullopt);
  EXPECT_EQ(bytes_of(p),
            hex("03 03 2A 05 07 03 00 00 00 41 6E 6E 54 2C 01 9A 99 99 99 99 99 B9 3F"));
  EXPECT_EQ(p.count(), 3);

  EXPECT_EQ(p.insert(3, 70000), PropertyValue(42));
  EXPECT_EQ(bytes_of(p),
            hex("05 07 03 00 00 00 41 6E 6E 54 2C 01 9A 99 99 99 99 99 B9 3F 83 03 70 11 01 00"));
  EXPECT_EQ(p.count(), 3);
  EXPECT_EQ(p.keys(), (CompactProps::KeyList{7, 300, 3}));
  EXPECT_EQ(p.get(3), PropertyValue(70000));
  EXPECT_EQ(p.get(300), PropertyValue(0.1));
  EXPECT_EQ(p.get_str(7), "Ann");

  CompactProps list;
  list.insert(9, PropertyValue::List{1, -300});
  EXPECT_EQ(bytes_of(list), hex("07 09 02 00 00 00 03 01 43 D4 FE"));

  CompactProps point;
  point.insert(1, Point2D{1.5, 2.5, 4326});
  EXPECT_EQ(bytes_of(point),
            hex("0B 01 00 00 00 00 00 00 F8 3F 00 00 00 00 00 00 04 40 E6 10 00 00"));
  EXPECT_EQ(point.get(1), PropertyValue(Point2D{1.5, 2.5, 4326}));
}

TEST(compact_props, WidthBoundaries) {
  struct IntCase {
    std::int64_t value;
    std::size_t payload;
  };
  const IntCase ints[] = {{0, 1},
                          {127, 1},
                          {128, 2},
                          {-128, 1},
                          {-129, 2},
                          {32767, 2},
                          {-32768, 2},
                          {32768, 4},
                          {-32769, 4},
                          {2147483647, 4},
                          {2147483648, 8},
                          {-2147483649, 8},
                          {std::numeric_limits<std::int64_t>::min(), 8}};
  for (const auto& c : ints) {
    CompactProps p;
    p.insert(1, c.value);
    EXPECT_EQ(p.bytes().size(), 2 + c.payload) << c.value;
    EXPECT_EQ(p.get(1), PropertyValue(c.value)) << c.value;
  }

  struct FloatCase {
    double value;
    std::size_t payload;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase floats[] = {{1.5, 4},  {0.25, 4}, {-0.0, 4},  {inf, 4},
                              {-inf, 4}, {0.1, 8},  {1e300, 8}, {std::nan(""), 8}};
  for (const auto& c : floats) {
    CompactProps p;
    p.insert(1, c.value);
    EXPECT_EQ(p.bytes().size(), 2 + c.payload) << c.value;
    const double back = p.get(1)->as_float();
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(back));
    } else {
      EXPECT_EQ(back, c.value);
      EXPECT_EQ(std::signbit(back), std::signbit(c.value));
    }
  }

  struct KeyCase {
    std::uint32_t key;
    std::size_t width;
  };
  const KeyCase keys[] = {{0, 1},     {255, 1},      {256, 2},        {65535, 2},
                          {65536, 4}, {1u << 31, 4}, {0xFFFFFFFFu, 4}};
  for (const auto& c : keys) {
    CompactProps p;
    p.insert(c.key, PropertyValue());
    EXPECT_EQ(p.bytes().size(), 1 + c.width) << c.key;
    EXPECT_EQ(p.keys(), CompactProps::KeyList{c.key});
    EXPECT_EQ(p.get(c.key), PropertyValue());
  }
}

// The plain-value writers give the bytes encode_entry gives the same value, across every integer,
// float and key width (a mismatch would make a bulk import's records differ from one-by-one ones).
TEST(compact_props, PlainValueWritersMatchEncodeEntry) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<PropertyValue> values = {
      PropertyValue(0),        PropertyValue(-128),     PropertyValue(128),
      PropertyValue(-32769),   PropertyValue(32768),    PropertyValue(2147483648),
      PropertyValue(std::numeric_limits<std::int64_t>::min()),
      PropertyValue(1.5),      PropertyValue(-0.0),     PropertyValue(inf),
      PropertyValue(-inf),     PropertyValue(0.1),      PropertyValue(1e300),
      PropertyValue(std::nan("")), PropertyValue(true), PropertyValue(false),
      PropertyValue(""),       PropertyValue("Ann"),    PropertyValue(std::string(300, 'x')),
  };
  for (const std::uint32_t key : {0u, 255u, 256u, 65535u, 65536u, 0xFFFFFFFFu}) {
    for (const PropertyValue& value : values) {
      std::vector<std::uint8_t> want = {0xEE};  // something before, kept as it is
      std::vector<std::uint8_t> got = want;
      compact_props::encode_entry(want, key, value);
      switch (value.kind()) {
        case PropertyKind::Int:
          compact_props::encode_int_entry(got, key, value.as_int());
          break;
        case PropertyKind::Float:
          compact_props::encode_float_entry(got, key, value.as_float());
          break;
        case PropertyKind::Bool:
          compact_props::encode_bool_entry(got, key, value.as_bool());
          break;
        default:
          compact_props::encode_string_entry(got, key, value.as_string());
      }
      EXPECT_EQ(got, want) << key << " " << value;
    }
  }
}

TEST(compact_props, TextForms) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    PropertyValue value;
    std::string text;
  };
  const Case cases[] = {
      {1.0, "Float(1.0)"},
      {1e16, "Float(1e16)"},
      {1.5e-5, "Float(1.5e-5)"},
      {-0.0, "Float(-0.0)"},
      {0.0, "Float(0.0)"},
      {0.1, "Float(0.1)"},
      {0.0001, "Float(0.0001)"},
      {9999999999999998.0, "Float(9999999999999998.0)"},
      {1.2345678901234568e17, "Float(1.2345678901234568e17)"},
      {-2.5e-300, "Float(-2.5e-300)"},
      {std::nan(""), "Float(NaN)"},
      {inf, "Float(inf)"},
      {-inf, "Float(-inf)"},
      {PropertyValue(), "Null"},
      {true, "Bool(true)"},
      {42, "Int(42)"},
      {-7, "Int(-7)"},
      {DateTimeValue{5}, "DateTime(5)"},
      {DurationValue{-3}, "Duration(-3)"},
      {"Ann", "String(\"Ann\")"},
      {"a\"b\\c\td\re\nf", "String(\"a\\\"b\\\\c\\td\\re\\nf\")"},
      {std::string("x\0y", 3), "String(\"x\\0y\")"},
      {"\x01\x7f", "String(\"\\u{1}\\u{7f}\")"},
      {"é ü\u200b", "String(\"é ü\\u{200b}\")"},
      {"e\u0301", "String(\"e\\u{301}\")"},
      {"it's", "String(\"it's\")"},
      {PropertyValue::List{1, 2.5}, "List([Int(1), Float(2.5)])"},
      {PropertyValue::List{}, "List([])"},
      {PropertyValue::Bytes{1, 255}, "Bytes([1, 255])"},
      {PropertyValue::Vector{1.0f, 0.5f, 0.1f}, "Vector([1.0, 0.5, 0.1])"},
      {PropertyValue::Map{{"a", true}}, "Map({\"a\": Bool(true)})"},
      {PropertyValue::Map{{"b", 1}, {"a", PropertyValue()}}, "Map({\"a\": Null, \"b\": Int(1)})"},
      {Point2D{1.5, 2.5, 4326}, "Point2D { x: 1.5, y: 2.5, srid: 4326 }"},
      {Point3D{1, -2, 3e20, 9157}, "Point3D { x: 1.0, y: -2.0, z: 3e20, srid: 9157 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(property_value_text(c.value), c.text);
  // Bytes that are not UTF-8 stay distinct instead of collapsing into one replacement character.
  EXPECT_EQ(property_value_text(std::string("\xff\xfe")), "String(\"\\x{ff}\\x{fe}\")");
}

TEST(compact_props, InsertMovesToEndAndRemoveClosesTheGap) {
  CompactProps p;
  EXPECT_EQ(p.insert(1, "a"), std::nullopt);
  EXPECT_EQ(p.insert(2, 2), std::nullopt);
  EXPECT_EQ(p.insert(3, 3.5), std::nullopt);
  EXPECT_EQ(p.count(), 3);
  EXPECT_EQ(p.insert(1, "b"), PropertyValue("a"));
  EXPECT_EQ(p.count(), 3);
  EXPECT_EQ(p.keys(), (CompactProps::KeyList{2, 3, 1}));

  const auto before = bytes_of(p);
  EXPECT_EQ(p.remove(99), std::nullopt);
  EXPECT_EQ(bytes_of(p), before);

  EXPECT_EQ(p.remove(3), PropertyValue(3.5));
  EXPECT_EQ(p.keys(), (CompactProps::KeyList{2, 1}));
  EXPECT_EQ(p.remove(2), PropertyValue(2));
  EXPECT_EQ(p.remove(1), PropertyValue("b"));
  EXPECT_TRUE(p.empty());
  EXPECT_TRUE(p.bytes().empty());

  // Null is a stored value, distinct from absence.
  p.insert(5, PropertyValue());
  EXPECT_TRUE(p.contains(5));
  EXPECT_EQ(p.get(5), PropertyValue());
  EXPECT_EQ(p.get(6), std::nullopt);
}

TEST(compact_props, EmptyBufferAnswersNothing) {
  const CompactProps p;
  EXPECT_EQ(p.get(0), std::nullopt);
  EXPECT_EQ(p.get_str(0), std::nullopt);
  EXPECT_FALSE(p.iter().next());
  EXPECT_TRUE(p.keys().empty());
  EXPECT_TRUE(p.indexable_entries().empty());
  const std::uint32_t keys[] = {0, 1};
  std::optional<PropertyValue> slots[2] = {PropertyValue(1), PropertyValue(2)};
  p.get_many(keys, slots);
  EXPECT_FALSE(slots[0] || slots[1]);
  std::int64_t ints[2] = {7, 8};
  std::uint8_t present[2] = {1, 1};
  p.get_ints(keys, ints, present);
  EXPECT_EQ(present[0] + present[1], 0);
  EXPECT_EQ(ints[0], 7);  // left as it was
  EXPECT_NO_THROW(p.validate());
}

TEST(compact_props, BatchedReads) {
  CompactProps p;
  p.insert(1, 10);
  p.insert(2, 2.5);
  p.insert(3, "x");
  p.insert(4, -70000);

  const std::uint32_t keys[] = {4, 2, 9, 4, 1};
  std::vector<std::optional<PropertyValue>> slots(5);
  p.get_many(keys, slots);
  EXPECT_EQ(slots[0], PropertyValue(-70000));
  EXPECT_EQ(slots[1], PropertyValue(2.5));
  EXPECT_EQ(slots[2], std::nullopt);
  EXPECT_EQ(slots[3], std::nullopt);  // a repeated key fills only its first position
  EXPECT_EQ(slots[4], PropertyValue(10));

  std::int64_t ints[5] = {-1, -1, -1, -1, -1};
  std::uint8_t present[5] = {9, 9, 9, 9, 9};
  p.get_ints(keys, ints, present);
  // A Float is present but not an integer; the repeated key and the unknown one are absent.
  EXPECT_EQ(std::vector<int>(present, present + 5), (std::vector<int>{1, 2, 0, 0, 1}));
  EXPECT_EQ(ints[0], -70000);
  EXPECT_EQ(ints[1], -1);  // a Float leaves its cell untouched
  EXPECT_EQ(ints[4], 10);

  // One key alone takes its own path: a String is present, not an integer.
  const std::uint32_t one[] = {3};
  present[0] = 9;
  p.get_ints(one, ints, present);
  EXPECT_EQ(present[0], kPresentOther);
  const std::uint32_t other[] = {4};
  p.get_ints(other, ints, present);
  EXPECT_EQ(present[0], kPresentInt);
  EXPECT_EQ(ints[0], -70000);

  // Output areas shorter than the key list are refused before anything is written.
  std::vector<std::optional<PropertyValue>> short_slots(4, PropertyValue(1));
  EXPECT_THROW(p.get_many(keys, short_slots), std::invalid_argument);
  EXPECT_EQ(short_slots[0], PropertyValue(1));
  std::uint8_t short_present[4] = {};
  EXPECT_THROW(p.get_ints(keys, ints, short_present), std::invalid_argument);
}

TEST(compact_props, GetStrBorrowsOnlyWellFormedStrings) {
  CompactProps p;
  p.insert(1, 5);
  p.insert(2, "");
  p.insert(3, "héllo");
  EXPECT_EQ(p.get_str(1), std::nullopt);
  EXPECT_EQ(p.get_str(2), "");
  EXPECT_EQ(p.get_str(3), "héllo");
  EXPECT_EQ(p.get_str(4), std::nullopt);
  // The view points into the buffer itself.
  EXPECT_GE(p.get_str(3)->data(), reinterpret_cast<const char*>(p.bytes().data()));

  // A String entry whose text is cut short or not UTF-8 answers none.
  const CompactProps cut(hex("05 01 05 00 00 00 41 42"), 1);
  EXPECT_EQ(cut.get_str(1), std::nullopt);
  EXPECT_EQ(cut.get(1), std::nullopt);
  const CompactProps bad(hex("05 01 02 00 00 00 C3 28"), 1);
  EXPECT_EQ(bad.get_str(1), std::nullopt);
  EXPECT_EQ(bad.get(1), std::nullopt);
}

TEST(compact_props, NestedValuesRoundTrip) {
  PropertyValue::Map inner{{"xs", PropertyValue::List{1, "two", PropertyValue::List{}}},
                           {"m", PropertyValue::Map{}}};
  PropertyValue nested = PropertyValue::List{inner, PropertyValue::Map{{"z", 3.25}}};
  CompactProps p;
  p.insert(70000, nested);
  p.insert(1, PropertyValue::Vector{1.5f, -2.0f});
  p.insert(2, PropertyValue::Bytes{0, 1, 2});
  p.insert(3, Point3D{1, 2, 3, 9157});
  p.insert(4, DateTimeValue{-5});
  p.insert(5, DurationValue{1LL << 40});
  EXPECT_EQ(p.get(70000), nested);
  EXPECT_EQ(p.get(1), PropertyValue(PropertyValue::Vector{1.5f, -2.0f}));
  EXPECT_EQ(p.get(2), PropertyValue(PropertyValue::Bytes{0, 1, 2}));
  EXPECT_EQ(p.get(3), PropertyValue(Point3D{1, 2, 3, 9157}));
  EXPECT_EQ(p.get(4), PropertyValue(DateTimeValue{-5}));
  EXPECT_EQ(p.get(5), PropertyValue(DurationValue{1LL << 40}));
  EXPECT_NO_THROW(p.validate());

  // Empty containers take exactly the 4 bytes of their length.
  for (const PropertyValue& empty :
       {PropertyValue(PropertyValue::List{}), PropertyValue(PropertyValue::Map{}),
        PropertyValue(PropertyValue::Vector{}), PropertyValue(""),
        PropertyValue(PropertyValue::Bytes{})}) {
    CompactProps q;
    q.insert(1, empty);
    EXPECT_EQ(q.bytes().size(), 2u + 4u) << empty;
    EXPECT_EQ(q.get(1), empty);
  }
}

// Lists are passed a run of equal fixed-size element tags at a time. Each list sits between
// entries whose tags (a 1-byte-key single float and Int8) equal element tags, so passing one
// element too many or too few loses them; every truncation inside the list must be caught.
TEST(compact_props, ListsAreReadPastExactly) {
  CompactProps golden;
  golden.insert(2, PropertyValue::List{0.5, 0.5, 1, 300, PropertyValue(), true, 0.1, "a", 2});
  EXPECT_EQ(bytes_of(golden), hex("07 02 09 00 00 00"
                                  "04 00 00 00 3F 04 00 00 00 3F 03 01 43 2C 01 00 02"
                                  "44 9A 99 99 99 99 99 B9 3F 05 01 00 00 00 61 03 02"));

  PropertyValue::List singles;
  for (int i = 0; i < 130; ++i) singles.emplace_back(static_cast<double>(0.25f * i));
  PropertyValue::List broken = singles;
  broken[64] = PropertyValue("x");
  broken[65] = PropertyValue::List{1.5, 2.5, PropertyValue::List{3, 4}};
  PropertyValue::List ints;
  for (int i = 0; i < 40; ++i) ints.emplace_back(i % 3 == 0 ? 70000 : i);
  PropertyValue::List flags(9, PropertyValue(false));
  flags.emplace_back(PropertyValue());
  const PropertyValue lists[] = {
      PropertyValue(PropertyValue::List{}),
      PropertyValue(PropertyValue::List{0.5}),
      PropertyValue(singles),
      PropertyValue(broken),
      PropertyValue(ints),
      PropertyValue(flags),
      PropertyValue(PropertyValue::List{PropertyValue(singles), PropertyValue(ints)}),
      PropertyValue(PropertyValue::Map{{"e", PropertyValue(singles)}, {"f", 0.5}}),
  };
  for (const PropertyValue& list : lists) {
    CompactProps p;
    p.insert(1, 7);
    p.insert(2, list);
    p.insert(3, 0.5);
    p.insert(4, 5);
    EXPECT_NO_THROW(p.validate()) << list;
    EXPECT_EQ(p.keys(), (CompactProps::KeyList{1, 2, 3, 4})) << list;
    EXPECT_EQ(p.get(2), list);
    EXPECT_EQ(p.get(4), PropertyValue(5)) << list;
    const std::uint32_t keys[] = {4, 2};
    std::optional<PropertyValue> both[2];
    p.get_many(keys, both);
    EXPECT_EQ(both[0], PropertyValue(5)) << list;
    EXPECT_EQ(both[1], list);

    // Cut anywhere inside the list's payload: the list and all after it are gone.
    const auto full = bytes_of(p);
    const std::size_t list_start = 3;                  // after the entry 1: 03 01 07
    const std::size_t list_end = full.size() - 6 - 3;  // before the entries 3 and 4
    for (std::size_t cut = list_start + 2; cut < list_end; ++cut) {
      const CompactProps q(std::vector<std::uint8_t>(full.begin(), full.begin() + cut), 4);
      EXPECT_THROW(q.validate(), GraphError) << list << " cut at " << cut;
      EXPECT_EQ(q.keys(), CompactProps::KeyList{1}) << list << " cut at " << cut;
      EXPECT_EQ(q.get(2), std::nullopt) << list << " cut at " << cut;
    }
  }
}

// set is insert without the old value: it answers whether the key was there.
TEST(compact_props, SetMovesTheKeyToTheEnd) {
  CompactProps p = ann();
  EXPECT_TRUE(p.set(3, PropertyValue::List{1.5}));
  EXPECT_FALSE(p.set(9, 1));
  EXPECT_EQ(p.keys(), (CompactProps::KeyList{7, 3, 9}));
  EXPECT_EQ(p.get(3), PropertyValue(PropertyValue::List{1.5}));
  EXPECT_EQ(p.count(), 3);
}

// Floats written straight from 32-bit items take the bytes of the list of their 64-bit values,
// the NaN that never fits a single included.
TEST(compact_props, FloatListsMatchTheGeneralEncoding) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> items = {0.5f,
                                    -0.0f,
                                    inf,
                                    -inf,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::denorm_min(),
                                    std::numeric_limits<float>::max(),
                                    0.1f};
  PropertyValue::List widened;
  for (float f : items) widened.emplace_back(static_cast<double>(f));
  for (std::uint32_t key : {1u, 300u, 70000u}) {
    CompactProps direct = ann();
    CompactProps general = ann();
    EXPECT_FALSE(direct.set_float_list(key, items));
    general.set(key, PropertyValue(widened));
    EXPECT_EQ(bytes_of(direct), bytes_of(general)) << key;
    EXPECT_TRUE(direct.set_float_list(7, {}));  // replaces, moving the key to the end
    general.set(7, PropertyValue::List{});
    EXPECT_EQ(bytes_of(direct), bytes_of(general)) << key;
    EXPECT_EQ(direct.count(), 3);
    EXPECT_NO_THROW(direct.validate());
  }
}

// What a transaction records after a write: keys whose stored bytes differ, with the old value.
TEST(compact_props, ChangesCompareStoredBytes) {
  const double nan = std::nan("");
  PropertyValue::List big;
  for (int i = 0; i < 128; ++i) big.emplace_back(0.5 * i);
  PropertyValue::List big_changed = big;
  big_changed[127] = PropertyValue(1.0);
  using Changes = std::vector<std::pair<std::uint32_t, std::optional<PropertyValue>>>;
  struct Case {
    const char* name;
    PropertyMap before;
    PropertyMap after;
    Changes expected;
  };
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"added", {}, {{"a", 1}, {"b", PropertyValue()}}, {{0, std::nullopt}, {1, std::nullopt}}},
      {"removed", {{"a", 1}, {"b", "x"}}, {{"a", 1}}, {{1, PropertyValue("x")}}},
      {"same values", {{"a", 1}, {"l", big}, {"n", nan}}, {{"a", 1}, {"l", big}, {"n", nan}}, {}},
      {"changed",
       {{"a", 1}, {"l", big}},
       {{"a", 2}, {"l", big_changed}},
       {{0, PropertyValue(1)}, {2, PropertyValue(big)}}},
      {"same number, other kind", {{"a", 1}}, {{"a", 1.0}}, {{0, PropertyValue(1)}}},
      {"signed zero", {{"z", 0.0}}, {{"z", -0.0}}, {{3, PropertyValue(0.0)}}},
  };
  auto key_of = [](std::string_view name) -> std::uint32_t {
    return name == "a" ? 0 : name == "b" ? 1 : name == "l" ? 2 : name == "z" ? 3 : 300;
  };
  for (const Case& c : cases) {
    const CompactProps before = CompactProps::from_map(c.before, key_of);
    CompactProps after = CompactProps::from_map(c.after, key_of);
    Changes got;
    for (auto& change : CompactProps::changes(before, after)) {
      got.emplace_back(change.key, std::move(change.before));
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // Entry order and key widths play no part; a malformed old value reads as none.
  CompactProps first;
  first.insert(1, 10);
  first.insert(300, "x");
  CompactProps second;
  second.insert(300, "x");
  second.insert(1, 10);
  EXPECT_TRUE(CompactProps::changes(first, second).empty());
  const CompactProps malformed(hex("05 01 01 00 00 00 FF"), 1);
  const auto changes = CompactProps::changes(malformed, second);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].key, 1u);
  EXPECT_EQ(changes[0].before, std::nullopt);
}

TEST(compact_props, UnusedTypeCodesReadAsNullWithoutPayload) {
  const CompactProps p(hex("0E 01 03 02 05 0F 03"), 3);
  EXPECT_EQ(p.get(1), PropertyValue());
  EXPECT_EQ(p.get(2), PropertyValue(5));
  EXPECT_EQ(p.get(3), PropertyValue());
  EXPECT_NO_THROW(p.validate());
}

TEST(compact_props, IteratorsStopAtCountOrAtTheEnd) {
  const auto bytes = bytes_of(ann());
  const CompactProps more(bytes, 5);  // count larger than the bytes hold
  auto it = more.iter();
  EXPECT_EQ(it.next()->first, 3u);
  EXPECT_EQ(it.next()->first, 7u);
  EXPECT_FALSE(it.next());
  EXPECT_EQ(more.keys(), (CompactProps::KeyList{3, 7}));

  const CompactProps fewer(bytes, 1);
  EXPECT_EQ(fewer.keys(), CompactProps::KeyList{3});
  EXPECT_EQ(fewer.get(7), std::nullopt);  // lookups honour count too
}

TEST(compact_props, NamedAndIndexableEntries) {
  Interner in;
  PropertyMap map{{"name", "Ann"}, {"age", 42}, {"tags", PropertyValue::List{"a"}},
                  {"ok", true},    {"w", 0.5},  {"nothing", PropertyValue()}};
  CompactProps p = CompactProps::from_map(map, [&](std::string_view n) { return in.intern(n); });
  const auto named = p.named_entries(in);
  ASSERT_EQ(named.size(), 6u);  // ascending name order from the map
  EXPECT_EQ(named[0].first, "age");
  EXPECT_EQ(named[5].first, "w");
  EXPECT_EQ(named[5].second, PropertyValue(0.5));

  const auto indexable = p.indexable_entries();
  std::vector<std::string> names;
  for (const auto& [key, index_key] : indexable) names.emplace_back(in.name(key));
  EXPECT_EQ(names, (std::vector<std::string>{"age", "name", "ok", "w"}));
  EXPECT_EQ(indexable[0].second, IndexKey(IndexKey::Data(std::int64_t{42})));
}

TEST(compact_props, EncoderRefusesWhatCouldNotReadBack) {
  auto nest = [](int depth) {
    PropertyValue v = 1;
    for (int i = 0; i < depth; ++i) v = PropertyValue::List{std::move(v)};
    return v;
  };
  CompactProps p;
  p.insert(1, 1);
  const auto before = bytes_of(p);

  EXPECT_NO_THROW(p.insert(2, nest(kMaxPropertyNesting)));
  EXPECT_EQ(p.get(2), nest(kMaxPropertyNesting));
  EXPECT_NO_THROW(p.validate());
  p.remove(2);

  for (const PropertyValue& bad :
       {nest(kMaxPropertyNesting + 1), PropertyValue(std::string("\xC3\x28")),
        PropertyValue(PropertyValue::Map{{std::string("\xff"), 1}}),
        PropertyValue(PropertyValue::List{PropertyValue(std::string("\xed\xa0\x80"))})}) {
    try {
      p.insert(1, bad);
      FAIL() << "accepted " << bad;
    } catch (const GraphError& e) {
      EXPECT_EQ(e.kind(), GraphErrorKind::Serialization);
    }
    EXPECT_EQ(bytes_of(p), before);  // nothing changed, the old value is still there
    EXPECT_THROW(p.set(1, bad), GraphError);
    EXPECT_EQ(bytes_of(p), before);
    EXPECT_EQ(p.count(), 1);
  }
}

TEST(compact_props, RefusesEntry65536) {
  PropertyMap map;
  for (std::uint32_t i = 0; i < kMaxPropertyEntries; ++i) map.emplace("k" + std::to_string(i), i);
  std::uint32_t next = 0;
  CompactProps p = CompactProps::from_map(map, [&](std::string_view) { return next++; });
  EXPECT_EQ(p.count(), 65535);
  const auto size = p.bytes().size();
  try {
    p.insert(70000, 1);
    FAIL();
  } catch (const GraphError& e) {
    EXPECT_STREQ(e.what(),
                 "serialization error: a node or relationship holds at most 65535 properties");
  }
  EXPECT_EQ(p.count(), 65535);
  EXPECT_EQ(p.bytes().size(), size);
  EXPECT_EQ(p.insert(0, 5), PropertyValue(0));  // replacing an existing key is fine
  EXPECT_EQ(p.count(), 65535);

  map.emplace("one too many", 1);
  EXPECT_THROW(CompactProps::from_map(map, [](std::string_view) { return 1u; }), GraphError);
}

TEST(compact_props, ValidateNamesTheProblem) {
  struct Case {
    const char* bytes;
    std::optional<std::size_t> count;
    const char* message;
  };
  const Case cases[] = {
      {"03 03 2A 05 07 03 00", std::nullopt,
       "invalid format: property buffer: entry 2 at byte 3 (key 7): String value is truncated"},
      {"03 03 2A 05 07 03 00 00 00 41 6E 6E", 3,
       "invalid format: property buffer: count is 3 but the bytes hold 2 entries"},
      {"03 03 2A 05 07 03 00 00 00 41 6E 6E", 1,
       "invalid format: property buffer: 9 bytes follow the last of 1 entries"},
      {"13 01", std::nullopt,
       "invalid format: property buffer: entry 1 at byte 0 is truncated in "
       "its key id"},
      {"05 01 02 00 00 00 C3 28", 1,
       "invalid format: property buffer: entry 1 at byte 0 (key 1): String value holds text that "
       "is not UTF-8"},
      {"08 01 01 00 00 00 01 00 00 00 FF 00", 1,
       "invalid format: property buffer: entry 1 at byte 0 (key 1): Map value holds a map key "
       "that is not UTF-8"},
      {"03 01 01 03 01 02", 2, "invalid format: property buffer: key 1 occurs in two entries"},
      {"07 01 FF FF FF FF", 1,
       "invalid format: property buffer: entry 1 at byte 0 (key 1): List value is truncated"},
      {"0D 01 FF FF FF 3F", 1,
       "invalid format: property buffer: entry 1 at byte 0 (key 1): Vector value is truncated"},
  };
  for (const auto& c : cases) {
    try {
      compact_props::validate(hex(c.bytes), c.count);
      ADD_FAILURE() << "accepted " << c.bytes;
    } catch (const GraphError& e) {
      EXPECT_EQ(e.kind(), GraphErrorKind::InvalidFormat);
      EXPECT_EQ(std::string(e.what()), c.message) << c.bytes;
    }
  }
  EXPECT_EQ(compact_props::validate(hex("03 03 2A 05 07 03 00 00 00 41 6E 6E"), std::nullopt), 2u);

  // Nesting beyond the limit in loaded bytes is refused, not followed down the stack.
  std::vector<std::uint8_t> deep = {0x07, 0x01};
  for (int i = 0; i < kMaxPropertyNesting + 5; ++i) {
    for (auto b : {0x01, 0x00, 0x00, 0x00}) deep.push_back(static_cast<std::uint8_t>(b));
    deep.push_back(0x07);
  }
  for (auto b : {0x00, 0x00, 0x00, 0x00}) deep.push_back(static_cast<std::uint8_t>(b));
  EXPECT_THROW(compact_props::validate(deep, 1), GraphError);
  EXPECT_EQ(CompactProps(deep, 1).get(1), std::nullopt);
}

// Random and mutated bytes never make a reader leave the buffer or crash; whatever validate
// accepts reads back entry for entry.
TEST(compact_props, ReadersSurviveArbitraryBytes) {
  std::mt19937 rng(12345);
  CompactProps seed = ann();
  seed.insert(300, PropertyValue::List{1, PropertyValue::Map{{"k", "v"}}, 2.5});
  seed.insert(9, PropertyValue::Vector{1.0f});
  const auto good = bytes_of(seed);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> bytes = good;
    if (round % 2 == 0) {
      bytes.resize(rng() % (good.size() + 1));
    }
    for (int flips = rng() % 4; flips > 0 && !bytes.empty(); --flips) {
      bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    }
    const CompactProps p(bytes, static_cast<std::uint16_t>(rng() % 6));
    (void)p.get(300);
    (void)p.get_str(7);
    (void)p.keys();
    const std::uint32_t keys[] = {3, 7, 300, 9};
    std::optional<PropertyValue> slots[4];
    p.get_many(keys, slots);
    std::int64_t ints[4];
    std::uint8_t present[4];
    p.get_ints(keys, ints, present);
    bool valid = true;
    try {
      p.validate();
    } catch (const GraphError&) {
      valid = false;
    }
    std::size_t yielded = 0;
    auto it = p.iter();
    while (it.next()) ++yielded;
    if (valid) {
      EXPECT_EQ(yielded, p.count());
    }
  }
}

TEST(compact_props, LowLevelReadersStopAtTheEnd) {
  const auto buf = hex("2C 01 9A 99 99 99 99 99 B9 3F");
  std::size_t c = 0;
  EXPECT_EQ(compact_props::read_key_id(buf, c, 1), 300u);
  EXPECT_EQ(compact_props::read_f64(buf, c), 0.1);
  EXPECT_EQ(c, buf.size());
  for (std::size_t start : {buf.size(), buf.size() + 5}) {
    c = start;
    EXPECT_EQ(compact_props::read_u32(buf, c), std::nullopt);
    c = start;
    EXPECT_EQ(compact_props::read_i64(buf, c), std::nullopt);
    c = start;
    EXPECT_EQ(compact_props::read_key_id(buf, c, 2), std::nullopt);
    c = start;
    EXPECT_EQ(compact_props::decode_value(buf, c, compact_props::kInt, 3), std::nullopt);
  }
  c = 3;  // seven bytes left: an 8-byte Int does not fit, whatever width class is passed
  EXPECT_EQ(compact_props::decode_value(buf, c, compact_props::kInt, 7), std::nullopt);
  c = 0;
  EXPECT_EQ(compact_props::decode_value(buf, c, compact_props::kInt, 1), PropertyValue(300));
}

// Buffers up to kInlineBytes live in the object, longer ones on the heap; a buffer moves
// between the two as entries are set and removed, and copies, moves and comparisons see the
// same bytes whichever form each side holds. A reference vector of entries decides every answer.
TEST(compact_props, InlineAndHeapFormsHoldTheSameBytes) {
  // Text lengths chosen so the buffer lands just below, on and just past the inline size (an
  // entry of text n takes 6 + n bytes; an integer entry below 128 takes 3).
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, PropertyValue>> sets;
    std::vector<std::uint32_t> removes;
  };
  const std::string t23(23, 'x'), t24(24, 'y'), t26(26, 'z'), t80(80, 'w');
  const std::vector<Case> cases = {
      {"fits exactly", {{1, 5}, {2, t23}}, {}},                        // 3 + 29 = 32
      {"one byte over", {{1, 5}, {2, t24}}, {}},                       // 33: heap
      {"grows past and back", {{1, 5}, {2, t26}, {3, 7}}, {2}},        // 38 then 6
      {"replaced by a shorter value", {{2, t80}, {1, 1}, {2, 9}}, {}}, // heap, then 6
      {"long then removed entirely", {{4, t80}, {5, t80}}, {4, 5}},
      {"many small entries", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8},
                              {9, 9}, {10, 10}, {11, 11}}, {3, 7}},    // 33 then 27
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactProps p;
    std::vector<std::pair<std::uint32_t, PropertyValue>> ref;
    auto check = [&](const CompactProps& q) {
      EXPECT_EQ(q.count(), ref.size());
      EXPECT_EQ(q.is_inline(), q.bytes().size() <= CompactProps::kInlineBytes);
      EXPECT_EQ(q.heap_bytes() == 0, q.is_inline());
      std::vector<std::uint8_t> expected;
      for (const auto& [k, v] : ref) compact_props::encode_entry(expected, k, v);
      EXPECT_EQ(bytes_of(q), expected);
      for (const auto& [k, v] : ref) EXPECT_EQ(q.get(k), v);
      EXPECT_NO_THROW(q.validate());
    };
    for (const auto& [k, v] : c.sets) {
      p.set(k, v);
      std::erase_if(ref, [key = k](const auto& e) { return e.first == key; });
      ref.emplace_back(k, v);
      check(p);
      // Copies and moves of either form.
      CompactProps copy(p);
      check(copy);
      EXPECT_EQ(copy, p);
      CompactProps moved(std::move(copy));
      check(moved);
      CompactProps assigned;
      assigned.set(99, t80);  // a heap buffer replaced by whatever p holds
      assigned = p;
      check(assigned);
      CompactProps move_assigned = ann();
      move_assigned = std::move(moved);
      check(move_assigned);
    }
    for (std::uint32_t k : c.removes) {
      EXPECT_TRUE(p.remove(k).has_value());
      std::erase_if(ref, [key = k](const auto& e) { return e.first == key; });
      check(p);
    }
    CompactProps adopted(bytes_of(p), p.count());
    check(adopted);
    adopted.shrink_to_fit();
    check(adopted);
    if (!adopted.is_inline()) {
      EXPECT_EQ(adopted.heap_bytes(), adopted.bytes().size());
    }
  }
  // Equality looks at the bytes, not at where they live or how much room is spare.
  CompactProps grown;
  grown.set(1, t80);
  grown.set(1, 2);  // back inline
  CompactProps fresh;
  fresh.set(1, 2);
  EXPECT_EQ(grown, fresh);
  EXPECT_FALSE(grown == ann());
}

TEST(property_value, StructuralEquality) {
  EXPECT_NE(PropertyValue(1), PropertyValue(1.0));
  EXPECT_NE(PropertyValue(std::nan("")), PropertyValue(std::nan("")));
  EXPECT_EQ(PropertyValue(0.0), PropertyValue(-0.0));
  PropertyValue::Map a;
  a.emplace("x", 1);
  a.emplace("y", "two");
  PropertyValue::Map b;
  b.emplace("y", "two");
  b.emplace("x", 1);
  EXPECT_EQ(PropertyValue(a), PropertyValue(b));
  EXPECT_NE(PropertyValue(a), PropertyValue(PropertyValue::Map{{"x", 1}}));
  EXPECT_NE(PropertyValue(PropertyValue::List{1}), PropertyValue(PropertyValue::List{1, 2}));
  EXPECT_EQ(PropertyValue(Point2D{1, 2, 7}), PropertyValue(Point2D{1, 2, 7}));
  EXPECT_NE(PropertyValue(Point2D{1, 2, 7}), PropertyValue(Point2D{1, 2, 4326}));
  EXPECT_NE(PropertyValue(DateTimeValue{1}), PropertyValue(DurationValue{1}));
  EXPECT_NE(PropertyValue(PropertyValue::Bytes{1}), PropertyValue(PropertyValue::Vector{1.0f}));
  EXPECT_EQ(PropertyValue(), PropertyValue());
}

}  // namespace
}  // namespace lumivale::core
