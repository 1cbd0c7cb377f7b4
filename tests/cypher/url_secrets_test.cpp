// The one masking of URL passwords that logs and echoed errors use: each password goes where it
// stands, and nothing else of the text changes, however short the password or odd its letters.
#include "cypher/url_secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace lumivale::cypher {
namespace {

TEST(UrlSecrets, PasswordsAreMaskedWhereTheyStand) {
  const std::pair<const char*, const char*> cases[] = {
      // A one-letter password: the other letters p of the text stay.
      {"connection to postgresql://pp:p@h/app failed for user \"pp\": password problem",
       "connection to postgresql://pp:******@h/app failed for user \"pp\": password problem"},
      // Special characters, raw and percent-encoded; the last "@" of the authority ends it.
      {"https://ann:p@ss:w!rd$&*()=+,;@host.example/data.csv",
       "https://ann:******@host.example/data.csv"},
      {"https://ann:%40%2F%3A%25x@host/x", "https://ann:******@host/x"},
      {"x://u:p@ss@h/db@x", "x://u:******@h/db@x"},
      {"jdbc:mysql://u:@h/db", "jdbc:mysql://u:******@h/db"},
      // Several URLs in one text, each its own; quotes and white space end a URL.
      {"LOAD CSV FROM 'http://a:one@h1/x' AS r CALL apoc.load.jsonParams(\"https://b:two@h2\", "
       "{}, null)",
       "LOAD CSV FROM 'http://a:******@h1/x' AS r CALL "
       "apoc.load.jsonParams(\"https://b:******@h2\", "
       "{}, null)"},
      {"cannot fetch 'http://a:one@h1/x': redirected to http://b:two@h2/y",
       "cannot fetch 'http://a:******@h1/x': redirected to http://b:******@h2/y"},
      // Password parameters, alone and next to user information.
      {"x://h/db?user=u&password=p%40ss&ssl=1", "x://h/db?user=u&password=******&ssl=1"},
      {"x://h/db;password=abc;user=u", "x://h/db;password=******;user=u"},
      {"x://u:one@h/db?password=two", "x://u:******@h/db?password=******"},
      // No password: the text as it was.
      {"x://h/db?oldpassword=keep", "x://h/db?oldpassword=keep"},
      {"https://ann@host/x.csv", "https://ann@host/x.csv"},
      {"http://host:8080/path@x", "http://host:8080/path@x"},
      {"mailto:ann@example.org, time 12:30", "mailto:ann@example.org, time 12:30"},
      {"no scheme at all: p@p", "no scheme at all: p@p"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(mask_url_passwords(text), masked) << text;
}

TEST(UrlSecrets, AParserEchoOfTheTokenIsMaskedToo) {
  const std::string url = "postgresql://u:p%zz@h/db";
  // Only a quoted token equal to the password goes; the letter p elsewhere stays.
  EXPECT_EQ(mask_url_passwords("invalid percent-encoded token: \"p%zz\" (parse problem)", url),
            "invalid percent-encoded token: \"******\" (parse problem)");
  EXPECT_EQ(mask_url_passwords("column \"pp\" is in postgresql://u:p%zz@h/db", url),
            "column \"pp\" is in postgresql://u:******@h/db");
  // The decoded form of an encoded password counts as well.
  EXPECT_EQ(mask_url_passwords("bad \"a@b\"", "x://u:a%40b@h"), "bad \"******\"");
}

}  // namespace
}  // namespace lumivale::cypher
