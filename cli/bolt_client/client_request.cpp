#include "cli/bolt_client/client_request.h"

#include <type_traits>

namespace lumivale::cli::bolt {
namespace {

namespace sb = server::bolt;
using PS = PackStreamValue;

struct ToStructure {
  PS operator()(const sb::Hello& r) const {
    return PS::structure(sb::kHelloTag, {PS::map(r.extra)});
  }
  PS operator()(const sb::Logon& r) const {
    return PS::structure(sb::kLogonTag, {PS::map(r.auth)});
  }
  PS operator()(const sb::Logoff&) const { return PS::structure(sb::kLogoffTag, {}); }
  PS operator()(const sb::Run& r) const {
    return PS::structure(sb::kRunTag,
                         {PS::string(r.query), PS::map(r.parameters), PS::map(r.extra)});
  }
  PS operator()(const sb::Pull& r) const {
    return PS::structure(sb::kPullTag, {PS::map(r.extra)});
  }
  PS operator()(const sb::Discard& r) const {
    return PS::structure(sb::kDiscardTag, {PS::map(r.extra)});
  }
  PS operator()(const sb::Begin& r) const {
    return PS::structure(sb::kBeginTag, {PS::map(r.extra)});
  }
  PS operator()(const sb::Commit&) const { return PS::structure(sb::kCommitTag, {}); }
  PS operator()(const sb::Rollback&) const { return PS::structure(sb::kRollbackTag, {}); }
  PS operator()(const sb::Reset&) const { return PS::structure(sb::kResetTag, {}); }
  PS operator()(const sb::Goodbye&) const { return PS::structure(sb::kGoodbyeTag, {}); }
  PS operator()(const sb::Route& r) const {
    PS::List bookmarks;
    bookmarks.reserve(r.bookmarks.size());
    for (const std::string& b : r.bookmarks) bookmarks.push_back(PS::string(b));
    return PS::structure(sb::kRouteTag, {PS::map(r.routing), PS::list(std::move(bookmarks)),
                                         r.db ? PS::string(*r.db) : PS::null()});
  }
  PS operator()(const sb::Telemetry& r) const {
    return PS::structure(sb::kTelemetryTag, {PS::integer(r.api)});
  }
};

}  // namespace

PackStreamValue request_structure(const ClientRequest& request) {
  return std::visit(ToStructure{}, request);
}

}  // namespace lumivale::cli::bolt
