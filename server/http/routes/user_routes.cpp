#include "server/http/routes/user_routes.h"

#include <optional>
#include <string>
#include <utility>

#include "cypher/unicode_text.h"
#include "server/auth/catalog_changes.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/blocking.h"
#include "server/http/extract.h"
#include "server/http/response.h"

namespace lumivale::server::http {
namespace {

using auth::ChangeRefusal;
using auth::Role;
using cypher::functions::JsonObject;

// The text of a string member of an object body; none when the body is no object, the member is
// absent or it holds another type.
const std::string* text_member(const JsonValue& body, std::string_view name) {
  const auto* object = std::get_if<JsonObject>(&body.data);
  if (!object) return nullptr;
  auto it = object->find(name);
  if (it == object->end()) return nullptr;
  return std::get_if<std::string>(&it->second.data);
}

std::string invalid_role(std::string_view text) {
  return "invalid role '" + std::string(text) + "': must be admin, editor, or reader";
}

std::string lower_role(Role role) { return cypher::ascii_lower(role.text()); }

auth::CatalogTarget target_of(const HttpState& state) {
  return auth::CatalogTarget{state.auth_catalog, state.registry, state.settings->query_timeout};
}

// A refusal of the change path as the route answers it; `refused_status` is the status of the
// catalogue's own refusals (409 for a creation, 404 for a change or a removal).
HttpResponse refusal_response(const auth::CatalogChangeError& e, int refused_status) {
  switch (e.kind()) {
    case ChangeRefusal::EmptyName:
    case ChangeRefusal::EmptyPassword:
      return error_response(400, e.what());
    case ChangeRefusal::LastAdmin:
    case ChangeRefusal::LastUser:
    case ChangeRefusal::FirstNotAdmin:
      return error_response(409, e.what());
    case ChangeRefusal::NotPersisted:
      return error_response(500, e.what());
    case ChangeRefusal::UserExists:
    case ChangeRefusal::NoSuchUser:
    case ChangeRefusal::Bcrypt:
      break;
  }
  return error_response(refused_status, e.what());
}

// Runs `change(target)` on the blocking pool (it hashes and may wait for the default database's
// writer) and answers its outcome.
template <class Change>
boost::asio::awaitable<HttpResponse> run_change(const HttpState& state, int refused_status,
                                                Change change) {
  auto task = [target = target_of(state),
               change = std::move(change)]() -> std::optional<auth::CatalogChangeError> {
    try {
      change(target);
    } catch (const auth::CatalogChangeError& e) {
      return e;
    }
    return std::nullopt;
  };
  std::optional<auth::CatalogChangeError> refused = co_await run_blocking(std::move(task));
  if (refused) co_return refusal_response(*refused, refused_status);
  co_return json_into_response(ok_object());
}

}  // namespace

boost::asio::awaitable<HttpResponse> list_users_handler(HttpState state) {
  // Written as text straight away: a tree of 10,000 small objects costs more than the listing.
  // The members are in byte order, as every JSON answer has them.
  const std::vector<std::pair<std::string, Role>> users = state.auth_catalog->list_users();
  std::string body = "[";
  body.reserve(users.size() * 48 + 2);
  for (const auto& [name, role] : users) {
    if (body.size() > 1) body += ',';
    body += R"({"role":")";
    body += lower_role(role);
    body += R"(","username":)";
    cypher::functions::write_json_string(body, name);
    body += '}';
  }
  body += ']';
  HttpResponse r;
  r.body = std::move(body);
  r.add_header("content-type", std::string(kJsonType));
  co_return r;
}

boost::asio::awaitable<HttpResponse> create_user_handler(HttpState state, HttpRequest& request) {
  const JsonValue body = json_body(request);
  const std::string* username = text_member(body, "username");
  if (!username) co_return error_response(400, "missing 'username'");
  const std::string* password = text_member(body, "password");
  if (!password) co_return error_response(400, "missing 'password'");
  Role role = Role::READER;
  if (const std::string* text = text_member(body, "role")) {
    std::optional<Role> parsed = Role::parse(*text);
    if (!parsed) co_return error_response(400, invalid_role(*text));
    role = *parsed;
  }
  auto change = [name = cypher::unicode_lower(*username), password = *password,
                 role](const auth::CatalogTarget& t) { auth::add_user(t, name, password, role); };
  HttpResponse answer = co_await run_change(state, 409, std::move(change));
  co_return answer;
}

boost::asio::awaitable<HttpResponse> update_user_handler(HttpState state, HttpRequest& request,
                                                         const PathParams& params) {
  std::string name = cypher::unicode_lower(path_param(params, "username"));
  const JsonValue body = json_body(request);
  std::optional<std::string> password;
  if (const std::string* text = text_member(body, "password")) password = *text;
  std::optional<Role> role;
  if (const std::string* text = text_member(body, "role")) {
    role = Role::parse(*text);
    if (!role) co_return error_response(400, invalid_role(*text));
  }
  auto change = [name = std::move(name), password = std::move(password),
                 role](const auth::CatalogTarget& t) {
    auth::update_user(t, name, password ? std::optional<std::string_view>(*password) : std::nullopt,
                      role);
  };
  HttpResponse answer = co_await run_change(state, 404, std::move(change));
  co_return answer;
}

boost::asio::awaitable<HttpResponse> delete_user_handler(HttpState state,
                                                         const PathParams& params) {
  auto change = [name = cypher::unicode_lower(path_param(params, "username"))](
                    const auth::CatalogTarget& t) { auth::remove_user(t, name); };
  HttpResponse answer = co_await run_change(state, 404, std::move(change));
  co_return answer;
}

}  // namespace lumivale::server::http
