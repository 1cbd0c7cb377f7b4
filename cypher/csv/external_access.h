// What statements may reach outside the graph: which local files (the import directory that
// confines them, or none) and which network addresses. One process-wide policy, set once at
// start-up by the server (which always confines) and by a tool that asks for it; LOAD CSV and
// every procedure that reads or writes files or fetches URLs go through the routines here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumivale::cypher::csv {

struct ExternalAccessPolicy {
  // Local files are read and written only inside this directory; none: paths are used as given
  // (relative ones against the working directory), which is the embedded tools' way.
  std::optional<std::filesystem::path> import_directory;
  // False: no local file at all.
  bool allow_file_urls = true;
  // False: outgoing connections refuse loopback, link-local, private and unspecified addresses
  // and every address of this machine's own interfaces.
  bool allow_outgoing_to_private = true;
  // The directory the server writes its log files into, when it was given one: the one place
  // outside the import directory that apoc.log.stream may read.
  std::optional<std::filesystem::path> log_directory;
};

// What a file is opened for: most uses are confined to the import directory; the log reader may
// also read the server's log directory.
enum class LocalFileUse { kImport, kServerLog };

// The default policy is the embedded one (no confinement, every address). Set it before
// statements run; readers take a copy.
void set_external_access_policy(ExternalAccessPolicy policy);
ExternalAccessPolicy external_access_policy();

// Puts a policy in place for its lifetime and the previous one back after (tests).
class ExternalAccessPolicyScope {
 public:
  explicit ExternalAccessPolicyScope(ExternalAccessPolicy policy);
  ~ExternalAccessPolicyScope();
  ExternalAccessPolicyScope(const ExternalAccessPolicyScope&) = delete;
  ExternalAccessPolicyScope& operator=(const ExternalAccessPolicyScope&) = delete;

 private:
  ExternalAccessPolicy previous_;
};

// The local file a statement names, as a "file:" URL or a plain path, under the current policy.
// Confined: a URL's path is percent-decoded, an absolute path is taken relative to the import
// directory (unless it already names a place inside it), and the result must stay inside it with
// every symbolic link followed (a link that leads nowhere is refused). The file itself need not
// exist, so writers use the same rule; a missing directory on an absolute path counts as a place
// outside. Not confined: a leading "file://" dropped, the rest used as it is.
// kServerLog: an absolute path inside the policy's log directory is resolved by the same rule
// there instead. Every statement and procedure that opens a local file comes through here.
// Throws a Runtime CypherError "<prefix>: <named> is outside the import directory" or
// "<prefix>: file URLs are disabled".
std::filesystem::path resolve_local_file(std::string_view named, std::string_view prefix,
                                         LocalFileUse use = LocalFileUse::kImport);

// %XX escapes decoded; a '%' not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view text);

}  // namespace lumivale::cypher::csv
