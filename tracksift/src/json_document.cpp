#include "json_document.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace tracksift {
namespace {

using nlohmann::json;

// The parser's fault quotes the text it last read, which may hold control
// characters or bytes that are not UTF-8: those are shown escaped (\u000a,
// \x93), so the message stays one line of plain text.
std::string printable(const std::string &text) {
  std::string shown;
  char escape[8];
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      std::snprintf(escape, sizeof escape, c < 0x20 ? "\\u%04x" : "\\x%02x", c);
      shown += escape;
    }
  }
  return shown;
}

// The library's fault ends with the text it last read: "...; last read:
// '<text>'". That text may be part of a URL with its password (a string the
// parser gave up in): it goes through `mask` before it is shown.
std::string masked_fault(const std::string &fault, TextMask mask) {
  const std::string marker = "; last read: '";
  const size_t start = fault.rfind(marker);
  if (mask == nullptr || start == std::string::npos || fault.back() != '\'') return fault;
  const size_t text_at = start + marker.size();
  const std::string text = fault.substr(text_at, fault.size() - 1 - text_at);
  return fault.substr(0, text_at) + mask(text) + "'";
}

// The library's own document builder, except that a fault is recorded with
// the byte where it was found instead of thrown. This is the one way to learn
// where a number too large for a double sits: the library's out-of-range
// exception carries no position. It also refuses a key given twice in one
// object, which the library would quietly overwrite; for that it keeps the
// place of every open object and array ("cameras[1]") and the keys seen in
// every open object.
class PositionedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

  PositionedBuilder(json &doc, TextMask mask) : Base(doc, false), mask_(mask) {}

  bool null() { return value() && Base::null(); }
  bool boolean(bool val) { return value() && Base::boolean(val); }
  bool number_integer(json::number_integer_t val) { return value() && Base::number_integer(val); }
  bool number_unsigned(json::number_unsigned_t val) {
    return value() && Base::number_unsigned(val);
  }
  bool number_float(json::number_float_t val, const json::string_t &text) {
    return value() && Base::number_float(val, text);
  }
  bool string(json::string_t &val) { return value() && Base::string(val); }
  bool binary(json::binary_t &val) { return value() && Base::binary(val); }

  bool start_object(std::size_t len) { return open(true) && Base::start_object(len); }
  bool start_array(std::size_t len) { return open(false) && Base::start_array(len); }
  bool end_object() {
    containers_.pop_back();
    return Base::end_object();
  }
  bool end_array() {
    containers_.pop_back();
    return Base::end_array();
  }

  bool key(json::string_t &val) {
    Container &object = containers_.back();
    if (!object.keys.insert(val).second) {
      failed = true;
      duplicate = true;
      place = object.place;
      fault = "duplicate key " + quoted_text(val);
      return false;
    }
    object.key = val;
    return Base::key(val);
  }

  bool parse_error(std::size_t position, const std::string &token,
                   const nlohmann::detail::exception &e) {
    failed = true;
    // A syntax error is placed at the character that broke the syntax, a
    // number out of range at the number's first character.
    const bool whole_token =
        dynamic_cast<const json::out_of_range *>(&e) != nullptr && token.size() <= position;
    byte = whole_token ? position - token.size() + 1 : position;
    // The library's text is "[json.exception.<kind>.<id>] <fault>", a parse
    // error's fault being "parse error at line L, column C: <detail>".
    std::string what = e.what();
    size_t start = what.find("] ");
    fault = start == std::string::npos ? what : what.substr(start + 2);
    size_t colon = fault.rfind("parse error", 0) == 0 ? fault.find(": ") : std::string::npos;
    if (colon != std::string::npos) fault = fault.substr(colon + 2);
    fault = printable(masked_fault(fault, mask_));
    return false;
  }

  bool failed = false;
  bool duplicate = false;  // a key given twice: `place` says where, not `byte`
  size_t byte = 0;
  std::string place;
  std::string fault;

 private:
  // An open object or array.
  struct Container {
    std::string place;           // "top level", "cameras[1]", "cameras[1].rules"
    bool object = false;         // an object; else an array
    std::set<std::string> keys;  // an object's keys so far
    std::string key;             // an object's latest key
    size_t values = 0;           // an array's values so far
  };

  // The place of the value that starts now, counted in its array.
  std::string next_place() {
    if (containers_.empty()) return "top level";
    Container &parent = containers_.back();
    const std::string prefix = parent.place == "top level" ? "" : parent.place;
    if (parent.object) return (prefix.empty() ? "" : prefix + ".") + parent.key;
    return prefix + "[" + std::to_string(parent.values++) + "]";
  }
  bool value() {
    if (!containers_.empty() && !containers_.back().object) containers_.back().values++;
    return true;
  }
  bool open(bool object) {
    Container container;
    container.place = next_place();
    container.object = object;
    containers_.push_back(std::move(container));
    return true;
  }

  TextMask mask_;
  std::vector<Container> containers_;
};

// "line L, column C" of a byte offset (1-based) in text.
std::string text_position(const std::string &text, size_t byte) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::string quoted_text(const std::string &text) {
  return json(text).dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

bool DocumentErrors::fail(const std::string &place, const std::string &fault) {
  if (error_.empty()) error_ = source_ + ": " + place + ": " + fault;
  return false;
}

bool read_text_file(const std::string &path, std::string *text, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  *text = content.str();
  return true;
}

bool parse_json_text(const std::string &text, const std::string &source, json *doc,
                     std::string *error, TextMask mask) {
  json parsed;
  PositionedBuilder builder(parsed, mask);
  json::sax_parse(text, &builder);
  if (builder.failed) {
    DocumentErrors errors(source);
    if (builder.duplicate)
      errors.fail(builder.place, builder.fault);
    else
      errors.fail(text_position(text, builder.byte), "invalid JSON: " + builder.fault);
    *error = errors.error();
    return false;
  }
  *doc = std::move(parsed);
  return true;
}

}  // namespace tracksift
