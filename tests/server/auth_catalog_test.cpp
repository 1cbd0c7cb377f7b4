// The user catalogue: its blob (known bytes, every decoder fault, non-shortest forms, repeats and
// trailing bytes), listing order, password checks, the changing operations, and the shared cell
// under concurrent use. Hashes are made at cost 4 where the cost does not matter.
#include "server/auth/auth_catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/database.h"
#include "platform/random.h"
#include "server/auth/auth_error.h"
#include "server/auth/bcrypt.h"
#include "server/auth/shared_auth_catalog.h"

namespace lumivale::server::auth {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string error_of(const Bytes& blob) {
  try {
    AuthCatalog::from_bytes(blob);
  } catch (const AuthError& e) {
    EXPECT_EQ(e.kind(), AuthError::Kind::Deserialization);
    return e.what();
  }
  return "no error";
}

// A one-user blob: key, name and hash "a", then `role_bytes`.
Bytes one_user(const Bytes& role_bytes) {
  Bytes b = {0x01, 0x01, 'a', 0x01, 'a', 0x01, 'a'};
  b.insert(b.end(), role_bytes.begin(), role_bytes.end());
  return b;
}

TEST(auth_catalog, role_parse_and_texts) {
  EXPECT_EQ(Role::parse("reader"), Role(Role::READER));
  EXPECT_EQ(Role::parse("Editor"), Role(Role::EDITOR));
  EXPECT_EQ(Role::parse("ADMIN"), Role(Role::ADMIN));
  EXPECT_EQ(Role::parse("ADMINS"), std::nullopt);
  EXPECT_EQ(Role::parse(""), std::nullopt);
  EXPECT_EQ(Role::parse("adm\u0131n"), Role(Role::ADMIN));  // dotless i upper-cases to I
  EXPECT_EQ(Role::parse(" admin"), std::nullopt);           // compared exactly, not trimmed
  EXPECT_EQ(Role(Role::EDITOR).text(), "EDITOR");
  EXPECT_EQ(Role::from_byte(2), Role(Role::ADMIN));
  EXPECT_EQ(Role::from_byte(Role::kNoRole), std::nullopt);
}

TEST(auth_catalog, empty_catalogue_is_the_single_byte_00) {
  AuthCatalog empty;
  EXPECT_EQ(empty.to_bytes(), Bytes{0x00});
  AuthCatalog back = AuthCatalog::from_bytes(Bytes{0x00});
  EXPECT_TRUE(back.empty());
  EXPECT_TRUE(back.list_users().empty());
  // A file without a catalogue record holds no users; a stored record must decode.
  EXPECT_TRUE(AuthCatalog::from_stored(Bytes{}).empty());
  EXPECT_THROW(AuthCatalog::from_stored(Bytes{0x01}), AuthError);
  EXPECT_EQ(SharedAuthCatalog().bytes_to_store(), Bytes{});
}

TEST(auth_catalog, blob_bytes_of_one_user_with_a_300_byte_name) {
  const std::string name(300, 'n');
  const std::string hash(60, 'h');
  AuthCatalog c;
  c.add_hashed_user(name, hash, Role::EDITOR);
  Bytes want = {0x01, 0xFB, 0x2C, 0x01};
  want.insert(want.end(), name.begin(), name.end());
  want.insert(want.end(), {0xFB, 0x2C, 0x01});
  want.insert(want.end(), name.begin(), name.end());
  want.push_back(60);
  want.insert(want.end(), hash.begin(), hash.end());
  want.push_back(0x01);
  EXPECT_EQ(c.to_bytes(), want);
}

TEST(auth_catalog, blob_round_trip_keeps_every_record) {
  AuthCatalog c;
  c.add_hashed_user("", bcrypt_hash_password("e", 4), Role::READER);
  c.add_hashed_user("Zoë", bcrypt_hash_password("z", 4), Role::ADMIN);
  c.add_hashed_user(std::string(70000, 'l'), std::string(60, 'h'), Role::EDITOR);
  for (int i = 0; i < 300; ++i) c.add_hashed_user("u" + std::to_string(i), "h", Role::READER);
  const AuthCatalog back = AuthCatalog::from_bytes(c.to_bytes());
  EXPECT_EQ(back.list_users(), c.list_users());
  for (const auto& [name, role] : c.list_users()) EXPECT_EQ(*back.find(name), *c.find(name));
}

TEST(auth_catalog, decoder_faults) {
  const std::string p = "auth catalog deserialization error: ";
  struct Case {
    Bytes blob;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "unexpected end of data at byte 0"},
      {{0xFE}, "invalid length marker 0xFE at byte 0"},
      {{0xFF}, "invalid length marker 0xFF at byte 0"},
      {{0xFB, 0x01}, "unexpected end of data at byte 0"},
      {one_user({0x03}), "role 3 out of range for user 'a' at byte 7"},
      {one_user({0xFC, 0x03, 0, 0, 0}), "role 3 out of range for user 'a' at byte 7"},
      {one_user({0xFD, 0x01, 0, 0, 0, 0, 0, 0, 0}), "invalid length marker 0xFD at byte 7"},
      {one_user({0xFE}), "invalid length marker 0xFE at byte 7"},
      {one_user({}), "unexpected end of data at byte 7"},
      // Cut in the middle of an entry, and a text longer than what is left.
      {{0x01, 0x01, 'a', 0x01}, "unexpected end of data at byte 4"},
      {{0x01, 0x05, 'a', 'b'}, "unexpected end of data at byte 2"},
      {{0x02, 0x01, 'a', 0x01, 'a', 0x01, 'a', 0x00}, "unexpected end of data at byte 8"},
      // Counts and lengths far beyond the bytes fail without reserving for them.
      {{0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "unexpected end of data at byte 9"},
      {{0x01, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
       "unexpected end of data at byte 10"},
      {{0x01, 0x01, 'a', 0x02, 'a', 0xFF, 0x01, 'a', 0x00}, "invalid UTF-8 in user name at byte 5"},
      {{0x01, 0x02, 0xC0, 0x80, 0x01, 'a', 0x01, 'a', 0x00}, "invalid UTF-8 in map key at byte 2"},
      {{0x01, 0x01, 'a', 0x01, 'a', 0x03, 0xED, 0xA0, 0x80, 0x00},
       "invalid UTF-8 in password hash at byte 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.blob), p + c.message);
}

TEST(auth_catalog, decoder_accepts_long_forms_trailing_bytes_and_repeated_keys) {
  // Count as FB 01 00, role ADMIN as FC 02 00 00 00, then bytes nobody reads.
  Bytes blob = {0xFB, 0x01, 0x00, 0x01, 'a', 0x01, 'a', 0x01, 'h', 0xFC, 0x02, 0, 0, 0, 0xEE, 0xFF};
  AuthCatalog c = AuthCatalog::from_bytes(blob);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c.find("a")->role, Role(Role::ADMIN));

  // The same key twice: the second record wins.
  Bytes twice = {0x02, 0x01, 'k',  0x01, 'k',  0x02, 'h', '1', 0x00,
                 0x01, 'k',  0x01, 'k',  0x02, 'h',  '2', 0x02};
  AuthCatalog t = AuthCatalog::from_bytes(twice);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(*t.find("k"), (UserRecord{"k", "h2", Role::ADMIN}));
}

// Random and mutated blobs: the decoder answers a catalogue or its own error, nothing else
// (AddressSanitizer checks the reads in `make asan`).
TEST(auth_catalog, random_and_mutated_blobs_decode_or_fail_cleanly) {
  AuthCatalog c;
  for (int i = 0; i < 5; ++i) {
    c.add_hashed_user("user" + std::to_string(i), std::string(60, 'h'), Role::EDITOR);
  }
  const Bytes valid = c.to_bytes();
  std::mt19937 rng(12345);
  auto decode = [](const Bytes& b) {
    try {
      (void)AuthCatalog::from_bytes(b);
    } catch (const AuthError& e) {
      ASSERT_EQ(e.kind(), AuthError::Kind::Deserialization);
    }
  };
  for (int round = 0; round < 20000; ++round) {
    Bytes b;
    if (round % 2 == 0) {
      b.resize(rng() % 40);
      for (auto& x : b) x = static_cast<std::uint8_t>(rng());
      if (!b.empty() && round % 4 == 0) b[0] = static_cast<std::uint8_t>(rng() % 4);
    } else {
      b = valid;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
      }
      if (rng() % 3 == 0) b.resize(rng() % b.size());
    }
    decode(b);
  }
}

// The catalogue goes into the default database's file and comes back at the next open.
TEST(auth_catalog, stored_in_a_database_file_and_read_back) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("lumivale-auth-" + std::to_string(platform::os_random_u64()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "lumivale.lmvb";
  AuthCatalog c;
  c.add_hashed_user("admin", bcrypt_hash_password("pw", 4), Role::ADMIN);
  c.add_hashed_user("reader", bcrypt_hash_password("r", 4), Role::READER);
  {
    auto db = core::Database::open(path);
    EXPECT_TRUE(AuthCatalog::from_stored(db->user_catalog()).empty());
    db->write_user_catalogue(c.to_bytes());
  }
  {
    auto db = core::Database::open(path);
    const AuthCatalog back = AuthCatalog::from_stored(db->user_catalog());
    EXPECT_EQ(back.list_users(), c.list_users());
    EXPECT_NE(back.verify_password("admin", "pw"), nullptr);
  }
  std::filesystem::remove_all(dir);
}

TEST(auth_catalog, list_users_is_sorted_by_bytes) {
  AuthCatalog c;
  const std::vector<std::string> given = {
      "b", "a",         "ab",         "\xC3\xA9", "B",
      "",  "abcdefgh2", "abcdefgh10", "abcdefgh", std::string("a\0", 2)};
  for (const auto& n : given) c.add_hashed_user(n, "h", Role::READER);
  std::vector<std::string> names;
  for (const auto& [name, role] : c.list_users()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "B", "a", std::string("a\0", 2), "ab", "abcdefgh",
                                             "abcdefgh10", "abcdefgh2", "b", "\xC3\xA9"}));
}

TEST(auth_catalog, verify_password_matches_only_the_exact_name_and_password) {
  AuthCatalog c;
  EXPECT_EQ(c.verify_password("admin", "pw"), nullptr);  // empty catalogue
  c.add_hashed_user("admin", bcrypt_hash_password("pw", 4), Role::ADMIN);
  c.add_hashed_user("legacy", "$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
                    Role::READER);
  c.add_hashed_user("edited", "$2b$04$not-a-hash", Role::EDITOR);
  const UserRecord* r = c.verify_password("admin", "pw");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->role, Role(Role::ADMIN));
  EXPECT_NE(c.verify_password("legacy", "U*U"), nullptr);
  EXPECT_EQ(c.verify_password("admin", "PW"), nullptr);
  EXPECT_EQ(c.verify_password("Admin", "pw"), nullptr);
  EXPECT_EQ(c.verify_password("nobody", "pw"), nullptr);
  EXPECT_EQ(c.verify_password("edited", "$2b$04$not-a-hash"), nullptr);
}

TEST(auth_catalog, changing_operations_and_their_errors) {
  AuthCatalog c;
  c.add_user("x", "pw1", Role::READER);
  EXPECT_EQ(c.find("x")->password_hash.substr(0, 7), "$2b$12$");
  auto message = [](auto&& fn) -> std::string {
    try {
      fn();
    } catch (const AuthError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { c.add_user("x", "other", Role::ADMIN); }), "user 'x' already exists");
  EXPECT_EQ(message([&] { c.update_user("y", std::nullopt, Role::ADMIN); }),
            "user 'y' does not exist");
  EXPECT_EQ(message([&] { c.remove_user("y"); }), "user 'y' does not exist");
  EXPECT_EQ(message([&] { c.update_user("x", std::string_view("a\0b", 3), Role::ADMIN); }),
            "bcrypt error: password contains a NUL byte");
  EXPECT_EQ(c.find("x")->role, Role(Role::READER));  // a failed update changes nothing

  const std::string old_hash = c.find("x")->password_hash;
  c.update_user("x", std::nullopt, Role::EDITOR);
  EXPECT_EQ(c.find("x")->role, Role(Role::EDITOR));
  EXPECT_EQ(c.find("x")->password_hash, old_hash);
  c.update_hashed_user("x", bcrypt_hash_password("pw2", 4), std::nullopt);
  EXPECT_EQ(c.verify_password("x", "pw1"), nullptr);
  EXPECT_NE(c.verify_password("x", "pw2"), nullptr);
  c.remove_user("x");
  EXPECT_TRUE(c.empty());
}

TEST(auth_catalog, shared_cell_answers_the_current_role) {
  auto shared = SharedAuthCatalog::create();
  EXPECT_FALSE(shared->auth_enabled());
  shared->write(
      [](AuthCatalog& c) { c.add_hashed_user("ann", bcrypt_hash_password("pw", 4), Role::ADMIN); });
  EXPECT_TRUE(shared->auth_enabled());
  EXPECT_EQ(shared->current_role("ann"), Role(Role::ADMIN));
  EXPECT_EQ(shared->current_role("bob"), std::nullopt);
  ASSERT_TRUE(shared->verify_password("ann", "pw"));
  shared->update_user("ann", std::nullopt, Role::READER);
  EXPECT_EQ(shared->current_role("ann"), Role(Role::READER));
  shared->remove_user("ann");
  EXPECT_EQ(shared->current_role("ann"), std::nullopt);
  EXPECT_EQ(shared->to_bytes(), Bytes{0x00});
}

// Writers add, update and remove their own users while others verify, list and serialise; every
// answer must be one the catalogue could have given at some moment.
TEST(auth_catalog, shared_cell_under_concurrent_changes) {
  auto shared = SharedAuthCatalog::create();
  shared->write([](AuthCatalog& c) {
    c.add_hashed_user("steady", bcrypt_hash_password("s", 4), Role::EDITOR);
  });
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      const std::string name = "w" + std::to_string(t);
      shared->add_user(name, "pw", Role::READER);
      if (!shared->verify_password(name, "pw")) ++failures;
      try {
        shared->add_user(name, "again", Role::ADMIN);
        ++failures;
      } catch (const AuthError&) {
      }
      shared->update_user(name, "pw2", Role::ADMIN);
      if (shared->current_role(name) != Role(Role::ADMIN)) ++failures;
      if (shared->verify_password(name, "pw")) ++failures;
      shared->remove_user(name);
      if (shared->current_role(name)) ++failures;
    });
  }
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (shared->current_role("steady") != Role(Role::EDITOR)) ++failures;
        const auto list = shared->list_users();
        if (list.empty() || list.size() > 4) ++failures;
        const AuthCatalog copy = AuthCatalog::from_bytes(shared->to_bytes());
        if (!copy.find("steady")) ++failures;
      }
    });
  }
  std::thread verifier([&] {
    while (!stop.load()) {
      if (!shared->verify_password("steady", "s")) ++failures;
    }
  });
  for (auto& w : writers) w.join();
  stop = true;
  for (auto& r : readers) r.join();
  verifier.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(shared->list_users().size(), 1u);
}

}  // namespace
}  // namespace lumivale::server::auth
