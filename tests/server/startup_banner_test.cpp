// The banner byte for byte, and the tables of the value rules it and start-up use.
#include <gtest/gtest.h>

#include <cstdio>

#include "server/startup/allowlist.h"
#include "server/startup/banner.h"
#include "server/startup/values.h"

namespace lumivale::server::startup {
namespace {

TEST(startup_banner, FullBannerForFixedInputs) {
  ResolvedConfig rc;
  rc.config.data = "/srv/data";
  rc.config.memory_limit = "4GB";
  rc.config.log_dir = "/var/log/lumivale";
  rc.config_file = "lumivale.toml";
  rc.listen_source = ValueSource::kArg;
  rc.data_source = ValueSource::kToml;
  rc.auth_source = ValueSource::kEnv;
  rc.memory_limit_source = ValueSource::kEnv;
  BannerInput in;
  in.bolt = {"0.0.0.0", 7690};
  in.databases = {{"archive", 1500, 999, false}, {"lumivale", 2500000, 150000, true}};
  in.users = 1;
  in.config = &rc;
  const std::string expected =
      "\n"
      "  \x1b[36m\u2588   \u2588 \u2588 \u2588\u2584 \u2584\u2588 \u2588 \u2588 \u2588 \u2584\u2580"
      "\u2584 \u2588   \u2588\u2580\u2580\x1b[0m   \x1b[2mv0.8.2\x1b[0m\n"
      "  \x1b[36m\u2588   \u2588 \u2588 \u2588 \u2580 \u2588 \u2588 \u2588 \u2588 \u2588\u2584"
      "\u2588 \u2588   \u2588\u2580\u2580\x1b[0m\n"
      "  \x1b[36m\u2588\u2584\u2584 \u2588\u2584\u2588 \u2588   \u2588 \u2588 \u2580\u2584\u2580 "
      "\u2588 \u2588 \u2588\u2584\u2584 \u2588\u2584\u2584\x1b[0m\n"
      "\n"
      "  \x1b[2mBolt\x1b[0m       \x1b[36mbolt://localhost:7690\x1b[0m  \x1b[2m(protocol "
      "v5.1\u20136.0)\x1b[0m\n"
      "\n"
      "  \x1b[2mDatabases\x1b[0m  archive (1.5K nodes, 999 edges)\n"
      "             lumivale (2.5M nodes, 150K edges) (default)\n"
      "  \x1b[2mAuth\x1b[0m       1 user\n"
      "\n"
      "  \x1b[2mConfig\x1b[0m     loaded lumivale.toml\n"
      "  \x1b[2mBolt\x1b[0m       0.0.0.0:7690 \x1b[2m(arg)\x1b[0m\n"
      "  \x1b[2mData\x1b[0m       /srv/data \x1b[2m(toml)\x1b[0m\n"
      "  \x1b[2mMemory\x1b[0m     4GB \x1b[2m(env)\x1b[0m\n"
      "  \x1b[2mLog dir\x1b[0m    \x1b[36m/var/log/lumivale\x1b[0m\n"
      "  \x1b[2mAuth\x1b[0m       1 user \x1b[2m(env)\x1b[0m\n"
      "\n"
      "  \x1b[2mDocs\x1b[0m       \x1b[36mhttps://lumivale.dev/docs\x1b[0m\n"
      "\n"
      "  \x1b[2mPress Ctrl+C to stop the server\x1b[0m\n"
      "  \x1b[2mRun with --help for all options\x1b[0m\n"
      "\n";
  EXPECT_EQ(render_banner(in), expected);
}

TEST(startup_banner, MinimalBannerHasNoOptionalLines) {
  ResolvedConfig rc;
  BannerInput in;
  in.bolt = {"::1", 7690};
  in.databases = {{"lumivale", 0, 0, true}};
  in.config = &rc;
  const std::string text = render_banner(in);
  EXPECT_NE(text.find("bolt://[::1]:7690"), std::string::npos);
  EXPECT_NE(text.find("lumivale (0 nodes, 0 edges)\n"), std::string::npos);  // no "(default)"
  EXPECT_NE(text.find("Auth\x1b[0m       \x1b[33mno users (clients on this machine only)\x1b[0m\n"),
            std::string::npos);
  EXPECT_NE(text.find("see lumivale.example.toml"), std::string::npos);
  EXPECT_NE(text.find("(in-memory, no persistence) \x1b[2m(default)"), std::string::npos);
  for (const char* absent : {"Memory", "Log dir", "Studio", "HTTP", "gRPC", "API key"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

TEST(startup_banner, OpenAccessWithoutUsersIsShownWithAWarning) {
  ResolvedConfig rc;
  BannerInput in;
  in.bolt = {"0.0.0.0", 7690};
  in.databases = {{"lumivale", 0, 0, true}};
  in.config = &rc;
  in.allow_unauthenticated_remote = true;
  std::string text = render_banner(in);
  EXPECT_NE(text.find("Auth\x1b[0m       \x1b[33mdisabled (open access)\x1b[0m\n"),
            std::string::npos);
  EXPECT_NE(text.find("Warning\x1b[0m    \x1b[33mclients on other hosts are served without "
                      "authentication\x1b[0m\n"),
            std::string::npos);
  EXPECT_EQ(text.find("this machine only"), std::string::npos);
  // Once a user exists the setting changes nothing: every peer logs on.
  in.users = 2;
  text = render_banner(in);
  EXPECT_EQ(text.find("Warning"), std::string::npos);
  EXPECT_NE(text.find("Auth\x1b[0m       2 users\n"), std::string::npos);
}

TEST(startup_banner, FormatCount) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1.0K"},
      {1234, "1.2K"},
      {99950, "100.0K"},
      {150000, "150K"},
      {999999, "1000K"},
      {1000000, "1.0M"},
      {2500000, "2.5M"},
      {123456789, "123M"},
      {UINT64_MAX, "18446744073710M"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_count(n), text) << n;
}

TEST(startup_banner, FormatByteSize) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.00 MB"},          {1572864, "1.50 MB"},         {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"}, {17179869184ull, "16.00 GB"}, {15461882262ull, "14.40 GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_byte_size(n), text) << n;
}

TEST(startup_banner, ParseMemorySize) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"4GB", 4294967296ull},
      {" 512 mb ", 536870912ull},
      {"64KB", 65536},
      {"+2TB", 2199023255552ull},
      {"1024", 1024},
      {"4gb", 4294967296ull},
      {"4Gb", 4294967296ull},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"1.5GB", std::nullopt},
      {"4G", std::nullopt},
      {"4 GiB", std::nullopt},
      {"GB", std::nullopt},
      {"-1GB", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"4 0MB", std::nullopt},
      {"++4", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"16777216TB", std::nullopt},  // past 2^64-1: refused, never wrapped
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(parse_memory_size(text), bytes) << text;
}

TEST(startup_banner, FormatListenAddress) {
  EXPECT_EQ(format_listen_address("0.0.0.0", 7690), "localhost:7690");
  EXPECT_EQ(format_listen_address("::", 7691), "localhost:7691");
  EXPECT_EQ(format_listen_address("127.0.0.1", 7690), "127.0.0.1:7690");
  EXPECT_EQ(format_listen_address("::1", 7690), "[::1]:7690");
  EXPECT_EQ(socket_address_text("0.0.0.0", 7690), "0.0.0.0:7690");
}

TEST(startup_banner, ApiKeyGenerationAndPrefix) {
  const std::string a = generate_api_key();
  const std::string b = generate_api_key();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_TRUE(a.starts_with("lmv_"));
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 4), std::string::npos) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(api_key_has_prefix("lmv_"));
  EXPECT_TRUE(api_key_has_prefix("lmv_anything at all"));
  EXPECT_FALSE(api_key_has_prefix("LMV_abc"));
  EXPECT_FALSE(api_key_has_prefix("lmv"));
  EXPECT_FALSE(api_key_has_prefix(""));
}

// "10.0.0.0/8" or "v6 0000...0001/128" for comparing parsed lists.
std::string text(const std::vector<bolt::IpNetwork>& list) {
  std::string out;
  for (const auto& n : list) {
    if (!out.empty()) out += ", ";
    if (n.address.v6) {
      out += "v6 ";
      for (int i = 0; i < 16; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", n.address.bytes[i]);
        out += b;
      }
    } else {
      for (int i = 0; i < 4; ++i) out += (i ? "." : "") + std::to_string(n.address.bytes[i]);
    }
    out += "/" + std::to_string(n.prefix);
  }
  return out;
}

TEST(startup_banner, ParseAllowedIps) {
  EXPECT_EQ(text(parse_allowed_ips("10.0.0.0/8, 192.168.1.5 , ::1")),
            "10.0.0.0/8, 192.168.1.5/32, v6 00000000000000000000000000000001/128");
  EXPECT_EQ(text(parse_allowed_ips("10.0.0.0 / 8")), "10.0.0.0/8");
  EXPECT_EQ(text(parse_allowed_ips("10.1.2.3/8")), "10.1.2.3/8");  // host bits kept
  EXPECT_EQ(text(parse_allowed_ips("10.0.0.0/+8,,")), "10.0.0.0/8");
  EXPECT_EQ(text(parse_allowed_ips("fe80::/10")), "v6 fe800000000000000000000000000000/10");
  EXPECT_TRUE(parse_allowed_ips("").empty());
  EXPECT_TRUE(parse_allowed_ips("  ,  ").empty());

  const std::pair<const char*, const char*> errors[] = {
      {"a,,b", "invalid IP 'a': invalid IP address syntax"},
      {"10.0.0.0/33", "prefix /33 too large for 10.0.0.0/33 (max /32)"},
      {"::/129", "prefix /129 too large for ::/129 (max /128)"},
      {"10.0.0.0/256", "invalid prefix in '10.0.0.0/256': number too large to fit in target type"},
      {"10.0.0.0/", "invalid prefix in '10.0.0.0/': cannot parse integer from empty string"},
      {"10.0.0.0/-1", "invalid prefix in '10.0.0.0/-1': invalid digit found in string"},
      {"10.0.0.x/8", "invalid IP in '10.0.0.x/8': invalid IP address syntax"},
      {"10.0.0/8", "invalid IP in '10.0.0/8': invalid IP address syntax"},
      {"fe80::1%eth0", "invalid IP 'fe80::1%eth0': invalid IP address syntax"},
      {"1.2.3.4, 300.1.1.1", "invalid IP '300.1.1.1': invalid IP address syntax"},
  };
  for (const auto& [input, message] : errors) {
    try {
      parse_allowed_ips(input);
      ADD_FAILURE() << input << " parsed";
    } catch (const AllowlistError& e) {
      EXPECT_EQ(std::string(e.what()), message) << input;
    }
  }
}

}  // namespace
}  // namespace lumivale::server::startup
