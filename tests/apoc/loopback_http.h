// A loopback HTTP/1.0 server for the procedures that fetch: one request per connection, read
// whole (headers and a Content-Length body), kept for the test to look at, and answered by the
// test's route function. Stops and joins its thread when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumivale::cypher::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // as on the request line, query included
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
};

struct CannedAnswer {
  std::string status = "200 OK";
  std::string body;
  std::string extra_headers;  // each line ending in "\r\n"
};

inline CannedAnswer ok(std::string body) { return {"200 OK", std::move(body), ""}; }

class LoopbackHttp {
 public:
  using Route = std::function<CannedAnswer(const SeenRequest&)>;

  explicit LoopbackHttp(Route route) : route_(std::move(route)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttp() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  std::vector<SeenRequest> requests() const {
    std::lock_guard guard(lock_);
    return seen_;
  }
  SeenRequest last() const {
    std::lock_guard guard(lock_);
    return seen_.empty() ? SeenRequest{} : seen_.back();
  }

 private:
  static void send_all(int fd, const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  static SeenRequest parse(const std::string& head) {
    SeenRequest seen;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t space = first.find(' ');
    seen.method = first.substr(0, space);
    seen.target = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
    while (line_end != std::string::npos && line_end + 2 < head.size()) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end - start);
      if (line.empty()) break;
      const std::size_t colon = line.find(':');
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      seen.headers.emplace_back(line.substr(0, colon), value);
    }
    return seen;
  }

  static std::size_t content_length(const SeenRequest& seen) {
    for (const auto& [name, value] : seen.headers) {
      if (name == "Content-Length") return std::stoul(value);
    }
    return 0;
  }

  void serve() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string data;
      char buffer[65536];
      std::size_t head_end = std::string::npos;
      while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
      }
      if (head_end == std::string::npos) {
        ::close(fd);
        continue;
      }
      SeenRequest seen = parse(data.substr(0, head_end + 2));
      const std::size_t length = content_length(seen);
      while (data.size() < head_end + 4 + length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
      }
      seen.body = data.substr(head_end + 4, length);
      {
        std::lock_guard guard(lock_);
        seen_.push_back(seen);
      }
      const CannedAnswer answer = route_(seen);
      send_all(fd, "HTTP/1.0 " + answer.status +
                       "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                       "\r\nConnection: close\r\n" + answer.extra_headers + "\r\n" + answer.body);
      ::shutdown(fd, SHUT_WR);
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(fd);
    }
  }

  Route route_;
  int listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<SeenRequest> seen_;
};

}  // namespace lumivale::cypher::testing
