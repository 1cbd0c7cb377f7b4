// The node and relationship methods of the gRPC service called as the dispatcher calls them, on a
// small in-memory graph: the store's errors as statuses, the stored form a read answers, and a
// batch that is all or nothing however it fails.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/graph/constraints.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "server/auth/remote_peers.h"
#include "server/grpc/operations.h"
#include "server/grpc/sessions/session_store.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::grpc_api {
namespace {

class grpc_elements : public ::testing::Test {
 protected:
  grpc_elements() {
    service.registry = registry::DatabaseRegistry::in_memory("lumivale", graph);
    service.settings = std::make_shared<const ServerSettings>();
    service.authenticator =
        std::make_unique<GrpcAuthenticator>(nullptr, std::make_shared<auth::RemotePeerRule>(false));
    service.sessions = std::make_shared<GrpcSessionStore>();
    // Node 0 -[edge 0]-> node 1.
    core::WriteTx tx = graph->begin_write();
    tx.create_node({"A"}, {});
    tx.create_node({"A"}, {});
    tx.create_edge(0, 1, "R", {});
    tx.commit();
  }

  // One call, as the dispatcher makes it (run again while it waits for a lock).
  template <class Request, class Response>
  Status run(Status (*op)(CallContext&, const Request&, Response&), const Request& request,
             Response& out) {
    CallContext call(service, std::nullopt, "ipv4:127.0.0.1:5000");
    call.ticket = std::make_shared<CallTicket>([] {});
    for (;;) {
      call.run_again = false;
      Status s = op(call, request, out);
      if (!call.run_again) return s;
    }
  }

  std::uint64_t nodes() { return graph->begin_read().node_count(); }
  std::uint64_t edges() { return graph->begin_read().edge_count(); }

  std::shared_ptr<core::SharedGraph> graph =
      std::make_shared<core::SharedGraph>(core::GraphStore());
  GrpcService service;
};

v1::CreateEdgeRequest edge_request(std::uint64_t source, std::uint64_t target) {
  v1::CreateEdgeRequest r;
  r.set_source(source);
  r.set_target(target);
  r.set_edge_type("T");
  return r;
}

TEST_F(grpc_elements, StoreErrorsBecomeTheirStatusesAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<Status()> call;
    StatusCode code;
    std::string text;
  };
  v1::EmptyResponse empty;
  v1::EdgeResponse edge;
  v1::NodeResponse node;
  v1::IdListResponse ids;
  const auto del_node = [&](std::uint64_t id, bool detach) {
    v1::DeleteNodeRequest r;
    r.set_id(id);
    r.set_detach(detach);
    return run(&delete_node, r, empty);
  };
  const Case cases[] = {
      {"both ends missing", [&] { return run(&create_edge, edge_request(99, 98), edge); },
       StatusCode::NOT_FOUND, "source node node#99 not found"},
      {"target missing", [&] { return run(&create_edge, edge_request(0, 98), edge); },
       StatusCode::NOT_FOUND, "target node node#98 not found"},
      {"node with edges", [&] { return del_node(0, false); }, StatusCode::INTERNAL,
       "node node#0 still has edges attached"},
      {"missing node", [&] { return del_node(99, true); }, StatusCode::NOT_FOUND,
       "node node#99 not found"},
      {"missing edge",
       [&] {
         v1::DeleteEdgeRequest r;
         r.set_id(99);
         return run(&delete_edge, r, empty);
       },
       StatusCode::NOT_FOUND, "edge edge#99 not found"},
      {"update of a missing edge",
       [&] {
         v1::UpdatePropertiesRequest r;
         r.set_edge_id(99);
         return run(&update_properties, r, empty);
       },
       StatusCode::NOT_FOUND, "edge edge#99 not found"},
      {"an id past int64",
       [&] {
         v1::GetNodeRequest r;
         r.set_id(std::numeric_limits<std::uint64_t>::max());
         return run(&get_node, r, node);
       },
       StatusCode::NOT_FOUND, "node node#18446744073709551615 not found"},
      {"a batch whose second edge misses its target",
       [&] {
         v1::BatchCreateEdgesRequest r;
         *r.add_edges() = edge_request(1, 0);
         *r.add_edges() = edge_request(1, 97);
         return run(&batch_create_edges, r, ids);
       },
       StatusCode::NOT_FOUND, "target node node#97 not found"},
      {"no target", [&] { return run(&update_properties, v1::UpdatePropertiesRequest(), empty); },
       StatusCode::INVALID_ARGUMENT, "target (node_id or edge_id) is required"},
  };
  for (const Case& c : cases) {
    const Status s = c.call();
    EXPECT_EQ(s.error_code(), c.code) << c.what << ": " << s.error_message();
    EXPECT_EQ(s.error_message(), c.text) << c.what;
    EXPECT_EQ(nodes(), 2u) << c.what;
    EXPECT_EQ(edges(), 1u) << c.what;
  }
}

TEST_F(grpc_elements, ReadsAnswerTheStoredForm) {
  {
    core::WriteTx tx = graph->begin_write();
    core::PropertyMap p;
    p.emplace("point", core::Point2D{1.5, 2.5, 7203});
    p.emplace("vector", core::PropertyValue::Vector{0.5F, 1.0F});
    p.emplace("bytes", core::PropertyValue::Bytes{0, 255});
    tx.set_node_properties(1, std::move(p));
    tx.commit();
  }
  v1::NodeResponse read;
  v1::GetNodeRequest get;
  get.set_id(1);
  ASSERT_TRUE(run(&get_node, get, read).ok());
  const auto& props = read.node().properties();
  const auto& point = props.at("point").map_value().entries();
  EXPECT_EQ(point.at("srid").int_value(), 7203);
  EXPECT_EQ(point.at("x").float_value(), 1.5);
  EXPECT_EQ(point.at("y").float_value(), 2.5);
  const auto& vector = props.at("vector").list_value().values();
  ASSERT_EQ(vector.size(), 2);
  EXPECT_EQ(vector[0].float_value(), 0.5);
  EXPECT_EQ(props.at("bytes").bytes_value(), std::string("\x00\xff", 2));

  // A creation answers what was stored: a temporal text sent is a plain string.
  v1::CreateNodeRequest create;
  create.add_labels("B");
  create.add_labels("A");
  (*create.mutable_properties())["when"].set_temporal_value("2024-01-02");
  v1::NodeResponse created;
  ASSERT_TRUE(run(&create_node, create, created).ok());
  EXPECT_EQ(created.node().labels(0), "B");
  EXPECT_EQ(created.node().labels(1), "A");
  EXPECT_EQ(created.node().properties().at("when").kind_case(), v1::Value::kStringValue);
  EXPECT_EQ(created.node().properties().at("when").string_value(), "2024-01-02");
}

TEST_F(grpc_elements, ABatchIsAllOrNothingWhenItsLastItemBreaksAUniqueConstraint) {
  {
    core::WriteTx tx = graph->begin_write();
    tx.create_node_constraint("u", "U", "k", core::ConstraintKind::unique());
    tx.commit();
  }
  v1::BatchCreateNodesRequest batch;
  for (const std::int64_t k : {1, 2, 1}) {
    v1::CreateNodeRequest& item = *batch.add_nodes();
    item.add_labels("U");
    (*item.mutable_properties())["k"].set_int_value(k);
  }
  v1::IdListResponse ids;
  const Status s = run(&batch_create_nodes, batch, ids);
  EXPECT_EQ(s.error_code(), StatusCode::INTERNAL) << s.error_message();
  EXPECT_EQ(s.error_message(),
            "constraint violation: node(2) already exists with label `U` and property `k`");
  EXPECT_EQ(ids.ids_size(), 0);
  EXPECT_EQ(nodes(), 2u);
  // Nothing of the batch stayed, in the constraint's index either.
  batch.mutable_nodes()->RemoveLast();
  ASSERT_TRUE(run(&batch_create_nodes, batch, ids).ok());
  ASSERT_EQ(ids.ids_size(), 2);
  EXPECT_LT(ids.ids(0), ids.ids(1));
  EXPECT_EQ(nodes(), 4u);

  // Replacing a node's properties is held to the same rule, and leaves the old ones.
  v1::UpdatePropertiesRequest update;
  update.set_node_id(ids.ids(1));
  (*update.mutable_properties())["k"].set_int_value(1);
  v1::EmptyResponse empty;
  EXPECT_EQ(run(&update_properties, update, empty).error_code(), StatusCode::INTERNAL);
  v1::GetNodeRequest get;
  get.set_id(ids.ids(1));
  v1::NodeResponse read;
  ASSERT_TRUE(run(&get_node, get, read).ok());
  EXPECT_EQ(read.node().properties().at("k").int_value(), 2);
  v1::IdListResponse none;
  EXPECT_TRUE(run(&batch_create_nodes, v1::BatchCreateNodesRequest(), none).ok());
  EXPECT_EQ(none.ids_size(), 0);
}

TEST_F(grpc_elements, UpdatePropertiesReplacesTheWholeSet) {
  v1::UpdatePropertiesRequest update;
  update.set_node_id(0);
  (*update.mutable_properties())["a"].set_int_value(0);
  (*update.mutable_properties())["b"].set_int_value(2);
  v1::EmptyResponse empty;
  ASSERT_TRUE(run(&update_properties, update, empty).ok());
  update.mutable_properties()->clear();
  (*update.mutable_properties())["a"].set_int_value(1);
  (*update.mutable_properties())["gone"].set_null_value(true);
  ASSERT_TRUE(run(&update_properties, update, empty).ok());
  v1::NodeResponse read;
  v1::GetNodeRequest get;
  get.set_id(0);
  ASSERT_TRUE(run(&get_node, get, read).ok());
  const auto& props = read.node().properties();
  EXPECT_EQ(props.size(), 2u);
  EXPECT_EQ(props.at("a").int_value(), 1);
  EXPECT_TRUE(props.contains("gone"));
}

TEST_F(grpc_elements, InsideATransactionARefusedItemGoesAndTheEarlierOnesStay) {
  {
    core::WriteTx tx = graph->begin_write();
    tx.create_node_constraint("u", "U", "k", core::ConstraintKind::unique());
    tx.create_node({"U"}, {{"k", core::PropertyValue(1)}});
    tx.commit();
  }
  v1::TransactionIdResponse begun;
  ASSERT_TRUE(run(&begin_transaction, v1::BeginTransactionRequest(), begun).ok());
  const std::string& id = begun.transaction_id();
  const auto item = [](std::int64_t k) {
    v1::CreateNodeRequest r;
    r.add_labels("U");
    (*r.mutable_properties())["k"].set_int_value(k);
    return r;
  };
  v1::BatchCreateNodesRequest batch;
  *batch.add_nodes() = item(5);
  *batch.add_nodes() = item(1);
  batch.set_transaction_id(id);
  v1::IdListResponse ids;
  EXPECT_EQ(run(&batch_create_nodes, batch, ids).error_code(), StatusCode::INTERNAL);
  v1::CreateNodeRequest single = item(1);
  single.set_transaction_id(id);
  v1::NodeResponse node;
  EXPECT_EQ(run(&create_node, single, node).error_code(), StatusCode::INTERNAL);

  v1::CommitTransactionRequest commit;
  commit.set_transaction_id(id);
  v1::CommitResponse committed;
  ASSERT_TRUE(run(&commit_transaction, commit, committed).ok());
  // The existing node, and the first item of the batch; neither refused one.
  EXPECT_EQ(nodes(), 4u);
  const core::ReadTx read = graph->begin_read();
  std::vector<std::int64_t> ks;
  for (const std::uint64_t n : read.nodes_with_label("U")) {
    ks.push_back(read.get_node(n)->properties.get(read.interner().lookup("k").value())->as_int());
  }
  std::sort(ks.begin(), ks.end());
  EXPECT_EQ(ks, (std::vector<std::int64_t>{1, 5}));
}

}  // namespace
}  // namespace lumivale::server::grpc_api
