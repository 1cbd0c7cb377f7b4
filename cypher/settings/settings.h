// The engine's settings registry: named values with a default and a description, registered at
// start-up by the server and listed by SHOW SETTINGS and dbms.listConfig.
#pragma once

#include <string>
#include <vector>

namespace lumivale::cypher::settings {

struct SettingRecord {
  std::string name;
  std::string value;
  std::string default_value;
  std::string description;
  bool is_dynamic = false;  // settings never change while the server runs
};

// Adds a setting at the end, or replaces value, default and description of the one of the same
// name where it stands. Safe from any thread.
void register_setting(std::string name, std::string value, std::string default_value,
                      std::string description);

// Every registered setting plus the built-in "internal.cypher.dialect" and
// "internal.engine.version" (unless registered), sorted by name bytes. A copy, taken under the
// registry's lock.
std::vector<SettingRecord> all_settings();

}  // namespace lumivale::cypher::settings
