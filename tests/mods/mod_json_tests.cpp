// Tests of the mod.json reader, the manifest check and dotted versions.
#include "mods/mod_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/mods_builder.h"

namespace kv::mods {
namespace {

// Feeds literal mod.json texts to the reader and to the manifest check built on its syntax, then
// compares the results and the exact messages. The reader cases go through this helper, which
// turns success into "ok" and failure into the error text, so one table can hold both. The
// manifest cases start from a valid set of members and append a repeated key to spoil one field.
// The last test covers the rules for ids, versions and lower-casing by themselves.
std::string ReadError(std::string_view text) {
  ModJsonValue v;
  std::string error;
  if (read_mod_json_document(text, v, error)) return "ok";
  return error;
}

TEST(ModJsonReader, ReportsTheFirstProblemWithItsLine) {
  // The limit counts values, not just brackets: 33 nested arrays pass when the innermost is empty,
  // but a number inside the 33rd is a 34th level and fails.
  const std::string deep33 = std::string(33, '[') + std::string(33, ']');
  const std::string deep34 = std::string(34, '[') + std::string(34, ']');
  const std::string num_in_33 = std::string(33, '[') + "1" + std::string(33, ']');
  struct Case {
    std::string text;
    const char* result;
  };
  const Case cases[] = {
      {deep33, "ok"},
      {deep34, "nested too deeply on line 1"},
      {num_in_33, "nested too deeply on line 1"},
      {"", "the text ends early on line 1"},
      {"\xEF\xBB\xBF", "the text ends early on line 1"},
      {"\n\n", "the text ends early on line 3"},
      {"{\"a\":1,}", "expected a key in quotes on line 1"},
      {"[1,]", "unexpected text on line 1"},
      {"{\n\"a\n\"}", "a control character inside a string on line 3"},
      {"\"\\ud83d\\u0041\"", "a broken surrogate pair on line 1"},
      {"\"\\u12", "a broken \\u escape on line 1"},
      {"\"\\q\"", "an unknown escape in a string on line 1"},
      {"\"abc", "a string without its closing quote on line 1"},
      {"true false", "unexpected text after the end on line 1"},
      {"true\n   ", "ok"},
      {"truex", "unexpected text after the end on line 1"},
      {"tru", "unexpected text on line 1"},
      {"{\"a\" 1}", "expected ':' after a key on line 1"},
      {"{\"a\":1 \"b\":2}", "expected ',' or '}' on line 1"},
      {"[1 2]", "expected ',' or ']' on line 1"},
      {"-", "a malformed number on line 1"},
      {"1e", "a malformed number on line 1"},
      {"1-2", "a malformed number on line 1"},
      {"1..2", "a malformed number on line 1"},
      {"+1", "unexpected text on line 1"},
      {".5", "unexpected text on line 1"},
      {"[0x10]", "expected ',' or ']' on line 1"},
      {"[007, 1., -.5, 1e+2, 1e400]", "ok"},
      {"[\n1,\n{]", "expected a key in quotes on line 3"},
  };
  // PrintToString escapes the control characters, so a failing case can be recognised in the
  // output.
  for (const Case& c : cases) EXPECT_EQ(ReadError(c.text), c.result) << testing::PrintToString(c.text);
}

TEST(ModJsonReader, DecodesStringsNumbersAndRepeatedKeys) {
  ModJsonValue v;
  std::string error;
  ASSERT_TRUE(read_mod_json_document(
      "{\"s\":\"\\ud83d\\ude00|\\ud83d|\\u0000|\\n\", \"a\":1, \"a\":-0, \"f\":1.0, \"e\":1E2, \"big\":1e400}", v,
      error))
      << error;
  // Repeated keys aren't merged here: both "a" members are kept, in the order of the text.
  // Choosing between them is left to the manifest check.
  ASSERT_EQ(v.members.size(), 6u);
  // The length is given because the text holds a NUL, which would end a plain literal: 4 bytes for
  // the pair, 3 for the lone surrogate, 3 bars, the NUL and the newline make 12. A high surrogate
  // with no escape after it is encoded as it stands, whereas one followed by a wrong escape is an
  // error.
  EXPECT_EQ(v.members[0].value.text, std::string("\xF0\x9F\x98\x80|\xED\xA0\xBD|\0|\n", 12));
  EXPECT_EQ(v.members[1].key, "a");
  EXPECT_EQ(v.members[2].key, "a");
  // Whether a number is an integer depends on its spelling, not its value: 1 and -0 are, 1.0 and
  // 1E2 aren't, although both are whole.
  EXPECT_TRUE(v.members[1].value.is_integer);
  EXPECT_TRUE(v.members[2].value.is_integer);
  EXPECT_FALSE(v.members[3].value.is_integer);
  EXPECT_FALSE(v.members[4].value.is_integer);
  EXPECT_DOUBLE_EQ(v.members[4].value.number, 100.0);
  // A number too large for a double is read as infinity instead of being refused.
  EXPECT_TRUE(std::isinf(v.members[5].value.number));
}

std::string Manifest(const std::string& members) { return "{" + members + "}"; }

// Holds each required key with a valid value, so that a key appended after it is the only fault.
// This works because the last of several equal keys wins.
constexpr const char* kGood =
    "\"format\":1,\"id\":\"m\",\"name\":\"M\",\"version\":\"1.0\",\"author\":\"\",\"description\":\"\","
    "\"min_port_version\":\"\",\"patches\":[\"a.patch\"]";

TEST(ModManifest, ChecksKeysInOrderWithThePartsMessages) {
  struct Case {
    std::string text;
    const char* error;  // "" for valid
  };
  const std::string base = kGood;
  // Formats 1.0 and 1e300 aren't spelled as integers, so they count as missing. 99999999999 is an
  // integer but gets the "must be 1" message, not the one about a newer version that 2 gets. The
  // case without a version is written out in full, since appending can't remove a key. Patch names
  // are compared without regard to case when looking for duplicates, but the .patch ending must be
  // in lower case.
  const Case cases[] = {
      {Manifest(base), ""},
      {"[]", "mod.json must hold a JSON object"},
      {"{", "mod.json isn't valid JSON: expected a key in quotes on line 1"},
      {Manifest(base + ",\"format\":1.0"), "mod.json has no \"format\" number (1 for this layout)"},
      {Manifest(base + ",\"format\":2"), "mod.json is in format 2, made for a newer version of the port"},
      {Manifest(base + ",\"format\":0"), "mod.json's \"format\" must be 1"},
      {Manifest(base + ",\"format\":-3"), "mod.json's \"format\" must be 1"},
      {Manifest(base + ",\"format\":1e300"), "mod.json has no \"format\" number (1 for this layout)"},
      {Manifest(base + ",\"format\":99999999999"), "mod.json's \"format\" must be 1"},
      {Manifest(base + ",\"author\":null"), "mod.json's \"author\" must be text"},
      {Manifest(base + ",\"id\":\"\""), "mod.json has no \"id\""},
      {Manifest(base + ",\"id\":\"Mod\""),
       "mod.json's id \"Mod\" isn't valid (up to 48 lower-case letters, digits, '-', '_' or '.')"},
      {Manifest(base + ",\"name\":\"\""), "mod.json has no \"name\""},
      {Manifest("\"format\":1,\"id\":\"m\",\"name\":\"M\",\"patches\":[\"a.patch\"]"),
       "mod.json's \"version\" must be numbers with dots, like 1.0.0"},
      {Manifest(base + ",\"min_port_version\":\"x\""),
       "mod.json's \"min_port_version\" must be numbers with dots, like 0.01.00"},
      {Manifest(base + ",\"patches\":[]"), "mod.json has no \"patches\" list naming its .patch files"},
      {Manifest(base + ",\"patches\":\"a.patch\""), "mod.json has no \"patches\" list naming its .patch files"},
      {Manifest(base + ",\"patches\":[\"A.patch\",\"a.patch\"]"), "mod.json lists a.patch twice"},
      {Manifest(base + ",\"patches\":[\".patch\"]"),
       "mod.json's \"patches\" must list file names ending in .patch (no folders)"},
      {Manifest(base + ",\"patches\":[\"x.PATCH\"]"),
       "mod.json's \"patches\" must list file names ending in .patch (no folders)"},
      {Manifest(base + ",\"patches\":[\"dir/x.patch\"]"),
       "mod.json's \"patches\" must list file names ending in .patch (no folders)"},
      {Manifest(base + ",\"patches\":[1]"),
       "mod.json's \"patches\" must list file names ending in .patch (no folders)"},
  };
  for (const Case& c : cases) {
    ModManifest m;
    // A marker value: a failed check must leave the caller's manifest as it was, with no fields
    // half filled in.
    m.id = "untouched";
    std::string error;
    const bool ok = validate_mod_json(c.text, m, &error);
    EXPECT_EQ(ok, c.error[0] == '\0') << c.text;
    if (ok) continue;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(m.id, "untouched");
  }
}

TEST(ModManifest, CollectsFieldsAndWarningsInOrder) {
  // The second id wins. Of the three risks, the first isn't an object and the second has no
  // reason, so only the third is kept.
  const std::string text =
      "\xEF\xBB\xBF{\"format\":1,\"id\":\"first\",\"id\":\"mod-a\",\"name\":\"A\",\"version\":\"1.2\","
      "\"tags\":\"x\",\"declared_risks\":[\"s\",{\"rule\":\"r\"},{\"rule\":\"r2\",\"reason\":\"why\","
      "\"lines\":[\"l1\",2]}],\"zz\":1,\"zz\":2,\"patches\":[\"a.patch\",\"B.patch\"]}";
  ModManifest m;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(validate_mod_json(text, m, &error, &warnings)) << error;
  EXPECT_EQ(m.id, "mod-a");
  EXPECT_EQ(m.patches, (std::vector<std::string>{"a.patch", "B.patch"}));
  ASSERT_EQ(m.declared_risks.size(), 1u);
  // The number 2 in "lines" is dropped without a warning; the list below has none for it.
  EXPECT_EQ(m.declared_risks[0].lines, std::vector<std::string>{"l1"});
  // Warnings come in the order of the checks, not of the text: missing keys, then tags, then
  // risks, then unknown keys. A repeated unknown key is reported once for each time it occurs.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "mod.json has no \"author\"", "mod.json has no \"description\"", "mod.json has no \"min_port_version\"",
                "mod.json's \"tags\" isn't a list (ignored)",
                "a \"declared_risks\" entry needs a \"rule\" and a \"reason\" (ignored)",
                "a \"declared_risks\" entry needs a \"rule\" and a \"reason\" (ignored)",
                "mod.json has an unknown key \"zz\" (ignored)", "mod.json has an unknown key \"zz\" (ignored)"}));

  std::string many = "\"format\":1,\"id\":\"m\",\"name\":\"M\",\"version\":\"1\",\"patches\":[";
  // Names p0.patch to p32.patch make 33, one over the limit.
  for (int i = 0; i < 33; ++i) many += (i ? ",\"p" : "\"p") + std::to_string(i) + ".patch\"";
  EXPECT_FALSE(validate_mod_json("{" + many + "]}", m, &error));
  EXPECT_EQ(error, "mod.json lists more than 32 patch files");
  // Keeps the test builder in step with the validator: the other tests build their packages with
  // it.
  EXPECT_TRUE(validate_mod_json(kv::test::BuildModJson({"built", "2.0", {{"x.patch", ""}}}), m, &error)) << error;
}

TEST(ModManifest, IdVersionAndPatchNameRules) {
  EXPECT_TRUE(is_valid_mod_id("7"));
  EXPECT_TRUE(is_valid_mod_id(std::string(48, 'a')));
  EXPECT_FALSE(is_valid_mod_id(std::string(49, 'a')));
  // Punctuation is allowed inside an id but not as its first character.
  for (const char* bad : {"-a", ".a", "_a", "A", "", "a b"}) EXPECT_FALSE(is_valid_mod_id(bad)) << bad;
  EXPECT_TRUE(is_valid_mod_id("a-b.c_d"));

  EXPECT_TRUE(is_dotted_version("1.2.3.4"));
  EXPECT_TRUE(is_dotted_version("123456789"));
  EXPECT_TRUE(is_dotted_version("0.01.00"));
  // The bounds are four parts and nine digits in a part, and no part may be empty.
  for (const char* bad : {"1.2.3.4.5", "1234567890", "1..2", ".1", "1.", "", "-1", "1a"}) {
    EXPECT_FALSE(is_dotted_version(bad)) << bad;
  }
  // Parts compare as numbers and a missing part counts as 0, so 0.03.00 equals 0.3, and 0.10 is
  // above 0.9.
  EXPECT_EQ(compare_versions("0.03.00", "0.3"), 0);
  EXPECT_EQ(compare_versions("0.10", "0.9"), 1);
  EXPECT_EQ(compare_versions("1", "1.0.1"), -1);
  EXPECT_EQ(parse_dotted_version("1."), (std::vector<std::int64_t>{1}));
  // Parsing doesn't validate: blanks and a sign are accepted, a part that isn't a number becomes
  // 0, and an empty last part is dropped. Text that must be well formed has to pass
  // is_dotted_version first.
  EXPECT_EQ(parse_dotted_version(" -2.x.3"), (std::vector<std::int64_t>{-2, 0, 3}));
  EXPECT_EQ(ascii_lower("AbC.PATCH"), "abc.patch");
}

}  // namespace
}  // namespace kv::mods
