#include "bench/dataset/manifest.h"

namespace lumivale::bench::dataset {
namespace {

// Made from the project's generator (gen_social_graph.py --seed 42 --cypher): small is its tiny
// preset, medium its small preset and large its medium preset; the script is import.cypher, the
// pair nodes.csv and rels.csv. A test regenerates the small variant and checks its pins.
constexpr VariantFiles kVariants[] = {
    {"small", "ec3e1e620fabbfdf633b7b441ed9577b9922169eec495e567518a82e301acf3f",
     "34b0f9b491cd1ee33e8c79679a10409d546c276c7b5840916a85273a85202774",
     "b9af20d10804f13d1d56e5ed06768af22a754b615461f43518303137038e284a"},
    {"medium", "2e6f0a65ee1fb8553e9a58f94f9ae7d67068d6709e578ece4b5dc2b595cf551a",
     "75866aeedffe32255ef17e92520df427f6348541ac551c811453b153f160e572",
     "d3a43c4b782c0e36b9a3566fc16c7de5f19000d6ad9f01d2930c28ed8c3363ed"},
    {"large", "22cac4f94707d20091545b6df7dc0126ef7a0f3ffa0c0f6fe6092f26b55c4d91",
     "56927baeddf1e86f937a9485c763906cc448cb2ab56e336818ec245853f1b758",
     "a112bd6ffa10bb461b25ccface4b2218576426b909f325ada417c26a8ec44cf8"},
};

std::string social_name(std::string_view variant, std::string_view suffix) {
  std::string out = "social_";
  out += variant;
  out += '_';
  out += suffix;
  return out;
}

std::string remote(std::string_view base, std::string_view variant, std::string_view suffix) {
  std::string out(base);
  out += '/';
  out += social_name(variant, suffix);
  return out;
}

}  // namespace

const VariantFiles* find_variant(std::string_view variant) {
  for (const VariantFiles& v : kVariants) {
    if (v.variant == variant) return &v;
  }
  return nullptr;
}

std::string unknown_variant_message(std::string_view variant) {
  return "unknown dataset variant '" + std::string(variant) + "' (valid: small, medium, large)";
}

std::string script_url(std::string_view base, std::string_view variant) {
  return remote(base, variant, "cypher.gz");
}
std::string csv_archive_url(std::string_view base, std::string_view variant) {
  return remote(base, variant, "csv.tar.gz");
}
std::string script_file_name(std::string_view variant) {
  return social_name(variant, "import.cypher");
}
std::string nodes_file_name(std::string_view variant) { return social_name(variant, "nodes.csv"); }
std::string edges_file_name(std::string_view variant) { return social_name(variant, "edges.csv"); }

}  // namespace lumivale::bench::dataset
