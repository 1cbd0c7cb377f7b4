// The pure apoc.* function names, one entry each: its family and, within the family, its function.
// Four pairs of names share one function (map.setkey/setentry, text.distance/levenshteindistance,
// text.replace/regreplace, text.phonetic/doublemetaphone). The families still to be written answer
// "not available yet".
#include "apoc/scalar_functions/name_table.h"

#include <algorithm>
#include <cstring>

#include "apoc/scalar_functions/families.h"

namespace lumivale::apoc::functions {
namespace {

constexpr std::uint8_t op(auto e) { return static_cast<std::uint8_t>(e); }

constexpr std::array<NameEntry, kNameCount> kListed{{
    {"apoc.version", Family::Version, 0},
    {"apoc.any.isdeleted", Family::Ident, op(IdentOp::IsDeleted)},
    {"apoc.bitwise.op", Family::Number, op(NumberOp::BitwiseOp)},
    {"apoc.coll.avg", Family::CollAggregate, op(CollOp::Avg)},
    {"apoc.coll.combinations", Family::CollOrder, op(OrderOp::Combinations)},
    {"apoc.coll.contains", Family::CollAggregate, op(CollOp::Contains)},
    {"apoc.coll.containsall", Family::CollAggregate, op(CollOp::ContainsAll)},
    {"apoc.coll.containsallsorted", Family::CollAggregate, op(CollOp::ContainsAllSorted)},
    {"apoc.coll.containsany", Family::CollAggregate, op(CollOp::ContainsAny)},
    {"apoc.coll.containsduplicates", Family::CollAggregate, op(CollOp::ContainsDuplicates)},
    {"apoc.coll.containssorted", Family::CollAggregate, op(CollOp::ContainsSorted)},
    {"apoc.coll.different", Family::CollAggregate, op(CollOp::Different)},
    {"apoc.coll.disjunction", Family::CollAggregate, op(CollOp::Disjunction)},
    {"apoc.coll.dropduplicateneighbors", Family::CollAggregate, op(CollOp::DropDuplicateNeighbors)},
    {"apoc.coll.duplicates", Family::CollAggregate, op(CollOp::Duplicates)},
    {"apoc.coll.duplicateswithcount", Family::CollAggregate, op(CollOp::DuplicatesWithCount)},
    {"apoc.coll.fill", Family::CollOrder, op(OrderOp::Fill)},
    {"apoc.coll.flatten", Family::CollOrder, op(OrderOp::Flatten)},
    {"apoc.coll.frequencies", Family::CollAggregate, op(CollOp::Frequencies)},
    {"apoc.coll.frequenciesasmap", Family::CollAggregate, op(CollOp::FrequenciesAsMap)},
    {"apoc.coll.indexof", Family::CollOrder, op(OrderOp::IndexOf)},
    {"apoc.coll.insert", Family::CollOrder, op(OrderOp::Insert)},
    {"apoc.coll.insertall", Family::CollOrder, op(OrderOp::InsertAll)},
    {"apoc.coll.intersection", Family::CollAggregate, op(CollOp::Intersection)},
    {"apoc.coll.isequalcollection", Family::CollAggregate, op(CollOp::IsEqualCollection)},
    {"apoc.coll.max", Family::CollAggregate, op(CollOp::Max)},
    {"apoc.coll.min", Family::CollAggregate, op(CollOp::Min)},
    {"apoc.coll.occurrences", Family::CollAggregate, op(CollOp::Occurrences)},
    {"apoc.coll.pairs", Family::CollOrder, op(OrderOp::Pairs)},
    {"apoc.coll.pairsmin", Family::CollOrder, op(OrderOp::PairsMin)},
    {"apoc.coll.pairwithoffset", Family::CollOrder, op(OrderOp::PairWithOffset)},
    {"apoc.coll.partition", Family::CollOrder, op(OrderOp::Partition)},
    {"apoc.coll.randomitem", Family::CollOrder, op(OrderOp::RandomItem)},
    {"apoc.coll.randomitems", Family::CollOrder, op(OrderOp::RandomItems)},
    {"apoc.coll.remove", Family::CollOrder, op(OrderOp::Remove)},
    {"apoc.coll.removeall", Family::CollAggregate, op(CollOp::RemoveAll)},
    {"apoc.coll.reverse", Family::CollOrder, op(OrderOp::Reverse)},
    {"apoc.coll.runningtotal", Family::CollAggregate, op(CollOp::RunningTotal)},
    {"apoc.coll.set", Family::CollOrder, op(OrderOp::Set)},
    {"apoc.coll.shuffle", Family::CollOrder, op(OrderOp::Shuffle)},
    {"apoc.coll.sort", Family::CollOrder, op(OrderOp::Sort)},
    {"apoc.coll.sortmaps", Family::CollOrder, op(OrderOp::SortMaps)},
    {"apoc.coll.sortmulti", Family::CollOrder, op(OrderOp::SortMulti)},
    {"apoc.coll.sorttext", Family::CollOrder, op(OrderOp::SortText)},
    {"apoc.coll.split", Family::CollOrder, op(OrderOp::Split)},
    {"apoc.coll.stdev", Family::CollAggregate, op(CollOp::Stdev)},
    {"apoc.coll.subtract", Family::CollAggregate, op(CollOp::Subtract)},
    {"apoc.coll.sum", Family::CollAggregate, op(CollOp::Sum)},
    {"apoc.coll.sumlongs", Family::CollAggregate, op(CollOp::SumLongs)},
    {"apoc.coll.toset", Family::CollAggregate, op(CollOp::ToSet)},
    {"apoc.coll.union", Family::CollAggregate, op(CollOp::Union)},
    {"apoc.coll.unionall", Family::CollAggregate, op(CollOp::UnionAll)},
    {"apoc.coll.zip", Family::CollOrder, op(OrderOp::Zip)},
    {"apoc.convert.fromjsonlist", Family::Convert, op(ConvertOp::FromJsonList)},
    {"apoc.convert.fromjsonmap", Family::Convert, op(ConvertOp::FromJsonMap)},
    {"apoc.convert.toboolean", Family::Convert, op(ConvertOp::ToBoolean)},
    {"apoc.convert.tofloat", Family::Convert, op(ConvertOp::ToFloat)},
    {"apoc.convert.tointeger", Family::Convert, op(ConvertOp::ToInteger)},
    {"apoc.convert.tolist", Family::Convert, op(ConvertOp::ToList)},
    {"apoc.convert.tomap", Family::Convert, op(ConvertOp::ToMap)},
    {"apoc.convert.toset", Family::Convert, op(ConvertOp::ToSet)},
    {"apoc.convert.tosortedjsonmap", Family::Convert, op(ConvertOp::ToSortedJsonMap)},
    {"apoc.convert.tostring", Family::Convert, op(ConvertOp::ToString)},
    {"apoc.create.uuid", Family::Uuid, 0},
    {"apoc.create.uuidbase64", Family::Ident, op(IdentOp::UuidBase64)},
    {"apoc.create.uuidbase64tohex", Family::Ident, op(IdentOp::UuidBase64ToHex)},
    {"apoc.create.uuidhextobase64", Family::Ident, op(IdentOp::UuidHexToBase64)},
    {"apoc.create.vnode", Family::Ident, op(IdentOp::VirtualNode)},
    {"apoc.create.vrelationship", Family::Ident, op(IdentOp::VirtualRelationship)},
    {"apoc.data.url", Family::Ident, op(IdentOp::DataUrl)},
    {"apoc.date.add", Family::Date, op(DateOp::Add)},
    {"apoc.date.convert", Family::Date, op(DateOp::Convert)},
    {"apoc.date.convertformat", Family::Date, op(DateOp::ConvertFormat)},
    {"apoc.date.currenttimestamp", Family::Date, op(DateOp::CurrentTimestamp)},
    {"apoc.date.field", Family::Date, op(DateOp::Field)},
    {"apoc.date.fields", Family::Date, op(DateOp::Fields)},
    {"apoc.date.format", Family::Date, op(DateOp::Format)},
    {"apoc.date.fromiso8601", Family::Date, op(DateOp::FromIso8601)},
    {"apoc.date.parse", Family::Date, op(DateOp::Parse)},
    {"apoc.date.systemtimezone", Family::Date, op(DateOp::SystemTimeZone)},
    {"apoc.date.toiso8601", Family::Date, op(DateOp::ToIso8601)},
    {"apoc.date.toyears", Family::Date, op(DateOp::ToYears)},
    {"apoc.json.path", Family::Convert, op(ConvertOp::JsonPath)},
    {"apoc.map.clean", Family::Map, op(MapOp::Clean)},
    {"apoc.map.flatten", Family::Map, op(MapOp::Flatten)},
    {"apoc.map.fromlists", Family::Map, op(MapOp::FromLists)},
    {"apoc.map.frompairs", Family::Map, op(MapOp::FromPairs)},
    {"apoc.map.fromvalues", Family::Map, op(MapOp::FromValues)},
    {"apoc.map.get", Family::Map, op(MapOp::Get)},
    {"apoc.map.groupby", Family::Map, op(MapOp::GroupBy)},
    {"apoc.map.groupbymulti", Family::Map, op(MapOp::GroupByMulti)},
    {"apoc.map.merge", Family::Map, op(MapOp::Merge)},
    {"apoc.map.mergelist", Family::Map, op(MapOp::MergeList)},
    {"apoc.map.mget", Family::Map, op(MapOp::MGet)},
    {"apoc.map.removekey", Family::Map, op(MapOp::RemoveKey)},
    {"apoc.map.removekeys", Family::Map, op(MapOp::RemoveKeys)},
    {"apoc.map.setentry", Family::Map, op(MapOp::SetEntry)},
    {"apoc.map.setkey", Family::Map, op(MapOp::SetEntry)},
    {"apoc.map.setlists", Family::Map, op(MapOp::SetLists)},
    {"apoc.map.setpairs", Family::Map, op(MapOp::SetPairs)},
    {"apoc.map.setvalues", Family::Map, op(MapOp::SetValues)},
    {"apoc.map.sortedproperties", Family::Map, op(MapOp::SortedProperties)},
    {"apoc.map.submap", Family::Map, op(MapOp::Submap)},
    {"apoc.map.unflatten", Family::Map, op(MapOp::Unflatten)},
    {"apoc.map.updatetree", Family::Map, op(MapOp::UpdateTree)},
    {"apoc.map.values", Family::Map, op(MapOp::Values)},
    {"apoc.math.cosh", Family::Number, op(NumberOp::Cosh)},
    {"apoc.math.coth", Family::Number, op(NumberOp::Coth)},
    {"apoc.math.csch", Family::Number, op(NumberOp::Csch)},
    {"apoc.math.maxbyte", Family::Number, op(NumberOp::MaxByte)},
    {"apoc.math.maxdouble", Family::Number, op(NumberOp::MaxDouble)},
    {"apoc.math.maxint", Family::Number, op(NumberOp::MaxInt)},
    {"apoc.math.maxlong", Family::Number, op(NumberOp::MaxLong)},
    {"apoc.math.minbyte", Family::Number, op(NumberOp::MinByte)},
    {"apoc.math.mindouble", Family::Number, op(NumberOp::MinDouble)},
    {"apoc.math.minint", Family::Number, op(NumberOp::MinInt)},
    {"apoc.math.minlong", Family::Number, op(NumberOp::MinLong)},
    {"apoc.math.sech", Family::Number, op(NumberOp::Sech)},
    {"apoc.math.sigmoid", Family::Number, op(NumberOp::Sigmoid)},
    {"apoc.math.sigmoidprime", Family::Number, op(NumberOp::SigmoidPrime)},
    {"apoc.math.sinh", Family::Number, op(NumberOp::Sinh)},
    {"apoc.math.tanh", Family::Number, op(NumberOp::Tanh)},
    {"apoc.meta.cypher.istype", Family::Ident, op(IdentOp::MetaIsType)},
    {"apoc.meta.cypher.type", Family::Ident, op(IdentOp::MetaType)},
    {"apoc.meta.cypher.types", Family::Ident, op(IdentOp::MetaTypes)},
    {"apoc.number.arabictoroman", Family::Number, op(NumberOp::ArabicToRoman)},
    {"apoc.number.format", Family::Number, op(NumberOp::Format)},
    {"apoc.number.parsefloat", Family::Number, op(NumberOp::ParseFloat)},
    {"apoc.number.parseint", Family::Number, op(NumberOp::ParseInt)},
    {"apoc.number.romantoarabic", Family::Number, op(NumberOp::RomanToArabic)},
    {"apoc.number.exact.add", Family::Exact, op(ExactFnOp::Add)},
    {"apoc.number.exact.div", Family::Exact, op(ExactFnOp::Div)},
    {"apoc.number.exact.mul", Family::Exact, op(ExactFnOp::Mul)},
    {"apoc.number.exact.sub", Family::Exact, op(ExactFnOp::Sub)},
    {"apoc.number.exact.toexact", Family::Exact, op(ExactFnOp::ToExact)},
    {"apoc.number.exact.tofloat", Family::Exact, op(ExactFnOp::ToFloat)},
    {"apoc.number.exact.tointeger", Family::Exact, op(ExactFnOp::ToInteger)},
    {"apoc.path.combine", Family::Ident, op(IdentOp::PathCombine)},
    {"apoc.path.create", Family::Ident, op(IdentOp::PathCreate)},
    {"apoc.path.elements", Family::Ident, op(IdentOp::PathElements)},
    {"apoc.path.slice", Family::Ident, op(IdentOp::PathSlice)},
    {"apoc.scoring.existence", Family::Number, op(NumberOp::Existence)},
    {"apoc.scoring.pareto", Family::Number, op(NumberOp::Pareto)},
    {"apoc.static.get", Family::Ident, op(IdentOp::StaticGet)},
    {"apoc.static.getall", Family::Ident, op(IdentOp::StaticGetAll)},
    {"apoc.temporal.format", Family::Date, op(DateOp::TemporalFormat)},
    {"apoc.temporal.formatduration", Family::Date, op(DateOp::FormatDuration)},
    {"apoc.temporal.tozonedtemporal", Family::Date, op(DateOp::ToZonedTemporal)},
    {"apoc.text.base64decode", Family::TextEncoding, op(TextEncodingOp::Base64Decode)},
    {"apoc.text.base64encode", Family::TextEncoding, op(TextEncodingOp::Base64Encode)},
    {"apoc.text.base64urldecode", Family::TextEncoding, op(TextEncodingOp::Base64UrlDecode)},
    {"apoc.text.base64urlencode", Family::TextEncoding, op(TextEncodingOp::Base64UrlEncode)},
    {"apoc.text.bytecount", Family::TextCase, op(TextCaseOp::ByteCount)},
    {"apoc.text.bytes", Family::TextCase, op(TextCaseOp::Bytes)},
    {"apoc.text.camelcase", Family::TextCase, op(TextCaseOp::CamelCase)},
    {"apoc.text.capitalize", Family::TextCase, op(TextCaseOp::Capitalize)},
    {"apoc.text.capitalizeall", Family::TextCase, op(TextCaseOp::CapitalizeAll)},
    {"apoc.text.charat", Family::TextCase, op(TextCaseOp::CharAt)},
    {"apoc.text.clean", Family::TextRegex, op(TextRegexOp::Clean)},
    {"apoc.text.code", Family::TextCase, op(TextCaseOp::Code)},
    {"apoc.text.comparecleaned", Family::TextRegex, op(TextRegexOp::CompareCleaned)},
    {"apoc.text.decapitalize", Family::TextCase, op(TextCaseOp::Decapitalize)},
    {"apoc.text.decapitalizeall", Family::TextCase, op(TextCaseOp::DecapitalizeAll)},
    {"apoc.text.distance", Family::TextSimilarity, op(TextSimilarityOp::Levenshtein)},
    {"apoc.text.levenshteindistance", Family::TextSimilarity, op(TextSimilarityOp::Levenshtein)},
    {"apoc.text.doublemetaphone", Family::TextSimilarity, op(TextSimilarityOp::Phonetic)},
    {"apoc.text.format", Family::TextCase, op(TextCaseOp::Format)},
    {"apoc.text.fuzzymatch", Family::TextSimilarity, op(TextSimilarityOp::FuzzyMatch)},
    {"apoc.text.hammingdistance", Family::TextSimilarity, op(TextSimilarityOp::Hamming)},
    {"apoc.text.hexcharat", Family::TextCase, op(TextCaseOp::HexCharAt)},
    {"apoc.text.hexvalue", Family::TextCase, op(TextCaseOp::HexValue)},
    {"apoc.text.indexesof", Family::TextRegex, op(TextRegexOp::IndexesOf)},
    {"apoc.text.indexof", Family::TextRegex, op(TextRegexOp::IndexOf)},
    {"apoc.text.jarowinklerdistance", Family::TextSimilarity, op(TextSimilarityOp::JaroWinkler)},
    {"apoc.text.join", Family::TextRegex, op(TextRegexOp::Join)},
    {"apoc.text.levenshteinsimilarity", Family::TextSimilarity, op(TextSimilarityOp::LevenshteinSimilarity)},
    {"apoc.text.lpad", Family::TextCase, op(TextCaseOp::LPad)},
    {"apoc.text.phonetic", Family::TextSimilarity, op(TextSimilarityOp::Phonetic)},
    {"apoc.text.random", Family::TextEncoding, op(TextEncodingOp::Random)},
    {"apoc.text.regexgroups", Family::TextRegex, op(TextRegexOp::RegexGroups)},
    {"apoc.text.regexgroupsbyname", Family::TextRegex, op(TextRegexOp::RegexGroupsByName)},
    {"apoc.text.regreplace", Family::TextRegex, op(TextRegexOp::Replace)},
    {"apoc.text.replace", Family::TextRegex, op(TextRegexOp::Replace)},
    {"apoc.text.repeat", Family::TextCase, op(TextCaseOp::Repeat)},
    {"apoc.text.rpad", Family::TextCase, op(TextCaseOp::RPad)},
    {"apoc.text.slug", Family::TextCase, op(TextCaseOp::Slug)},
    {"apoc.text.snakecase", Family::TextCase, op(TextCaseOp::SnakeCase)},
    {"apoc.text.sorensendicesimilarity", Family::TextSimilarity, op(TextSimilarityOp::SorensenDice)},
    {"apoc.text.split", Family::TextRegex, op(TextRegexOp::Split)},
    {"apoc.text.swapcase", Family::TextCase, op(TextCaseOp::SwapCase)},
    {"apoc.text.tocypher", Family::TextRegex, op(TextRegexOp::ToCypher)},
    {"apoc.text.touppercase", Family::TextCase, op(TextCaseOp::ToUpperCase)},
    {"apoc.text.uppercamelcase", Family::TextCase, op(TextCaseOp::UpperCamelCase)},
    {"apoc.text.urldecode", Family::TextEncoding, op(TextEncodingOp::UrlDecode)},
    {"apoc.text.urlencode", Family::TextEncoding, op(TextEncodingOp::UrlEncode)},
    {"apoc.util.compress", Family::Compress, op(CompressOp::Compress)},
    {"apoc.util.decompress", Family::Compress, op(CompressOp::Decompress)},
    {"apoc.util.md5", Family::Hash, op(HashOp::Md5)},
    {"apoc.util.sha1", Family::Hash, op(HashOp::Sha1)},
    {"apoc.util.sha256", Family::Hash, op(HashOp::Sha256)},
    {"apoc.util.sha384", Family::Hash, op(HashOp::Sha384)},
    {"apoc.util.sha512", Family::Hash, op(HashOp::Sha512)},
    {"apoc.util.validatepredicate", Family::Hash, op(HashOp::ValidatePredicate)},
    {"apoc.xml.parse", Family::Ident, op(IdentOp::XmlParse)},
}};

// The names sorted by (length, bytes), so that the names of one length form one run.
constexpr std::array<NameEntry, kNameCount> kByLength = [] {
  std::array<NameEntry, kNameCount> sorted = kListed;
  std::sort(sorted.begin(), sorted.end(), [](const NameEntry& a, const NameEntry& b) {
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
  });
  return sorted;
}();

// starts[n] .. starts[n + 1] is the run of names of n bytes.
constexpr std::array<std::uint8_t, kLongestName + 2> kRunStarts = [] {
  std::array<std::uint8_t, kLongestName + 2> starts{};
  std::size_t at = 0;
  for (std::size_t len = 0; len <= kLongestName + 1; ++len) {
    while (at < kNameCount && kByLength[at].name.size() < len) ++at;
    starts[len] = static_cast<std::uint8_t>(at);
  }
  return starts;
}();

// The last eight bytes of each name as one word, so that most candidates of a length are told
// apart by one comparison (names of one length mostly share their namespace prefix).
constexpr std::uint64_t tail_word(std::string_view name) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[name.size() - 8 + i]))
            << (8 * i);
  }
  return word;
}

constexpr std::array<std::uint64_t, kNameCount> kTails = [] {
  std::array<std::uint64_t, kNameCount> tails{};
  for (std::size_t i = 0; i < kNameCount; ++i) tails[i] = tail_word(kByLength[i].name);
  return tails;
}();

std::uint64_t load_tail(std::string_view name) noexcept {
  unsigned char bytes[8];
  std::memcpy(bytes, name.data() + name.size() - 8, 8);
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return word;
}

static_assert(kByLength.front().name.size() == kShortestName);
static_assert(kByLength.back().name.size() == kLongestName);

}  // namespace

const NameEntry* find_name(std::string_view name) noexcept {
  const std::size_t len = name.size();
  if (len < kShortestName || len > kLongestName) return nullptr;
  const std::size_t end = kRunStarts[len + 1];
  const std::uint64_t tail = load_tail(name);
  for (std::size_t i = kRunStarts[len]; i < end; ++i) {
    if (kTails[i] == tail && std::memcmp(kByLength[i].name.data(), name.data(), len) == 0) {
      return &kByLength[i];
    }
  }
  return nullptr;
}

std::span<const NameEntry> all_names() noexcept { return kByLength; }

}  // namespace lumivale::apoc::functions
