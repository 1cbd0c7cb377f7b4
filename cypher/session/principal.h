// Who a statement runs as: the user name it is shown under (session_user(), logs, transaction
// lists) and how its caller proved itself. The holder of the server's API key is shown as
// "api-user" but takes its rights from the key; a catalogue user who happens to bear that name is
// another caller altogether and keeps only the rights of its own role.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lumivale::cypher::session {

struct Principal {
  // None: nobody signed in (a server without users, the shell).
  std::optional<std::string> user;
  // The caller presented the server's API key rather than signing in as `user`.
  bool by_api_key = false;

  Principal() = default;
  // A caller known by its name alone: a user signed in with a password, or nobody.
  template <class Name>
  requires(!std::same_as<std::remove_cvref_t<Name>, Principal> &&
           std::constructible_from<std::optional<std::string>, Name&&>)
      Principal(
          Name&& name)  // NOLINT(google-explicit-constructor): a user name stands for its caller
      : user(std::forward<Name>(name)) {}

  // The holder of the API key, shown under `shown_as`.
  static Principal api_key_holder(std::string shown_as) {
    Principal p(std::move(shown_as));
    p.by_api_key = true;
    return p;
  }

  // The owner of what a dropped user made: no caller bears the empty name (a user name is never
  // empty), so only an administrator changes it, also after somebody new takes the old name.
  static Principal administrators_only() { return Principal(std::string()); }

  // Whether this is the catalogue user `name` signed in (not the API key's holder shown so).
  bool is_user(std::string_view name) const { return user && *user == name && !by_api_key; }
};

// Whether the statements the calling thread starts from now on run for the holder of the API key
// (each keeps the answer in its context, QueryContext::by_api_key, for its workers and pulls). A
// front end's statement guard sets it with the thread's session user and clears it with it.
void set_session_by_api_key(bool by_api_key);
bool session_by_api_key();

}  // namespace lumivale::cypher::session
