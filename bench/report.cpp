#include "bench/report.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace lumivale::bench {

std::string json_float(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits that read back as the same double, with their decimal exponent.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exponent = 0;
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(),
                  exponent);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(std::abs(exponent));
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

namespace {

// Writes one object's members, each on its own line at the object's depth + 1.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int depth) : out_(out), depth_(depth) { out_ += '{'; }
  ~ObjectWriter() {
    if (any_) {
      out_ += '\n';
      indent(depth_);
    }
    out_ += '}';
  }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Starts a member and leaves the output where its value goes.
  std::string& key(std::string_view name) {
    if (any_) out_ += ',';
    out_ += '\n';
    indent(depth_ + 1);
    append_json_string(out_, name);
    out_ += ": ";
    any_ = true;
    return out_;
  }
  void text(std::string_view name, std::string_view value) { append_json_string(key(name), value); }
  void integer(std::string_view name, std::int64_t value) { key(name) += std::to_string(value); }
  void unsigned_integer(std::string_view name, std::uint64_t value) {
    key(name) += std::to_string(value);
  }
  void floating(std::string_view name, double value) { key(name) += json_float(value); }
  int child_depth() const { return depth_ + 1; }

 private:
  void indent(int depth) { out_.append(static_cast<std::size_t>(depth) * 2, ' '); }
  std::string& out_;
  int depth_;
  bool any_ = false;
};

void write_resources(std::string& out, int depth, const ResourceStats& r) {
  ObjectWriter o(out, depth);
  o.unsigned_integer("samples", r.samples);
  o.floating("duration_sec", r.duration_sec);
  o.key("cpu_pct");
  {
    ObjectWriter c(out, o.child_depth());
    c.floating("avg", r.cpu_pct.avg);
    c.floating("min", r.cpu_pct.min);
    c.floating("max", r.cpu_pct.max);
    c.floating("p50", r.cpu_pct.p50);
    c.floating("p95", r.cpu_pct.p95);
  }
  o.key("rss_mb");
  {
    ObjectWriter m(out, o.child_depth());
    m.floating("min", r.rss_mb.min);
    m.floating("avg", r.rss_mb.avg);
    m.floating("max", r.rss_mb.max);
    m.floating("final", r.rss_mb.final);
  }
  o.key("vsize_mb");
  {
    ObjectWriter v(out, o.child_depth());
    v.floating("max", r.vsize_mb.max);
  }
  o.key("threads");
  {
    ObjectWriter t(out, o.child_depth());
    t.unsigned_integer("min", r.threads.min);
    t.unsigned_integer("max", r.threads.max);
  }
}

void write_result(std::string& out, int depth, const BenchQueryResult& r) {
  ObjectWriter o(out, depth);
  o.text("query_name", r.query_name);
  o.text("status", r.status);
  if (r.iterations) o.unsigned_integer("iterations", *r.iterations);
  if (r.errors) o.unsigned_integer("errors", *r.errors);
  if (r.duration_sec) o.floating("duration_sec", *r.duration_sec);
  if (r.throughput_qps) o.floating("throughput_qps", *r.throughput_qps);
  if (r.concurrency) o.unsigned_integer("concurrency", *r.concurrency);
  if (r.latency_ms) {
    o.key("latency_ms");
    ObjectWriter l(out, o.child_depth());
    l.floating("min", r.latency_ms->min);
    l.floating("avg", r.latency_ms->avg);
    l.floating("p50", r.latency_ms->p50);
    l.floating("p95", r.latency_ms->p95);
    l.floating("p99", r.latency_ms->p99);
    l.floating("max", r.latency_ms->max);
  }
  if (r.resources) {
    o.key("resources");
    write_resources(out, o.child_depth(), *r.resources);
  }
}

}  // namespace

std::string render_bench_report(const BenchReport& report) {
  std::string out;
  {
    ObjectWriter o(out, 0);
    o.text("benchmark", report.benchmark);
    o.text("variant", report.variant);
    o.integer("vertex_count", report.vertex_count);
    o.floating("duration_per_query", report.duration_per_query);
    o.unsigned_integer("warmup_iterations", report.warmup_iterations);
    o.unsigned_integer("concurrency", report.concurrency);
    std::string& list = o.key("results");
    if (report.results.empty()) {
      list += "[]";
    } else {
      list += '[';
      const int depth = o.child_depth() + 1;
      for (std::size_t i = 0; i < report.results.size(); ++i) {
        if (i > 0) out += ',';
        out += '\n';
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        write_result(out, depth, report.results[i]);
      }
      out += '\n';
      out.append(static_cast<std::size_t>(o.child_depth()) * 2, ' ');
      out += ']';
    }
    if (report.resources) {
      o.key("resources");
      write_resources(out, o.child_depth(), *report.resources);
    }
  }
  return out;
}

std::optional<std::string> write_bench_report(const BenchReport& report,
                                              const std::optional<std::string>& output) {
  const std::string text = render_bench_report(report);
  if (!output) {
    std::string line = text;
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      return std::string(std::strerror(errno));
    }
    return std::nullopt;
  }
  std::FILE* file = std::fopen(output->c_str(), "wb");
  if (file == nullptr) return std::string(std::strerror(errno));
  // fwrite continues after partial and interrupted writes itself.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) return std::string(std::strerror(write_errno));
  if (!closed) return std::string(std::strerror(errno));
  const std::string line = "  Results written to " + *output + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return std::nullopt;
}

}  // namespace lumivale::bench
