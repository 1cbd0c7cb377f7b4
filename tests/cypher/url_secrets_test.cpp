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
      // User information without a colon is a token: all of it goes.
      {"https://ann@host/x.csv", "https://******@host/x.csv"},
      {"GET http://ghp_T0ken@api.example/repos", "GET http://******@api.example/repos"},
      {"https://@host/x", "https://@host/x"},
      {"http://host:8080/path@x", "http://host:8080/path@x"},
      {"mailto:ann@example.org, time 12:30", "mailto:ann@example.org, time 12:30"},
      {"no scheme at all: p@p", "no scheme at all: p@p"},
      {"", ""},
      // The keys and tokens web services take in the query string, in any letter case.
      {"https://maps.example/geocode/json?address=x&key=AIzaK3y",
       "https://maps.example/geocode/json?address=x&key=******"},
      {"x://h/a?apikey=k1&Token=t2;api_key=k3&access_token=t4&client_secret=s5&secret=s6#f",
       "x://h/a?apikey=******&Token=******;api_key=******&access_token=******&client_secret=******"
       "&secret=******#f"},
      {"x://h/a?monkey=keep&key_id=keep&tokens=keep",
       "x://h/a?monkey=keep&key_id=keep&tokens=keep"},
      // A libpq key=value connection string, bare and quoted values, spaces around "=".
      {"unsupported JDBC url `host=h password=s3cret dbname=d`",
       "unsupported JDBC url `host=h password=****** dbname=d`"},
      {"password = 'a b\\'c' user=u", "password = ****** user=u"},
      {"oldpassword=keep", "oldpassword=keep"},
      // Credential members of a JSON text.
      {"{\"user\": \"u\", \"password\": \"p\\\"w\", \"apiToken\":\"t\", \"n\": 1}",
       "{\"user\": \"u\", \"password\": \"******\", \"apiToken\":\"******\", \"n\": 1}"},
      {"{\"password\": 7, \"secretive\": \"keep\"}", "{\"password\": 7, \"secretive\": \"keep\"}"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(mask_url_passwords(text), masked) << text;
}

TEST(UrlSecrets, CredentialNamesInAnyCase) {
  for (const char* name :
       {"Authorization", "proxy-authorization", "COOKIE", "password", "db_passwd", "X-Auth-Token",
        "x-api-key", "apikey", "Api_Key", "clientSecret"}) {
    EXPECT_TRUE(is_secret_field_name(name)) << name;
  }
  for (const char* name : {"", "accept", "keys", "tokens", "user", "cookies", "passwords"}) {
    EXPECT_FALSE(is_secret_field_name(name)) << name;
  }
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
