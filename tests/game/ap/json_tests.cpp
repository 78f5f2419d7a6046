// Tests of the JSON value, its reader and its writer.
#include "game/ap/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kv::game::ap {
namespace {

// The check is a non-fatal EXPECT because this helper returns a value, which a fatal ASSERT does
// not allow. After a failed parse the caller therefore still gets a value and carries on, with the
// text and the reader's message already reported.
Json parse_ok(const std::string& text) {
  Json v;
  std::string error;
  EXPECT_TRUE(Json::parse(text, v, &error)) << text << ": " << error;
  return v;
}

// Keys of the random corpus: few enough that keys repeat, with prefixes, digits that sort as text, an empty key and
// bytes above 0x7F, so byte order and the last-occurrence rule are both exercised.
const std::vector<std::string>& corpus_keys() {
  // The 26 keys are fewer than the 40 members an object can be given, so an object of 27 or more
  // members must repeat one. No key holds a quote, a backslash or a zero byte: random_object
  // writes them unescaped, and expect_matches also looks them up as C strings.
  static const std::vector<std::string> keys = {
      "",  "a",  "ab", "abc", "b",   "B",     "10",     "9",      "id",     "name", "check", "item", "type",
      "x", "xy", "z",  "zz",  "map", "\xC3\xA9", "\xC3\xA8", "longer key", "longer kez", "k0", "k1", "k2", "k3"};
  return keys;
}

// The reference a parsed object must match: an ordered map where a later key replaces an earlier one, the
// behaviour of the tree the reader built before its members became one sorted array. Values are numbers or
// nested objects.
struct ModelObject {
  // A null `object` marks a number; when `object` is set, `number` is not compared.
  struct Value {
    std::int64_t number = 0;
    // ModelObject is still incomplete at this point, so it can be held here through a pointer but
    // not by value.
    std::shared_ptr<ModelObject> object;  // set for a nested object
  };
  // std::string compares its characters as unsigned bytes, so walking this map gives the byte
  // order that a parsed object's members must follow, with keys starting at 0xC3 after all the
  // ASCII ones.
  std::map<std::string, Value> members;
};

// Writes a random object of up to 40 members (so both the small and the large sorting and lookup paths run),
// nesting objects up to `depth` levels, and fills the model as the text says.
std::string random_object(std::mt19937& rng, int depth, ModelObject& model, std::int64_t& counter) {
  const auto& keys = corpus_keys();
  // Gives 0 to 40, so empty objects occur too. This counts the members written; the model can end
  // up with fewer, since repeated keys fall together.
  const int count = static_cast<int>(rng() % 41);
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    // Half of the separators carry blanks and a line break, so the reader also has to skip white
    // space before and after a comma.
    if (i != 0) text += rng() % 2 == 0 ? "," : " ,\n ";
    const std::string& key = keys[rng() % keys.size()];
    text += "\"" + key + "\":";
    ModelObject::Value value;
    // About one member in eight is a nested object. At depth 0 the first condition fails, which
    // ends the recursion.
    if (depth > 0 && rng() % 8 == 0) {
      value.object = std::make_shared<ModelObject>();
      text += random_object(rng, depth - 1, *value.object, counter);
    } else {
      // The counter is passed by reference through all levels, so no number occurs twice in a
      // document. For {"a":0,"a":1} a reader that kept the first occurrence would show 0 instead
      // of 1. Numbers start at 0 in the corpus test, so none equals the -1 used as the default in
      // the comparisons.
      value.number = counter++;
      text += std::to_string(value.number);
    }
    // The whole Value is replaced, so a number that follows a nested object under the same key
    // leaves no trace of that object, and the other way round.
    model.members[key] = value;
  }
  return text + "}";
}

// Checks an object against its model: size, member order, values, and lookups of every corpus key by each form.
void expect_matches(const Json& object, const ModelObject& model) {
  ASSERT_EQ(object.kind, Json::Kind::object);
  // This must be fatal: the loop below advances `expected` once for each member and would run past
  // the end of the model if the object held more.
  ASSERT_EQ(object.size(), model.members.size());
  auto expected = model.members.begin();
  for (const auto& [key, value] : object.members()) {
    // A differing key ends the comparison, because from there on the two walks are out of step and
    // each value would be held against the wrong entry.
    ASSERT_EQ(key, expected->first);
    if (expected->second.object) {
      // A fatal failure inside the nested call returns from that call only; the loop here goes on,
      // and the test finds the failure through HasFailure.
      expect_matches(value, *expected->second.object);
    } else {
      EXPECT_EQ(value.as_int(-1), expected->second.number) << key;
    }
    ++expected;
  }
  // The walk above covers only keys that are present. Going through the whole corpus also asks for
  // the absent ones, where a search in a sorted array could stop at a neighbour such as "ab" for
  // "abc".
  for (const std::string& key : corpus_keys()) {
    const bool present = model.members.count(key) != 0;
    EXPECT_EQ(object.contains(key), present) << key;
    EXPECT_EQ(object.contains(key.c_str()), present) << key;
    EXPECT_EQ(object.find(key) != nullptr, present) << key;
    EXPECT_EQ(object.members().count(key), present ? 1u : 0u) << key;
    const Json& by_text = object.get(key);
    // Addresses are compared, not values: both key forms must reach the same stored member, or the
    // same shared null when the key is absent.
    EXPECT_EQ(&object.get(key.c_str()), &by_text) << key;
    if (!present) {
      EXPECT_EQ(&by_text, &Json::shared_null()) << key;
    } else if (!model.members.at(key).object) {
      EXPECT_EQ(by_text.as_int(-1), model.members.at(key).number) << key;
    }
  }
}

// ---- Value ----

TEST(Json, LookupChainThroughMissingMembersEndsInDefault) {
  // The chain starts at a number, which has no members, so each step already works on the result
  // of a failed lookup. The steps return references, and the address check on the last one shows
  // that it is the shared null and not a fresh value.
  const Json number = Json::from_int(4);
  const Json& link1 = number.get("a");
  const Json& link2 = link1.get("b");
  const Json& link3 = link2.at(3);
  EXPECT_EQ(link3.as_int(7), 7);
  EXPECT_EQ(&link3, &Json::shared_null());
  for (const Json* link : {&number, &link1, &link2, &link3}) EXPECT_EQ(link->size(), 0u);
  // The accessors that return references need an object that outlives the call even when the kind
  // does not fit, hence the shared empty text and the shared empty member list.
  EXPECT_EQ(&number.as_string(), &Json::shared_empty_text());
  EXPECT_EQ(&number.members(), &Json::shared_empty_members());
}

// Index 1 is the first one past a one-element array. The object does have a member, so its null
// result shows that `at` does not count members by position.
TEST(Json, AtPastTheEndOrOnObjectIsSharedNull) {
  Json array = Json::make_array();
  array.push_back(Json::from_int(1));
  EXPECT_EQ(&array.at(1), &Json::shared_null());
  Json object = Json::make_object();
  object.set("x", Json::from_int(1));
  EXPECT_EQ(&object.at(0), &Json::shared_null());
  EXPECT_EQ(array.at(0).as_int(0), 1);
}

// Numbers go by their integer part: 0.5 becomes 0 and is false even with a default of true, while
// 1.5 becomes 1 and is true. Strings and null give the default back, so the text "true" reads as
// false when the default is false.
TEST(Json, AsBoolRules) {
  EXPECT_FALSE(Json::from_int(0).as_bool(true));
  EXPECT_FALSE(Json::from_double(0.5).as_bool(true));
  EXPECT_TRUE(Json::from_double(1.5).as_bool(false));
  EXPECT_TRUE(Json::from_int(2).as_bool(false));
  EXPECT_TRUE(Json::from_string("true").as_bool(true));
  EXPECT_FALSE(Json::from_string("true").as_bool(false));
  EXPECT_TRUE(Json().as_bool(true));
  EXPECT_FALSE(Json::from_bool(false).as_bool(true));
}

TEST(Json, AsIntReadsNumbersAndWholeIntegerStrings) {
  struct Case {
    Json value;
    std::int64_t expected;
  };
  // Text follows the C prefixes: "0x10" is 16 and "010" is octal 8. Leading blanks and a sign are
  // accepted, but the whole text must be used up: "08" stops at the 8, "0x" at the x and "12 " at
  // the blank, so all three give the default. Integer text beyond 64 bits is clamped to the
  // nearest limit, unlike a double out of range.
  const Case cases[] = {
      {Json::from_string("0x10"), 16},
      {Json::from_string("010"), 8},
      {Json::from_string(" 12"), 12},
      {Json::from_string("-0x10"), -16},
      {Json::from_string("+7"), 7},
      {Json::from_string("12 "), -1},
      {Json::from_string(""), -1},
      {Json::from_string("abc"), -1},
      {Json::from_string("08"), -1},
      {Json::from_string("0x"), -1},
      {Json::from_string("-"), -1},
      {Json::from_string("99999999999999999999"), std::numeric_limits<std::int64_t>::max()},
      {Json::from_string("-99999999999999999999"), std::numeric_limits<std::int64_t>::min()},
      {Json::from_string("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
      {Json::from_double(2.9), 2},
      {Json::from_double(-2.9), -2},
      {Json::from_int(2), 2},
      // Beyond the 64-bit range a double has no integer: the default, never an undefined conversion.
      {Json::from_double(1e19), -1},
      {Json::from_double(-1e300), -1},
      {Json::from_double(std::numeric_limits<double>::infinity()), -1},
      {Json::from_double(std::nan("")), -1},
      {Json::from_bool(true), -1},
      {Json(), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.as_int(-1), c.expected) << c.value.dump(0);
  }
}

// A double counts as an integer when it is whole and its size is below a bound that lies between
// 8.5e18 and 9e18. The bound is under the 64-bit maximum of about 9.22e18, so 9e18 stays a double
// although it would fit.
TEST(Json, FromDoubleExactIntegerRule) {
  EXPECT_TRUE(Json::from_double(8.5e18).is_integer);
  EXPECT_EQ(Json::from_double(8.5e18).int_value, 8500000000000000000);
  EXPECT_FALSE(Json::from_double(9e18).is_integer);
  EXPECT_FALSE(Json::from_double(1e19).is_integer);
  EXPECT_FALSE(Json::from_double(0.5).is_integer);
  EXPECT_FALSE(Json::from_double(std::nan("")).is_integer);
  EXPECT_FALSE(Json::from_double(-std::numeric_limits<double>::infinity()).is_integer);
  // Negative zero becomes the integer 0 and loses its sign, which is why the writer prints it as
  // "0".
  const Json negative_zero = Json::from_double(-0.0);
  EXPECT_TRUE(negative_zero.is_integer);
  EXPECT_EQ(negative_zero.int_value, 0);
}

TEST(Json, SetAndPushBackChangeTheKind) {
  Json array = Json::make_array();
  array.push_back(Json::from_int(1));
  // Setting a member on an array drops its elements: the size is 1 for the new member alone, not
  // 2. Appending to an object below drops its members in the same way.
  array.set("k", Json::from_int(2));
  EXPECT_EQ(array.kind, Json::Kind::object);
  EXPECT_EQ(array.size(), 1u);
  EXPECT_EQ(array.get("k").as_int(0), 2);

  Json object = Json::make_object();
  object.set("k", Json::from_int(2));
  object.push_back(Json::from_int(3));
  EXPECT_EQ(object.kind, Json::Kind::array);
  EXPECT_EQ(object.size(), 1u);

  // Storing a null is enough to change the kind, so an object whose only member is null still
  // differs from a null value.
  Json null_then_object;
  null_then_object.set("a", Json());
  EXPECT_EQ(null_then_object.kind, Json::Kind::object);
  Json null_then_array;
  null_then_array.push_back(Json());
  EXPECT_EQ(null_then_array.kind, Json::Kind::array);

  Json string = Json::from_string("text");
  // The text has to go when the kind changes, or the new object would keep a leftover string.
  string.set("a", Json::from_int(1));
  EXPECT_TRUE(string.string_value.empty());
}

TEST(Json, SetReplacesAnExistingMember) {
  Json object = Json::make_object();
  object.set("a", Json::from_int(1));
  object.set("a", Json::from_int(2));
  EXPECT_EQ(object.size(), 1u);
  EXPECT_EQ(object.get("a").as_int(0), 2);
}

// "10" comes before "9" because '1' is the smaller byte, and "B" (0x42) before "a" (0x61). The key
// starting with 0xC3 comes last only if bytes are compared as unsigned; as signed characters it
// would sort before the digits.
TEST(Json, MembersVisitKeysInByteOrder) {
  Json object = Json::make_object();
  for (const char* key : {"9", "10", "a", "B", "", "\xC3\xA9"}) object.set(key, Json());
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "10", "9", "B", "a", "\xC3\xA9"}));
}

TEST(Json, SetEraseAndIndexMatchAnOrderedMapOnRandomSteps) {
  // The fixed seed makes each run take the same steps, so a failure can be repeated.
  std::mt19937 rng(0x5E7E7A5E);
  const auto& keys = corpus_keys();
  for (int round = 0; round < 200; ++round) {
    // The steps below use member_map directly, so the value must be an object with its container
    // in place from the start.
    Json object = Json::make_object();
    std::map<std::string, std::int64_t> model;
    for (int step = 0; step < 60; ++step) {
      const std::string& key = keys[rng() % keys.size()];
      const auto value = static_cast<std::int64_t>(rng() % 1000);
      // Two of the four outcomes set a member, one erases and one indexes, so objects tend to grow
      // while keys are still removed and added again in between.
      switch (rng() % 4) {
        case 0:
        case 1:
          object.set(key, Json::from_int(value));
          model[key] = value;
          break;
        case 2:
          // Both calls return the number of members removed, so erasing an absent key must report
          // 0 and leave the object as it was.
          EXPECT_EQ(object.member_map->erase(key), model.erase(key));
          break;
        default:
          // Indexing adds a missing member as null, which reads as -1 here.
          if (model.count(key) == 0) model[key] = -1;
          // For a key that is present, indexing must return the stored value unchanged. Set values
          // lie between 0 and 999, so -1 can only stand for a member added as null.
          EXPECT_EQ((*object.member_map)[key].as_int(-1), model[key]);
          break;
      }
    }
    // Fatal for the same reason as in expect_matches: the walk below relies on equal sizes to keep
    // `expected` within the model.
    ASSERT_EQ(object.size(), model.size());
    auto expected = model.begin();
    for (const auto& [key, value] : object.members()) {
      EXPECT_EQ(key, expected->first);
      EXPECT_EQ(value.as_int(-1), expected->second);
      ++expected;
    }
  }
}

// A copy refers to the same array as its source, so an element appended through one shows in the
// other. Code that needs an independent value cannot get it by plain copying.
TEST(Json, CopiesShareContainers) {
  Json source = Json::make_array();
  Json copy = source;
  copy.push_back(Json::from_int(1));
  EXPECT_EQ(source.size(), 1u);

  Json copy2 = source;
  // Changing the kind detaches only the value it is called on. The shared array must not be
  // emptied in place, since `source` still refers to it.
  copy2.set("x", Json::from_int(1));
  EXPECT_EQ(source.kind, Json::Kind::array);
  EXPECT_EQ(source.size(), 1u);
}

// The moved-from state is part of the contract here: the text is empty and the container pointer
// null, so the source no longer shares the array with the target.
TEST(Json, MoveLeavesSourceEmpty) {
  Json source = Json::from_string("text");
  Json target = std::move(source);
  EXPECT_EQ(target.as_string(), "text");
  EXPECT_TRUE(source.string_value.empty());  // NOLINT(bugprone-use-after-move)
  Json array = Json::make_array();
  Json moved(std::move(array));
  EXPECT_EQ(array.elements, nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_NE(moved.elements, nullptr);
}

TEST(Json, MoveAssignFromOwnElement) {
  Json outer = parse_ok("[[1,2],3]");
  // The source of this move lives inside the array that `outer` owns. If the assignment released
  // that array before taking the element over, it would read a destroyed value. The result must be
  // the inner [1,2], whose element 1 is 2.
  outer = std::move((*outer.elements)[0]);
  EXPECT_EQ(outer.kind, Json::Kind::array);
  EXPECT_EQ(outer.size(), 2u);
  EXPECT_EQ(outer.at(1).as_int(0), 2);
}

// ---- Reader ----

TEST(JsonReader, MalformedInputsGiveMessageAndLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The outermost value is at depth 0 and the deepest one allowed at depth 64. So 65 nested arrays
  // are accepted when the innermost is empty, but a number inside it would be at depth 65 and is
  // refused.
  const std::string deep65 = std::string(65, '[') + std::string(65, ']');
  const Case cases[] = {
      {"", "line 1: value expected"},
      {"  \t\r ", "line 1: value expected"},
      {" \n \n ", "line 3: value expected"},
      {"[1,2] x", "line 1: trailing text"},
      {"\xEF\xBB\xBF{}", "line 1: unexpected '\xEF'"},
      {std::string(66, '[') + std::string(66, ']'), "line 1: nested too deep"},
      {std::string(65, '[') + "1" + std::string(65, ']'), "line 1: nested too deep"},
      {"{\"a\":1,}", "line 1: key expected"},
      {"[1,]", "line 1: unexpected ']'"},
      {"{\"a\" 1}", "line 1: ':' expected"},
      {"[1 2]", "line 1: ',' or ']' expected"},
      {"[", "line 1: value expected"},
      {"{", "line 1: key expected"},
      {"{\"a\":1", "line 1: ',' or '}' expected"},
      {"{\"a\":1 \"b\":2}", "line 1: ',' or '}' expected"},
      {"[1", "line 1: ',' or ']' expected"},
      {"{\n\n  x}", "line 3: key expected"},
      {"truex", "line 1: trailing text"},
      {"[nul]", "line 1: unexpected 'n'"},
      {"+1", "line 1: unexpected '+'"},
      {".5", "line 1: unexpected '.'"},
      {"-", "line 1: bad number"},
      {"--1", "line 1: bad number"},
      {"1-2", "line 1: bad number"},
      {"1e", "line 1: bad number"},
      {"1.2.3", "line 1: bad number"},
      {"0x10", "line 1: trailing text"},
      {"\"abc", "line 1: unterminated string"},
      {"\"abc\\", "line 1: unterminated string"},
      {"\"a\nb\" x", "line 2: trailing text"},
      {"\"\\x\"", "line 1: bad escape"},
      {"\"\\u12", "line 1: short \\u escape"},
      {"\"\\u12G4\"", "line 1: bad \\u escape"},
      {"\"\\ud83d\\u12", "line 1: short \\u escape"},
      {"\"\\ud83d\\uzzzz\"", "line 1: bad \\u escape"},
      {"[1,\r\n2,\r\n]", "line 3: unexpected ']'"},
  };
  for (const Case& c : cases) {
    // The 42 is a marker: a failed parse must not write to its output, not even the part it had
    // read before the error.
    Json out = Json::from_int(42);
    std::string error;
    EXPECT_FALSE(Json::parse(c.text, out, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(out.as_int(0), 42) << "output untouched for " << c.text;
  }
  Json out;
  // The error pointer may be null, both when the parse fails and when it succeeds.
  EXPECT_FALSE(Json::parse("[", out, nullptr));
  EXPECT_TRUE(Json::parse(deep65, out, nullptr));
  EXPECT_TRUE(Json::parse(std::string(64, '[') + "1" + std::string(64, ']'), out, nullptr));
}

TEST(JsonReader, FirstFailureIsKept) {
  // The old text shows that a failure replaces what the caller's string held. The message must
  // then stay that of the place where reading first went wrong.
  std::string error = "old";
  Json out;
  EXPECT_FALSE(Json::parse("[1 2", out, &error));
  EXPECT_EQ(error, "line 1: ',' or ']' expected");
}

TEST(JsonReader, NumbersReadAsTheRulesSay) {
  struct Case {
    std::string text;
    bool is_integer;
    std::int64_t int_value;
    double double_value;
  };
  // Leading zeros are decimal here, unlike in as_int on text. A fraction may lack digits on either
  // side of the point, and "1.0" and "1E+2" count as integers. Integers beyond 64 bits are
  // clamped, and the double follows the clamped value: 12345678901234567890 gives about 9.22e18,
  // not 1.23e19. For a non-integer, int_value is the truncated number, -1 for -1.5.
  const Case cases[] = {
      {"007", true, 7, 7.0},
      {"-01.50", false, -1, -1.5},
      {"1.", true, 1, 1.0},
      {"-.5", false, 0, -0.5},
      {"1E+2", true, 100, 100.0},
      {"1.0", true, 1, 1.0},
      {"-0", true, 0, 0.0},
      {"12345678901234567890", true, std::numeric_limits<std::int64_t>::max(), 9223372036854775807.0},
      {"-12345678901234567890", true, std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0},
      {"1e-400", true, 0, 0.0},
  };
  for (const Case& c : cases) {
    const Json v = parse_ok(c.text);
    EXPECT_EQ(v.kind, Json::Kind::number) << c.text;
    EXPECT_EQ(v.is_integer, c.is_integer) << c.text;
    EXPECT_EQ(v.int_value, c.int_value) << c.text;
    EXPECT_EQ(v.double_value, c.double_value) << c.text;
  }
  // Too large an exponent is no error: the number becomes an infinity with the sign of the text,
  // is no integer, and as_int falls back to its default.
  const Json huge = parse_ok("1e400");
  EXPECT_TRUE(std::isinf(huge.double_value));
  EXPECT_GT(huge.double_value, 0);
  EXPECT_FALSE(huge.is_integer);
  EXPECT_EQ(huge.as_int(-5), -5);
  const Json negative_huge = parse_ok("-1.5e999");
  EXPECT_TRUE(std::isinf(negative_huge.double_value));
  EXPECT_LT(negative_huge.double_value, 0);
}

TEST(JsonReader, StringsAndEscapes) {
  struct Case {
    std::string text;
    std::string value;
  };
  // The pair D83D DE00 combines to U+1F600, four bytes in UTF-8. A surrogate without its partner
  // is kept and written as three bytes of its own, ED A0 BD for D83D. Raw tabs, line breaks and
  // zero bytes are accepted inside strings; the case with a zero byte passes its length, 5,
  // because the literal would otherwise end at the zero.
  const Case cases[] = {
      {"\"\\u00e9\"", "\xC3\xA9"},         {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\ud83dx\"", "\xED\xA0\xBDx"},   {"\"\\udc00\"", "\xED\xB0\x80"},
      {"\"\\u0041\\u07FF\"", "A\xDF\xBF"}, {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"a\tb\nc\"", "a\tb\nc"},          {std::string("\"a\0b\"", 5), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ok(c.text).as_string(), c.value) << c.text;
}

TEST(JsonReader, DuplicateKeyLastWins) {
  const Json v = parse_ok("{\"a\":1,\"a\":2}");
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v.get("a").as_int(0), 2);
}

TEST(JsonReader, ObjectsMatchAnOrderedMapWithLastKeyWinningOnARandomCorpus) {
  std::mt19937 rng(0x4A534F4E);
  for (int round = 0; round < 1500; ++round) {
    ModelObject model;
    std::int64_t counter = 0;
    // Depth 2 allows a top-level object with two further levels of objects inside it.
    const std::string text = random_object(rng, 2, model, counter);
    const Json v = parse_ok(text);
    expect_matches(v, model);
    // Fatal failures in expect_matches return only from that function, so the loop has to ask for
    // them. Stopping at the first bad round prints the one document that caused it.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "document: " << text;
      return;
    }
  }
}

TEST(JsonReader, ObjectsInsideArraysKeepTheirOwnMembers) {
  // Members of objects at several levels are gathered on one stack; each object must get exactly its own.
  const Json v = parse_ok(R"([{"b":1,"a":2},[{"d":3},{"c":4,"c":5}],{"a":{"z":6,"y":7},"a":{"x":8}},{}])");
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v.at(0).dump(0), "{\"a\":2,\"b\":1}\n");
  EXPECT_EQ(v.at(1).dump(0), "[{\"d\":3},{\"c\":5}]\n");
  // The first "a" is dropped as a whole: its members z and y must neither merge into the second
  // "a" nor end up in the object around it.
  EXPECT_EQ(v.at(2).dump(0), "{\"a\":{\"x\":8}}\n");
  EXPECT_EQ(v.at(3).dump(0), "{}\n");
}

TEST(JsonReader, LiteralsAndWhitespace) {
  EXPECT_EQ(parse_ok("[1,2]\n  ").size(), 2u);
  EXPECT_TRUE(parse_ok(" true ").as_bool(false));
  EXPECT_EQ(parse_ok("null").kind, Json::Kind::null);
  // The empty key is an ordinary member name, and blanks are allowed around the key, the colon and
  // within the empty array.
  EXPECT_EQ(parse_ok("{ \"\" : [ ] }").get("").kind, Json::Kind::array);
}

// ---- Reading with a listed array ----

Json parse_listing_ok(const std::string& text, JsonListedArray& listed) {
  // `listed` receives views into `text`, so a caller that reads the elements must keep the text
  // alive. With a temporary text only their number may be used after the call.
  Json v;
  std::string error;
  EXPECT_TRUE(Json::parse_listing(text, "list", v, listed, &error)) << text << ": " << error;
  return v;
}

TEST(JsonListing, TheLastArrayOfTheTopLevelMemberIsListedNotBuilt) {
  // The listed texts point into the document's text: it is kept here for as long as they are used.
  const std::string text = "{\"b\": true, \"list\": [ {\"x\": 1} , [2, 3],\"s\", -4.5e1 ,null], \"a\": 1}";
  JsonListedArray listed;
  const Json v = parse_listing_ok(text, listed);
  // The listed member stays in the document as an empty array, so its presence and kind can still
  // be seen there although its elements are held in `listed` alone.
  EXPECT_EQ(v.dump(0), "{\"a\":1,\"b\":true,\"list\":[]}\n");
  ASSERT_TRUE(listed.listed);
  // Each view covers exactly one element as written: inner blanks and the spelling -4.5e1 are
  // kept, while the blanks and commas between elements are left out.
  EXPECT_EQ(listed.elements, (std::vector<std::string_view>{"{\"x\": 1}", "[2, 3]", "\"s\"", "-4.5e1", "null"}));
  const char* built[] = {"{\"x\":1}\n", "[2,3]\n", "\"s\"\n", "-45\n", "null\n", "null\n"};
  // The same value is reused for all builds, so each must replace the previous result entirely.
  // The index past the end must also write a null and not leave the old element standing.
  Json element = Json::from_int(9);
  for (std::size_t i = 0; i < 6; ++i) {
    listed.build(i, element);  // the sixth is past the end
    EXPECT_EQ(element.dump(0), built[i]) << i;
  }

  struct Case {
    std::string text;
    bool listed;
    std::size_t elements;
    std::string document;
  };
  const Case cases[] = {
      {"{\"list\": []}", true, 0, "{\"list\":[]}\n"},
      {"{\"list\": [1], \"list\": 5}", false, 0, "{\"list\":5}\n"},  // the last occurrence wins
      {"{\"list\": 5, \"list\": [7, 8]}", true, 2, "{\"list\":[]}\n"},
      {"{\"list\": [1], \"list\": [2, 3, 4]}", true, 3, "{\"list\":[]}\n"},
      {"{\"other\": [1]}", false, 0, "{\"other\":[1]}\n"},
      {"{\"a\": {\"list\": [1]}}", false, 0, "{\"a\":{\"list\":[1]}}\n"},  // only the top level's member
      {"[{\"list\": [1]}]", false, 0, "[{\"list\":[1]}]\n"},               // the top level is no object
  };
  for (const Case& c : cases) {
    JsonListedArray list;
    // The list starts with the opposite flag and nine stale entries, so a case passes only if a
    // successful parse sets both anew, even when no array is listed.
    list.listed = !c.listed;
    list.elements.resize(9);
    EXPECT_EQ(parse_listing_ok(c.text, list).dump(0), c.document) << c.text;
    EXPECT_EQ(list.listed, c.listed) << c.text;
    EXPECT_EQ(list.size(), c.elements) << c.text;
  }
}

TEST(JsonListing, ListedElementsAreCheckedAsAWholeReadChecksThem) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{\"list\": [1, 2,]}", "line 1: unexpected ']'"},
      {"{\"list\": [{\"a\" 1}]}", "line 1: ':' expected"},
      {"{\"list\": [1 2]}", "line 1: ',' or ']' expected"},
      {"{\"list\": [\n\"abc\\x\"]}", "line 2: bad escape"},
      {"{\"list\": [\"\\u12G4\"]}", "line 1: bad \\u escape"},
      {"{\"list\": [1.2.3]}", "line 1: bad number"},
      {"{\"list\": [nul]}", "line 1: unexpected 'n'"},
      {"{\"list\": [", "line 1: value expected"},
      {"{\"list\": [1]", "line 1: ',' or '}' expected"},
      {"{\"list\": [1]} x", "line 1: trailing text"},
      {"{\"list\": [1], \"list\": [2,\n]}", "line 2: unexpected ']'"},
      // The list is at depth 1 and its elements at depth 2: 63 arrays inside an element reach depth 64.
      {"{\"list\": [" + std::string(64, '[') + std::string(64, ']') + "]}", "line 1: nested too deep"},
      {"{\"list\": [" + std::string(63, '[') + "1" + std::string(63, ']') + "]}", "line 1: nested too deep"},
  };
  for (const Case& c : cases) {
    Json out = Json::from_int(42);
    JsonListedArray listed;
    // The entry is a marker like the 42: a failed parse must leave the list alone too, including
    // in the case where a first "list" array was read without error before the second one failed.
    listed.elements = {"kept"};
    std::string error;
    EXPECT_FALSE(Json::parse_listing(c.text, "list", out, listed, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    std::string whole_error;
    // The same text goes through the plain reader, which must stop with the same message and line.
    // Otherwise an error would depend on which of the two ways a document is read.
    EXPECT_FALSE(Json::parse(c.text, out, &whole_error)) << c.text;
    EXPECT_EQ(whole_error, c.error) << "the whole read of " << c.text;
    EXPECT_EQ(out.as_int(0), 42) << "output untouched for " << c.text;
    EXPECT_EQ(listed.elements, std::vector<std::string_view>{"kept"}) << c.text;
  }
  JsonListedArray listed;
  // 63 empty nested arrays reach exactly depth 64 and are accepted, and they count as one element.
  // The text is a temporary, so only the size is read afterwards.
  parse_listing_ok("{\"list\": [" + std::string(63, '[') + std::string(63, ']') + "]}", listed);
  EXPECT_EQ(listed.size(), 1u);
}

// ---- Writer ----

Json example_object() {
  // The members are set in the order b, a, c, so the dumps below also show that output follows key
  // order and not insertion order.
  Json object = Json::make_object();
  Json b = Json::make_array();
  b.push_back(Json::from_int(1));
  b.push_back(Json::from_double(0.5));
  b.push_back(Json());
  object.set("b", std::move(b));
  object.set("a", Json::from_string("x\ty"));
  object.set("c", Json::make_object());
  return object;
}

TEST(JsonWriter, ExampleIsByteExact) {
  const Json object = example_object();
  // The indent is the number of spaces per level and also brings the line breaks and the space
  // after the colon. Empty containers stay on one line as {}, and the text ends with a line break
  // in both forms.
  EXPECT_EQ(object.dump(1), "{\n \"a\": \"x\\ty\",\n \"b\": [\n  1,\n  0.5,\n  null\n ],\n \"c\": {}\n}\n");
  EXPECT_EQ(object.dump(0), "{\"a\":\"x\\ty\",\"b\":[1,0.5,null],\"c\":{}}\n");
  // A negative indent means the compact form, the same as 0.
  EXPECT_EQ(object.dump(-1), object.dump(0));
  EXPECT_EQ(object.dump(2), "{\n  \"a\": \"x\\ty\",\n  \"b\": [\n    1,\n    0.5,\n    null\n  ],\n  \"c\": {}\n}\n");
}

TEST(JsonWriter, ScalarsAndEmptyContainers) {
  struct Case {
    Json value;
    int indent;
    std::string text;
  };
  Json one_empty_object = Json::make_array();
  one_empty_object.push_back(Json::make_object());
  Json ordered = Json::make_object();
  for (const char* key : {"z", "a", "m"}) ordered.set(key, Json::from_int(0));
  const Case cases[] = {
      {Json::shared_null(), 1, "null\n"},
      {Json::from_string(""), 1, "\"\"\n"},
      {Json::make_array(), 1, "[]\n"},
      {Json::make_object(), 0, "{}\n"},
      {one_empty_object, 1, "[\n {}\n]\n"},
      {ordered, 0, "{\"a\":0,\"m\":0,\"z\":0}\n"},
      {Json::from_bool(true), 0, "true\n"},
      {Json::from_double(2.0), 0, "2\n"},
      {Json::from_double(0.1), 0, "0.10000000000000001\n"},
      {Json::from_double(1e-7), 0, "9.9999999999999995e-08\n"},
      {Json::from_double(9e18), 0, "9e+18\n"},
      {Json::from_double(1e19), 0, "1e+19\n"},
      {Json::from_double(-0.0), 0, "0\n"},
      {Json::from_int(std::numeric_limits<std::int64_t>::min()), 0, "-9223372036854775808\n"},
      {Json::from_string("\x01\x08\x0c\x1b\r\n\"\\/<\x7f\xC3\xA9"), 0,
       "\"\\u0001\\u0008\\u000c\\u001b\\r\\n\\\"\\\\/<\x7f\xC3\xA9\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.dump(c.indent), c.text);
  EXPECT_EQ(Json::from_double(std::numeric_limits<double>::infinity()).dump(0), "inf\n");
}

TEST(JsonWriter, DumpedTextReadsBackToTheSameText) {
  const std::string texts[] = {
      "{\"a\":[1,-2,3.25,1e300,-1e-300,\"\\u0001\\u00ff\"],\"b\":{\"c\":null,\"d\":[true,false,[]]},\"\":{}}",
      "[0.1,0.2,0.30000000000000004,123456789012345678,-9223372036854775808,8.5e18,9.5e18]",
      "\"\\ud83d\\ude00 \\u00e9 \\t\"",
  };
  for (const std::string& text : texts) {
    const Json first = parse_ok(text);
    for (int indent : {0, 1, 3}) {
      const std::string dumped = first.dump(indent);
      const Json second = parse_ok(dumped);
      // The second dump is compared with the first and not with the source text, because the
      // writer normalises: keys are sorted, and 8.5e18 is written out as an integer. After one
      // pass the text must no longer change, whatever the indent.
      EXPECT_EQ(second.dump(indent), dumped);
    }
  }
}

}  // namespace
}  // namespace kv::game::ap
