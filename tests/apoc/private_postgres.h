// A private PostgreSQL server for tests and benchmarks: initdb in a fresh temporary directory
// (password logins over TCP, trust on its own socket), started on a free loopback port with its
// socket in that directory, run as the postgres user when the caller is root, and stopped and
// removed when the object goes, whatever happened in between.
#pragma once

#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumivale::testing {

class PrivatePostgres {
 public:
  // The directory of the server programs, empty when PostgreSQL is not installed.
  static std::filesystem::path find_binaries() {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const std::filesystem::path bin = entry.path() / "bin";
      if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl")) {
        found.push_back(bin);
      }
    }
    if (found.empty()) return {};
    std::sort(found.begin(), found.end());
    return found.back();
  }

  // Starts the server; throws std::runtime_error with the step that failed.
  explicit PrivatePostgres(const std::filesystem::path& bin) : bin_(bin) {
    dir_ = std::filesystem::temp_directory_path() /
           ("lumivale_pg_" + std::to_string(::getpid()) + "_" +
            std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    as_root_ = ::geteuid() == 0;
    if (as_root_) shell("chown postgres " + quote(dir_.string()));
    port_ = free_port();
    shell(as_user(quote((bin_ / "initdb").string()) + " -D " + quote(data().string()) +
                  " -U postgres --auth-local=trust --auth-host=scram-sha-256 -E UTF8"
                  " --locale=C.UTF-8 >" + quote((dir_ / "initdb.log").string()) + " 2>&1"));
    started_ = true;
    shell(as_user(quote((bin_ / "pg_ctl").string()) + " -D " + quote(data().string()) +
                  " -w -t 60 -l " + quote((dir_ / "server.log").string()) + " -o " +
                  quote("-k " + dir_.string() + " -p " + std::to_string(port_) +
                        " -c listen_addresses=127.0.0.1 -c fsync=off") +
                  " start >/dev/null"));
  }

  ~PrivatePostgres() {
    if (started_) {
      std::system(as_user(quote((bin_ / "pg_ctl").string()) + " -D " + quote(data().string()) +
                          " -m immediate -w stop >/dev/null 2>&1")
                      .c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Runs SQL as the superuser over the server's own socket, in `database`; throws with the
  // server's text.
  void exec(const std::string& sql, const std::string& database = "postgres") const {
    PGconn* conn = admin(database);
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const std::string error = PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(conn);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      throw std::runtime_error(sql + ": " + error);
    }
  }

  // The first cell of the first row of a query as text ("" when none).
  std::string scalar(const std::string& sql) const {
    PGconn* conn = admin("postgres");
    PGresult* result = PQexec(conn, sql.c_str());
    std::string value;
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) {
      value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    PQfinish(conn);
    return value;
  }

 private:
  std::filesystem::path data() const { return dir_ / "data"; }

  PGconn* admin(const std::string& database) const {
    const std::string info = "host=" + dir_.string() + " port=" + std::to_string(port_) +
                             " user=postgres dbname=" + database;
    PGconn* conn = PQconnectdb(info.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      const std::string error = PQerrorMessage(conn);
      PQfinish(conn);
      throw std::runtime_error("admin connection: " + error);
    }
    return conn;
  }

  static std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    return out + "'";
  }

  std::string as_user(const std::string& command) const {
    return as_root_ ? "runuser -u postgres -- sh -c " + quote(command) : command;
  }

  void shell(const std::string& command) const {
    if (std::system(command.c_str()) != 0) {
      std::string log;
      for (const char* name : {"initdb.log", "server.log"}) {
        std::ifstream in(dir_ / name);
        log += std::string(std::istreambuf_iterator<char>(in), {});
      }
      throw std::runtime_error("failed: " + command + "\n" + log);
    }
  }

  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
  }

  std::filesystem::path bin_;
  std::filesystem::path dir_;
  int port_ = 0;
  bool as_root_ = false;
  bool started_ = false;
};

}  // namespace lumivale::testing
