// Reading JSON documents (rules here, and a host's own files) with
// every fault reported as "<file>: <place>: <fault>", and quoting of the
// names and keys those files bring into messages.
#ifndef TRACKSIFT_JSON_DOCUMENT_H
#define TRACKSIFT_JSON_DOCUMENT_H

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

namespace tracksift {

// `text` as a JSON string literal in plain ASCII: quotes, backslashes, control
// characters (newlines, escape sequences) and everything outside ASCII are
// escaped, and bytes that are not UTF-8 are replaced, so a name or key taken
// from a file or a source can neither split a message nor reach a terminal
// as a command.
std::string quoted_text(const std::string &text);

// Collects the first fault met while checking a document, as
// "<source>: <place>: <fault>".
class DocumentErrors {
 public:
  explicit DocumentErrors(std::string source) : source_(std::move(source)) {}

  // Records the fault unless one was recorded before; always returns false.
  bool fail(const std::string &place, const std::string &fault);
  const std::string &error() const { return error_; }

 private:
  std::string source_;
  std::string error_;
};

// Reads the whole file at `path` into *text. On failure returns false and sets
// *error to "<path>: cannot be read".
bool read_text_file(const std::string &path, std::string *text, std::string *error);

// What may be shown of a piece of a document's text in a message (a URL's
// credentials hidden, say); the host's own masking of every other message.
using TextMask = std::string (*)(const std::string &text);

// Parses JSON text. Syntax errors and numbers out of a double's range fail with
// "<source>: line L, column C: invalid JSON: <fault>" in *error, the text the
// parser quotes in <fault> ("last read: '...'") passed through `mask` when
// one is given, then with control characters and bytes that are not UTF-8
// escaped. A key given twice in one object fails with "<source>: <place>:
// duplicate key \"K\"", <place> being the object's ("top level",
// "cameras[1]", "mqtt"): the parser would otherwise keep the last one and
// silently drop the rest. *doc is untouched on failure.
bool parse_json_text(const std::string &text, const std::string &source, nlohmann::json *doc,
                     std::string *error, TextMask mask = nullptr);

// Runs `check` (a callable returning bool) and turns any exception it lets
// out into a failure "<source>: top level: <fault>" in *error, so no file can
// end the program. Returns what `check` returned, or false after an exception.
template <typename Check>
bool checked_load(const std::string &source, std::string *error, Check &&check) {
  try {
    return check();
  } catch (const std::exception &e) {
    *error = source + ": top level: cannot be loaded: " + e.what();
  } catch (...) {
    *error = source + ": top level: cannot be loaded";
  }
  return false;
}

}  // namespace tracksift

#endif
