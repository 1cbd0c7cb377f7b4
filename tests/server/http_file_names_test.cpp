// How the file routes read a request's name and kind, the one-file-name rule, and how a download
// names its file in the content-disposition header.
#include <gtest/gtest.h>

#include "core/storage/file_names.h"
#include "server/http/extract.h"
#include "server/http/routes/file_routes.h"

namespace lumivale::server::http {
namespace {

TEST(http_file_names, the_one_file_name_rule) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"sales", true},        {"a.b", true},         {".hidden", true},  {"a\"b", true},
      {"café", true},         {"", false},           {".", false},       {"..", false},
      {"...", false},         {"a/b", false},        {"a\\b", false},    {"c:x", false},
      {"a*b", false},         {"a?b", false},        {"a<b", false},     {"a>b", false},
      {"a|b", false},         {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(core::is_valid_model_file_name(c.name), c.valid) << c.name;
}

TEST(http_file_names, kind_and_name_treatment) {
  struct Case {
    const char* raw;
    const char* query;
    bool model;
    const char* name;
  };
  const Case cases[] = {
      {"%20Sales%20", "", false, "sales"},
      {"%E3%80%80Straße%0A", "", false, "straße"},
      {"%C3%89T%C3%89", "", false, "été"},
      {"%20Model%20", "kind=model", true, "Model"},
      {"M", "kind=Model", false, "m"},
      {"M", "kind=database", false, "m"},
      {"M", "kind=database&kind=model", true, "M"},
      {"M", "kind=model&kind=x", false, "m"},
      {"M", "other=1&kind=model", true, "M"},
  };
  for (const Case& c : cases) {
    const PathParams params = {{"name", decode_path_param(c.raw, "name")}};
    const FileRequest r = treat_file_request(params, c.query);
    EXPECT_EQ(r.model, c.model) << c.raw << "?" << c.query;
    EXPECT_EQ(r.name, c.name) << c.raw << "?" << c.query;
  }
  // The framework's own refusals come first.
  EXPECT_THROW(treat_file_request({{"name", "x"}}, "kind=%ZZ"), HttpRejection);
  EXPECT_THROW(decode_path_param("%FF", "name"), HttpRejection);
}

TEST(http_file_names, refusals_name_the_kind) {
  const std::string illegal = " name contains illegal characters (path separators, :, *, ?, <, >, |)";
  EXPECT_EQ(upload_name_refusal({false, ""}).value_or(""), "database name is required");
  EXPECT_EQ(upload_name_refusal({true, ""}).value_or(""), "model name is required");
  // An uploaded database takes the one rule of database names.
  const std::string rule = ": must contain only alphanumeric characters and underscores";
  for (const char* name : {"..", ".hidden2", "x.y", "bad name2!"}) {
    EXPECT_EQ(upload_name_refusal({false, name}).value_or(""),
              "invalid database name '" + std::string(name) + "'" + rule);
  }
  EXPECT_FALSE(upload_name_refusal({false, "sales_2"}));
  EXPECT_EQ(upload_name_refusal({true, "a/b"}).value_or(""), "model" + illegal);
  // Downloads and deletions have no separate empty-name text: the rule refuses it.
  EXPECT_EQ(file_name_refusal({false, ""}).value_or(""), "database" + illegal);
  EXPECT_FALSE(file_name_refusal({true, "m"}));
}

TEST(http_file_names, the_download_header_cannot_be_broken_by_a_name) {
  struct Case {
    std::string file;
    std::string header;
  };
  const Case cases[] = {
      {"sales.lmvb", "attachment; filename=\"sales.lmvb\""},
      {"a\"b.lmvb", "attachment; filename=\"a\\\"b.lmvb\""},
      {"a\\b.lmvmodel", "attachment; filename=\"a\\\\b.lmvmodel\""},
      {"café.lmvb", "attachment; filename=\"caf__.lmvb\"; filename*=UTF-8''caf%C3%A9.lmvb"},
      {"a\r\nb.lmvb", "attachment; filename=\"a__b.lmvb\"; filename*=UTF-8''a%0D%0Ab.lmvb"},
      {"a b;c.lmvb", "attachment; filename=\"a b;c.lmvb\""},
  };
  for (const Case& c : cases) EXPECT_EQ(attachment_disposition(c.file), c.header) << c.file;
}

}  // namespace
}  // namespace lumivale::server::http
