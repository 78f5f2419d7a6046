// The JSON text writer: a fixed layout, members in key order, integers exact, other numbers with 17 digits.
#include <charconv>
#include <string>

#include "game/ap/json.h"

namespace kv::game::ap {

namespace {

// With indent 2 and depth 3 this appends a line break and six spaces. The casts would turn a
// negative indent into a huge count, so write_value calls it only when indent is above zero.
void newline_indent(std::string& out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

void write_escaped(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 could be negative, pass
    // the test for control bytes and index outside kHex.
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (b < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void write_integer(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars has room. It writes
  // no terminating zero, hence the append up to result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// "%.17g" spelled without the C locale: to_chars with a precision formats as printf does.
void write_double(std::string& out, double value) {
  // Seventeen significant digits let a finite double read back exactly: 0.1 is written as
  // 0.10000000000000001.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
  out.append(buffer, result.ptr);
}

}  // namespace

void Json::write_value(std::string& out, int indent, int depth) const {
  switch (kind) {
    case Kind::null:
      out.append("null");
      return;
    case Kind::boolean:
      out.append(bool_value ? "true" : "false");
      return;
    case Kind::number:
      if (is_integer) {
        write_integer(out, int_value);
      } else {
        write_double(out, double_value);
      }
      return;
    case Kind::string:
      write_escaped(out, string_value);
      return;
    case Kind::array: {
      out.push_back('[');
      // Closing an empty array here keeps it as [] even in indented output.
      if (size() == 0) {
        out.push_back(']');
        return;
      }
      bool first = true;
      for (const Json& element : *elements) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) newline_indent(out, indent, depth + 1);
        element.write_value(out, indent, depth + 1);
      }
      // The closing bracket lines up with the line that opened the array, one level left of its
      // elements.
      if (indent > 0) newline_indent(out, indent, depth);
      out.push_back(']');
      return;
    }
    case Kind::object: {
      out.push_back('{');
      if (size() == 0) {
        out.push_back('}');
        return;
      }
      bool first = true;
      // Nothing is sorted here: members come out in the order the map yields them.
      for (const auto& [key, value] : *member_map) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) newline_indent(out, indent, depth + 1);
        write_escaped(out, key);
        out.append(indent >= 1 ? ": " : ":");
        value.write_value(out, indent, depth + 1);
      }
      if (indent > 0) newline_indent(out, indent, depth);
      out.push_back('}');
      return;
    }
  }
  // A kind value outside the six kinds (only possible by writing the field directly) writes as null.
  out.append("null");
}

// An indent of zero or less gives compact text on one line; the final line break is added either
// way.
std::string Json::dump(int indent) const {
  std::string out;
  write_value(out, indent, 0);
  out.push_back('\n');
  return out;
}

}  // namespace kv::game::ap
