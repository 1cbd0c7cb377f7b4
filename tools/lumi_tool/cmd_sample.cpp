// lumi-inspect sample FILE.lmvb [--nodes N] [--seed S] [--wal-commits N]: writes a deterministic
// graph (every property kind, labels, relationships with and without properties, indexes and
// constraints of every kind, statistics) as a database file, for trying the file tools. The same
// arguments always give the same file contents. With
// --wal-commits, then opens it in per-commit mode, commits N one-node transactions and exits
// without saving, as a crash would, leaving them in the redo log only.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/secondary_indexes.h"
#include "core/storage/database.h"
#include "core/storage/database_file.h"
#include "core/storage/rlog/redo_log.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

struct SampleArgs {
  std::string path;
  std::uint64_t nodes = 1000;
  std::uint64_t seed = 1;
  std::uint64_t wal_commits = 0;
};

void wal_commits(const SampleArgs& args) {
  auto db = core::Database::open(args.path, true);
  for (std::uint64_t i = 0; i < args.wal_commits; ++i) {
    core::WriteTx tx = db->shared().begin_write();
    tx.create_node({"Logged"}, {{"seq", core::PropertyValue(static_cast<std::int64_t>(i))}});
    tx.commit();
  }
  // No checkpoint: the commits stay in the log alone.
  core::LoadedDatabase loaded = core::Database::take_loaded_graph(std::move(db));
}

core::PropertyMap sample_properties(std::uint64_t i, std::mt19937_64& rng) {
  using core::PropertyValue;
  core::PropertyMap p;
  p["id"] = PropertyValue(static_cast<std::int64_t>(i));
  p["name"] = PropertyValue("person " + std::to_string(rng() % 100000));
  p["score"] = PropertyValue(static_cast<double>(rng() % 10000) / 100.0);
  p["active"] = PropertyValue(rng() % 2 == 0);
  switch (i % 8) {
    case 0:
      p["nothing"] = PropertyValue();
      break;
    case 1:
      p["blob"] = PropertyValue(PropertyValue::Bytes{1, 2, static_cast<std::uint8_t>(i)});
      break;
    case 2:
      p["tags"] =
          PropertyValue(PropertyValue::List{PropertyValue("a"), PropertyValue(std::int64_t{7})});
      break;
    case 3: {
      PropertyValue::Map m;
      m["city"] = PropertyValue("Lyon");
      m["zip"] = PropertyValue(std::int64_t{69001});
      p["address"] = PropertyValue(m);
      break;
    }
    case 4:
      p["born"] = PropertyValue(core::DateTimeValue{static_cast<std::int64_t>(rng() % 1000000000)});
      break;
    case 5:
      p["tenure"] = PropertyValue(core::DurationValue{static_cast<std::int64_t>(rng() % 100000)});
      break;
    case 6:
      p["home"] = PropertyValue(core::Point2D{static_cast<double>(rng() % 180), 45.5, 4326});
      break;
    default:
      p["where"] = PropertyValue(core::Point3D{1.0, 2.0, static_cast<double>(i), 9157});
      p["embedding"] =
          PropertyValue(PropertyValue::Vector{0.5f, -0.25f, static_cast<float>(i % 10)});
      break;
  }
  return p;
}

void sample(const SampleArgs& args) {
  std::mt19937_64 rng(args.seed);
  core::GraphStore g;
  try {
    for (std::uint64_t i = 0; i < args.nodes; ++i) {
      std::vector<std::string> labels{i % 2 ? "Person" : "Customer"};
      if (i % 5 == 0) labels.push_back("Vip");
      g.create_node(labels, sample_properties(i, rng));
    }
    for (std::uint64_t i = 0; args.nodes > 0 && i < 2 * args.nodes; ++i) {
      core::PropertyMap p;
      if (i % 2 == 0)
        p["since"] = core::PropertyValue(static_cast<std::int64_t>(1990 + rng() % 35));
      g.create_edge(rng() % args.nodes, rng() % args.nodes, i % 3 ? "KNOWS" : "BOUGHT_FROM",
                    std::move(p));
    }
    // Relationships that all carry a unique key, for the relationship constraints.
    for (std::uint64_t i = 0; args.nodes > 0 && i < args.nodes / 10; ++i) {
      core::PropertyMap p;
      p["oid"] = core::PropertyValue(static_cast<std::int64_t>(i));
      g.create_edge(rng() % args.nodes, rng() % args.nodes, "OWNS", std::move(p));
    }
    using core::ConstraintKind;
    g.create_index("person_id", "Person", "id");
    const std::vector<std::string> pair{"name", "active"};
    g.create_composite_index("customer_name_active", "Customer", pair, false);
    g.create_edge_index("knows_since", "KNOWS", std::string_view("since"));
    g.create_edge_index("bought", "BOUGHT_FROM", std::nullopt);
    g.create_node_constraint("person_id_unique", "Person", "id", ConstraintKind::unique());
    g.create_node_constraint("customer_name_exists", "Customer", "name", ConstraintKind::exists());
    g.create_node_constraint("vip_score_float", "Vip", "score",
                             ConstraintKind::of_type(core::PropertyType::Float));
    const std::vector<std::string> key{"id", "name"};
    g.create_composite_constraint("customer_key", "Customer", key, ConstraintKind::key(), false);
    g.create_edge_constraint("owns_oid_unique", "OWNS", "oid", ConstraintKind::unique());
    g.create_edge_constraint("owns_oid_exists", "OWNS", "oid", ConstraintKind::exists());
    g.create_edge_constraint("knows_since_int", "KNOWS", "since",
                             ConstraintKind::of_type(core::PropertyType::Integer));
    g.create_edge_constraint("owns_key", "OWNS", "oid", ConstraintKind::key());
    // One index of each secondary kind, over properties the nodes above carry.
    g.create_vector_index("person_embedding", "Person", "embedding", 3,
                          core::VectorSimilarity::Cosine, core::HnswConfig{});
    g.create_fulltext_index("names", {"Person", "Customer"}, {"name"}, core::Analyzer::Standard);
    g.create_point_index("customer_home", "Customer", "home");
    g.create_text_index("person_name_text", "Person", "name");
    g.analyze_statistics({});
    // A new file starts a new log: an old one beside it would be replayed into it.
    core::remove_redo_log(args.path);
    core::write_database_file(args.path, g, {}, 0);
    if (args.wal_commits > 0) wal_commits(args);
  } catch (const core::GraphError& e) {
    throw Failure{e.what(), 1};
  }
  if (json_output()) {
    std::cout << "{\"file\":";
    write_json_string(std::cout, args.path);
    std::cout << ",\"nodes\":" << g.node_count() << ",\"relationships\":" << g.edge_count()
              << ",\"wal_commits\":" << args.wal_commits << "}\n";
  } else {
    std::cout << "wrote " << args.path << ": " << g.node_count() << " nodes, " << g.edge_count()
              << " relationships";
    if (args.wal_commits > 0) std::cout << ", " << args.wal_commits << " logged commits";
    std::cout << "\n";
  }
}

const Registration reg("sample", "Write a deterministic sample graph as a database file",
                       [](CLI::App& sub) {
                         auto args = std::make_shared<SampleArgs>();
                         sub.add_option("file", args->path, "Database file to write")->required();
                         sub.add_option("--nodes", args->nodes, "Number of nodes");
                         sub.add_option("--seed", args->seed, "Seed of the generator");
                         sub.add_option("--wal-commits", args->wal_commits,
                                        "One-node commits logged after writing, never saved");
                         sub.callback([args] { sample(*args); });
                       });

}  // namespace
}  // namespace lumivale::tools
