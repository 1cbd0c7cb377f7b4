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
  bool dynamic = false;
};

// Adds a setting, or replaces the one of the same name. Safe from any thread.
void register_setting(std::string name, std::string value, std::string default_value,
                      std::string description);

// Every registered setting plus the built-in "internal.cypher.dialect" and
// "internal.engine.version", sorted by name (byte order). A copy, taken under the registry's lock.
std::vector<SettingRecord> all_settings();

}  // namespace lumivale::cypher::settings
