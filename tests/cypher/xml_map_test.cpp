// XML texts as nested maps: element shapes in both modes, the text and children rules, raw
// attributes, references in text, and the reader's faults with their messages.
#include "cypher/xml/xml_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/nesting_limit.h"
#include "cypher/values/fmt_value.h"
#include "cypher/xml/xml_unescape.h"

using namespace lumivale::cypher;

namespace {

// The map's text form, or "error: " and the error's text.
std::string parsed(std::string_view text, bool simple) {
  try {
    return values::fmt_value(xml::xml_parse(text, simple));
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

struct Case {
  std::string_view text;
  bool simple;
  std::string_view expected;
};

TEST(XmlParse, ElementShapes) {
  const std::vector<Case> cases = {
      {"<a x=\"1\" y=\"2\"/>", false, "{_type: \"a\", x: \"1\", y: \"2\"}"},
      {"<a>  hello \n</a>", false, "{_text: \"hello\", _type: \"a\"}"},
      {"<a><b>x</b>world</a>", false,
       "{_children: [{_text: \"x\", _type: \"b\"}, \"world\"], _text: \"world\", _type: \"a\"}"},
      // Text before the first child is only part of _text; blank pieces are not children.
      {"<a>lead <b/> mid <c/>\n  </a>", false,
       "{_children: [{_type: \"b\"}, \"mid\", {_type: \"c\"}], _text: \"lead  mid\", _type: "
       "\"a\"}"},
      {"<r><b/><c/><b i=\"2\"/></r>", true,
       "{_b: [{_type: \"b\"}, {_type: \"b\", i: \"2\"}], _c: [{_type: \"c\"}], _type: \"r\"}"},
      {"<r>t<b/></r>", true, "{_b: [{_type: \"b\"}], _text: \"t\", _type: \"r\"}"},
      // Attributes raw; _type renames; computed entries replace same-named attributes.
      {"<a v=\"x&amp;y &#65;\" _type=\"z\"/>", false, "{_type: \"z\", v: \"x&amp;y &#65;\"}"},
      {"<a _text=\"t\" _children=\"c\"><b/></a>", false,
       "{_children: [{_type: \"b\"}], _text: \"t\", _type: \"a\"}"},
      {"<a _text=\"kept\">  x </a>", false, "{_text: \"x\", _type: \"a\"}"},
      {"<a _text=\"kept\"/>", false, "{_text: \"kept\", _type: \"a\"}"},
      {"<r _b=\"attr\"><b/></r>", true, "{_b: [{_type: \"b\"}], _type: \"r\"}"},
      // The first of two attributes with one name is kept.
      {"<a k=\"1\" k=\"2\"/>", false, "{_type: \"a\", k: \"1\"}"},
      {"<ns:a ns:k=\"1\"/>", false, "{_type: \"ns:a\", ns:k: \"1\"}"},
      // References in text are resolved; CDATA, comments and instructions are passed over.
      {"<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x20AC;</a>", false,
       "{_text: \"<>&'\"AB\u20ac\", _type: \"a\"}"},
      {"<?xml version=\"1.0\"?><!DOCTYPE a><!-- c --><a><![CDATA[raw]]><?pi x?>t</a>", false,
       "{_text: \"t\", _type: \"a\"}"},
      // The last top-level element wins.
      {"<a/><b/>", false, "{_type: \"b\"}"},
      {"<a></a >", false, "{_type: \"a\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text, c.simple), c.expected) << c.text;
}

TEST(XmlParse, FaultsAndMessages) {
  struct Fault {
    std::string_view text;
    std::string_view prefix;
  };
  const std::vector<Fault> faults = {
      {"<a></A>", "error: runtime error: apoc.xml.parse: XML parse error: "},
      {"<a><b>", "error: runtime error: apoc.xml.parse: XML parse error: "},
      {"<a x=1/>", "error: runtime error: apoc.xml.parse: XML parse error: "},
      {"<?xml version=\"1.0\"?><!-- c -->", "error: runtime error: apoc.xml.parse: empty document"},
      {"", "error: runtime error: apoc.xml.parse: empty document"},
      {"<a>&foo;</a>", "error: runtime error: xml: undefined entity '&foo;'"},
      {"<a>&#0;</a>", "error: runtime error: xml: bad character reference '&#0;'"},
      {"<a>&#xD800;</a>", "error: runtime error: xml: bad character reference '&#xD800;'"},
      {"<a>&#x110000;</a>", "error: runtime error: xml: bad character reference '&#x110000;'"},
      {"<a>&#12a;</a>", "error: runtime error: xml: bad character reference '&#12a;'"},
      {"<a>a & b</a>", "error: runtime error: xml: unterminated reference at '& b'"},
  };
  for (const Fault& f : faults) {
    const std::string got = parsed(f.text, false);
    EXPECT_EQ(got.substr(0, f.prefix.size()), f.prefix) << f.text << " gave " << got;
  }
  // The reader's message says where.
  EXPECT_EQ(parsed("<a></A>", false),
            "error: runtime error: apoc.xml.parse: XML parse error: Start-end tags mismatch at "
            "offset 5");
}

std::string nested_elements(int depth, std::string_view inner = "x") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  text += inner;
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// Nesting up to the bound is read without recursion and without losing a level.
TEST(XmlParse, DeepNestingUpToTheBound) {
  CypherValue value = xml::xml_parse(nested_elements(kMaxNestingDepth), false);
  int depth = 1;
  while (true) {
    auto& map = value.as_map();
    const auto children = map.find("_children");
    if (children == map.end()) break;
    CypherValue next = std::move(children->second.as_list().front());
    value = std::move(next);
    ++depth;
  }
  EXPECT_EQ(depth, kMaxNestingDepth);
  EXPECT_EQ(values::fmt_value(value), "{_text: \"x\", _type: \"e\"}");
}

// One level past the bound is refused, whatever the mode and wherever the deep branch sits; the
// message gives the offset of the name of the first element too deep.
TEST(XmlParse, NestingPastTheBoundRefused) {
  const std::string prefix =
      "error: runtime error: apoc.xml.parse: XML parse error: elements nested too deeply (more "
      "than 1000 levels) at offset ";
  const std::string past = nested_elements(kMaxNestingDepth + 1);
  EXPECT_EQ(parsed(past, false), prefix + std::to_string(3 * kMaxNestingDepth + 1));
  EXPECT_EQ(parsed(past, true), prefix + std::to_string(3 * kMaxNestingDepth + 1));
  // An empty element at the deepest level counts; a deep branch after a shallow one is found.
  EXPECT_EQ(parsed(nested_elements(kMaxNestingDepth, "<f/>"), false),
            prefix + std::to_string(3 * kMaxNestingDepth + 1));
  EXPECT_EQ(parsed("<r><s/>" + nested_elements(kMaxNestingDepth) + "</r>", false),
            prefix + std::to_string(7 + 3 * (kMaxNestingDepth - 1) + 1));
  EXPECT_EQ(parsed(nested_elements(100000), false).substr(0, prefix.size()), prefix);
}

}  // namespace
