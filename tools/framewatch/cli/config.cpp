/*
 * Reads a run's JSON configuration into a RunConfig, checking each part and reporting the first
 * fault by its place in the document. load_run_config parses the text, checks the top-level keys
 * and that a non-empty camera list exists, then reads the "mqtt" and "http" sections. It then
 * reads each camera through one CameraReader and reads the "storage" section last, which gets the
 * camera names. The CameraReader keeps the objects files claimed so far, and a shared name set
 * rejects duplicate cameras. run_mqtt_settings later lays the command line's broker options over
 * the loaded section.
 */
#include "cli/config.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "json_document.h"
#include "output/naming.h"
#include "rules.h"
#include "watch/watch.h"

namespace framewatch {
namespace {

using nlohmann::json;
using tracksift::checked_load;
using tracksift::DocumentErrors;
using tracksift::load_rules;
using tracksift::parse_json_text;
using tracksift::read_text_file;

// Text of the file as a fault quotes it: a source or broker URL pasted in
// the wrong place (a name, a key) is masked as every source is.
std::string shown_quote(const std::string &text) {
  return tracksift::quoted_text(shown_source(text));
}

// Camera names become parts of file names, status text and MQTT topic levels
// (so no '/', '+' or '#').
bool valid_camera_name(const std::string &name) {
  // Rejects empty names, names over 64 characters and a leading '.' or '-'; e.g. "door-2" passes,
  // ".cam" and "front/door" fail.
  if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The folder part with its slash: "/etc/fw/run.json" gives "/etc/fw/", while "run.json" gives "",
// so relative paths then stay relative to the working folder.
std::string folder_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Absolute and empty paths stay as they are, so an unset optional path remains empty; others get
// the folder in front, e.g. "rec" under "/etc/fw/" becomes "/etc/fw/rec".
std::string relative_to(const std::string &folder, const std::string &path) {
  return path.empty() || path[0] == '/' ? path : folder + path;
}

// Reads one camera object per call for load_run_config; one reader serves the whole list, so
// objects files claimed by earlier cameras carry over to later ones. Every fault goes to the
// shared DocumentErrors and the call returns false.
class CameraReader {
 public:
  CameraReader(DocumentErrors *errors, std::string folder)
      : errors_(errors), folder_(std::move(folder)) {}

  // Fills *out only on success; names collects each accepted name across calls. Checks run in
  // order: unknown keys, name and source, the name's form, duplicates, the optional values, path
  // resolution, the objects-file claim, then the rules file.
  bool read(const json &value, const std::string &place, std::set<std::string> *names,
            CameraConfig *out) {
    if (!value.is_object()) return errors_->fail(place, "expected an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
      static const char *const kKeys[] = {"name",          "source",     "size",      "fps",
                                          "rules",         "record",     "snapshots", "objects",
                                          "stall_limit_s", "lag_limit_s"};
      bool known = false;
      // A key outside the list, a misspelling included, is a fault rather than being ignored.
      for (const char *key : kKeys) known = known || it.key() == key;
      if (!known) return errors_->fail(place, "unknown key " + shown_quote(it.key()));
    }
    CameraConfig camera;
    std::string rules_path;
    if (!text(value, place, "name", true, &camera.name) ||
        !text(value, place, "source", true, &camera.source))
      return false;
    if (!valid_camera_name(camera.name))
      return errors_->fail(place + ".name",
                           shown_quote(camera.name) +
                               " is not a camera name: use 1 to 64 letters, digits, '.', '-' or "
                               "'_', not starting with '.' or '-'");
    // insert's second is false when the name is already in the set, which is the duplicate case.
    if (!names->insert(camera.name).second)
      return errors_->fail(place + ".name", "duplicate camera name " + shown_quote(camera.name));
    // An absent key keeps the CameraConfig default; number refuses its low bound, so fps 0 is a
    // fault while 100 is the largest allowed.
    if (!size(value, place, &camera) || !number(value, place, "fps", 0, 100, &camera.fps) ||
        !number(value, place, "stall_limit_s", 0, 3600, &camera.stall_s) ||
        !number(value, place, "lag_limit_s", 0, 3600, &camera.lag_s) ||
        !text(value, place, "rules", false, &rules_path) ||
        !text(value, place, "record", false, &camera.record_dir) ||
        !text(value, place, "snapshots", false, &camera.snapshots_dir) ||
        !text(value, place, "objects", false, &camera.objects_path))
      return false;
    // Resolved before the objects-file claim, so the claim compares paths as the camera will open
    // them.
    camera.record_dir = relative_to(folder_, camera.record_dir);
    camera.snapshots_dir = relative_to(folder_, camera.snapshots_dir);
    camera.objects_path = relative_to(folder_, camera.objects_path);
    if (!claim_objects_file(place, camera)) return false;
    if (!rules_path.empty()) {
      std::string error;
      // Rules are loaded now, so a bad rules file fails the configuration rather than the run; the
      // loader's message is reported at cameras[i].rules.
      if (!load_rules(relative_to(folder_, rules_path), &camera.rules, &error, shown_cut_text))
        return errors_->fail(place + ".rules", error);
    }
    *out = std::move(camera);
    return true;
  }

 private:
  // An objects file holds one camera's lines, which carry no camera name:
  // two cameras writing one file would interleave past telling apart.
  bool claim_objects_file(const std::string &place, const CameraConfig &camera) {
    if (camera.objects_path.empty()) return true;
    // weakly_canonical resolves what exists of the path and normalises the rest, so
    // "out/../door.jsonl" and "door.jsonl" in one folder are one key; if it fails the error is
    // ignored, the result is empty and the unresolved path is used instead.
    std::error_code ignored;
    const std::string file =
        std::filesystem::weakly_canonical(std::filesystem::absolute(camera.objects_path), ignored)
            .string();
    const auto taken =
        objects_files_.emplace(file.empty() ? camera.objects_path : file, camera.name);
    // emplace keeps the first claim, so on a clash taken.first names the camera that claimed the
    // file first.
    if (taken.second) return true;
    return errors_->fail(place + ".objects", "camera " + shown_quote(taken.first->second) +
                                                 " writes its objects to " +
                                                 shown_quote(camera.objects_path) +
                                                 " already: each camera needs a file of its own");
  }

  bool text(const json &object, const std::string &place, const char *key, bool required,
            std::string *out) {
    auto it = object.find(key);
    // A missing optional key leaves *out as it was.
    if (it == object.end())
      return required ? errors_->fail(place, std::string("missing \"") + key + "\"") : true;
    // An empty string is a fault even for optional keys, so "record": "" cannot stand for no
    // recording.
    if (!it->is_string() || it->get<std::string>().empty())
      return errors_->fail(place + "." + key, "expected a non-empty string");
    *out = it->get<std::string>();
    return true;
  }

  // A number above `low` and at most `high`.
  bool number(const json &object, const std::string &place, const char *key, double low,
              double high, double *out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    // !(v > low) also refuses NaN; with low 0 and high 3600, 0 and 3601 fail while 0.5 and 3600
    // pass.
    if (!it->is_number() || !std::isfinite(it->get<double>()) || !(it->get<double>() > low) ||
        it->get<double>() > high) {
      char fault[96];
      std::snprintf(fault, sizeof fault, "expected a number above %g and at most %g", low, high);
      return errors_->fail(place + "." + key, fault);
    }
    *out = it->get<double>();
    return true;
  }

  bool size(const json &object, const std::string &place, CameraConfig *camera) {
    auto it = object.find("size");
    if (it == object.end()) return true;
    const std::string fault = "expected \"WIDTHxHEIGHT\", each from 16 to 4096";
    if (!it->is_string()) return errors_->fail(place + ".size", fault);
    const std::string text = it->get<std::string>();
    int width = 0, height = 0, used = 0;
    // %n stores how many characters were consumed, so trailing text as in "640x480p" leaves used
    // short of the size and fails; %5d takes at most five digits per side before the range check.
    if (std::sscanf(text.c_str(), "%5dx%5d%n", &width, &height, &used) != 2 ||
        used != static_cast<int>(text.size()) || width < 16 || width > 4096 || height < 16 ||
        height > 4096 || text[0] == '+' || text[0] == ' ')
      return errors_->fail(place + ".size", fault + ", got " + shown_quote(text));
    camera->width = width;
    camera->height = height;
    return true;
  }

  DocumentErrors *errors_;
  std::map<std::string, std::string> objects_files_;  // objects file (resolved) -> camera
  std::string folder_;
};

// The "mqtt" section: where every camera of the run publishes.
bool read_mqtt_section(const json &value, const std::string &folder, DocumentErrors *errors,
                       MqttSettings *out) {
  const std::string place = "mqtt";
  if (!value.is_object()) return errors->fail(place, "expected an object");
  MqttSettings settings;
  // Keys are checked in document order, so the first bad one met is the one reported.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string &key = it.key();
    const std::string at = place + "." + key;
    if (key == "url" || key == "ca_file") {
      if (!it->is_string() || it->get<std::string>().empty())
        return errors->fail(at, "expected a non-empty string");
      (key == "url" ? settings.url : settings.ca_file) = it->get<std::string>();
    } else if (key == "queue") {
      // Must be a JSON integer: 10000 passes, 10000.0 and "10000" do not.
      if (!it->is_number_integer() || it->get<int64_t>() < 1 || it->get<int64_t>() > 1000000)
        return errors->fail(at, "expected a number of events from 1 to 1000000");
      settings.queue_limit = it->get<int64_t>();
    } else if (key == "snapshots") {
      if (!it->is_boolean()) return errors->fail(at, "expected true or false");
      settings.snapshots = it->get<bool>();
    } else {
      return errors->fail(place, "unknown key " + shown_quote(key));
    }
  }
  // Checked after the loop, so a section holding only other valid keys fails here.
  if (settings.url.empty()) return errors->fail(place, "missing \"url\"");
  MqttAddress address;
  std::string error;
  if (!parse_mqtt_url(settings.url, &address, &error)) {
    // The parser's message names the command-line option; here the place does.
    const std::string option = "--mqtt: ";
    // A message beginning "--mqtt: " loses that prefix, and the rest is reported at mqtt.url.
    if (error.rfind(option, 0) == 0) error = error.substr(option.size());
    return errors->fail(place + ".url", error);
  }
  // Whether the URL uses TLS is known only once it is parsed, so this check comes after parsing.
  if (!settings.ca_file.empty() && !address.tls)
    return errors->fail(place + ".ca_file", "needs an mqtts:// URL");
  // Resolved last; an empty ca_file stays empty.
  settings.ca_file = relative_to(folder, settings.ca_file);
  *out = std::move(settings);
  return true;
}

}  // namespace

// The file is read before checked_load; parsing, checking and the move into *config all happen
// inside its callback, and *config is assigned only as the callback's last step, so a fault leaves
// it untouched.
bool load_run_config(const std::string &path, RunConfig *config, std::string *error) {
  std::string text;
  if (!read_text_file(path, &text, error)) return false;
  return checked_load(path, error, [&] {
    json doc;
    // The parser's quote of the text may hold a source's password, and may
    // end before the '@' that would show where it ends.
    if (!parse_json_text(text, path, &doc, error, shown_cut_text)) return false;
    // Shared with read_mqtt_section and CameraReader, which record into it directly; their
    // failures therefore copy errors.error() into *error here, while fail does that for faults
    // found in this function and those handed back as place and fault by the http and storage
    // readers.
    DocumentErrors errors(path);
    auto fail = [&](const std::string &place, const std::string &fault) {
      errors.fail(place, fault);
      *error = errors.error();
      return false;
    };
    if (!doc.is_object()) return fail("top level", "expected an object");
    // Four top-level keys are allowed; "mqtt", "http" and "storage" are optional.
    for (auto it = doc.begin(); it != doc.end(); ++it)
      if (it.key() != "cameras" && it.key() != "mqtt" && it.key() != "http" &&
          it.key() != "storage")
        return fail("top level", "unknown key " + shown_quote(it.key()));
    // Checked before any section is read, so a file without cameras reports that first.
    auto cameras = doc.find("cameras");
    if (cameras == doc.end() || !cameras->is_array() || cameras->empty())
      return fail("cameras", "expected a list of at least one camera");
    RunConfig parsed;
    auto mqtt = doc.find("mqtt");
    if (mqtt != doc.end() && !read_mqtt_section(*mqtt, folder_of(path), &errors, &parsed.mqtt)) {
      *error = errors.error();
      return false;
    }
    auto http = doc.find("http");
    if (http != doc.end()) {
      std::string place, fault;
      // has_http becomes true only when the section is present and read without fault.
      if (!web::read_http_section(*http, folder_of(path), &parsed.http, &place, &fault))
        return fail(place, fault);
      parsed.has_http = true;
    }
    std::set<std::string> names;
    CameraReader reader(&errors, folder_of(path));
    for (size_t i = 0; i < cameras->size(); ++i) {
      CameraConfig camera;
      if (!reader.read((*cameras)[i], "cameras[" + std::to_string(i) + "]", &names, &camera)) {
        *error = errors.error();
        return false;
      }
      parsed.cameras.push_back(std::move(camera));
    }
    auto storage = doc.find("storage");
    if (storage != doc.end()) {
      std::string place, fault;
      // Storage comes after the cameras because it needs their names; the set hands them over
      // sorted.
      if (!read_storage_config(*storage, folder_of(path),
                               std::vector<std::string>(names.begin(), names.end()),
                               &parsed.storage, &place, &fault))
        return fail(place, fault);
      // Only cameras without their own "record" get one: with storage path P, camera "door"
      // records under "P/door".
      for (CameraConfig &camera : parsed.cameras)
        if (camera.record_dir.empty() && !parsed.storage.path.empty())
          camera.record_dir = parsed.storage.path + "/" + camera.name;
    }
    *config = std::move(parsed);
    return true;
  });
}

// Starts from the loaded section and lets each option given on the command line replace its part;
// *out is written only after both conflict checks pass.
bool run_mqtt_settings(const RunConfig &config, const RunOptions &options, MqttSettings *out,
                       std::string *error) {
  MqttSettings settings = config.mqtt;
  const MqttSettings &given = options.mqtt;
  if (!given.url.empty()) settings.url = given.url;
  if (!given.ca_file.empty()) settings.ca_file = given.ca_file;
  // queue_limit is taken from the options only when --mqtt-queue was given, since the stored value
  // alone cannot tell a given value from a default; e.g. section queue 500 with --mqtt-queue 20
  // gives 20.
  if (options.mqtt_queue_set) settings.queue_limit = given.queue_limit;
  // Either side can switch snapshots on; neither can switch it off.
  settings.snapshots = settings.snapshots || given.snapshots;
  if (settings.url.empty()) {
    // An empty URL here means neither a section nor --mqtt, because a section without "url" fails
    // to load; companions alone then have nothing to apply to.
    if (!given.ca_file.empty() || given.snapshots || options.mqtt_queue_set) {
      *error =
          "--mqtt-ca, --mqtt-queue and --mqtt-snapshots need --mqtt URL or an \"mqtt\" section";
      return false;
    }
  } else if (!settings.ca_file.empty() && settings.url.rfind("mqtts://", 0) != 0) {
    *error = given.ca_file.empty() ? "the \"mqtt\" section's ca_file needs an mqtts:// URL"
                                   : "--mqtt-ca needs an mqtts:// URL";
    return false;
  }
  *out = std::move(settings);
  return true;
}

}  // namespace framewatch
