#include "json_document.h"

#include <cstdio>
#include <fstream>
#include <sstream>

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

// The library's own document builder, except that a fault is recorded with
// the byte where it was found instead of thrown. This is the one way to learn
// where a number too large for a double sits: the library's out-of-range
// exception carries no position.
class PositionedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  explicit PositionedBuilder(json &doc) : json_sax_dom_parser(doc, false) {}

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
    fault = printable(fault);
    return false;
  }

  bool failed = false;
  size_t byte = 0;
  std::string fault;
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
                     std::string *error) {
  json parsed;
  PositionedBuilder builder(parsed);
  json::sax_parse(text, &builder);
  if (builder.failed) {
    DocumentErrors errors(source);
    errors.fail(text_position(text, builder.byte), "invalid JSON: " + builder.fault);
    *error = errors.error();
    return false;
  }
  *doc = std::move(parsed);
  return true;
}

}  // namespace tracksift
