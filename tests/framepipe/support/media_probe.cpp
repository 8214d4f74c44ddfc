// Reading written files back with the ffprobe tool.
#include <stdlib.h>

#include <sstream>

#include "media_support.h"

namespace media_test {
namespace {

// ffprobe's compact output: one section per line, "name|key=value|...".
struct Section {
  std::string name;
  std::map<std::string, std::string> fields;
};

// Splits ffprobe's compact output into sections. The text before the first '|' is the section
// name, and every later part is split at its first '=' into key and value, so a value may itself
// contain '='. Parts without '=' are dropped, a repeated key keeps its last value, and blank lines
// are skipped. For example, "packet|pts=0|flags=K_" gives the name "packet" with pts "0" and flags
// "K_".
std::vector<Section> compact_sections(const std::string &text) {
  std::vector<Section> sections;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    Section section;
    std::istringstream parts(line);
    std::string part;
    std::getline(parts, section.name, '|');
    while (std::getline(parts, part, '|')) {
      const size_t equals = part.find('=');
      if (equals != std::string::npos) {
        section.fields[part.substr(0, equals)] = part.substr(equals + 1);
      }
    }
    sections.push_back(section);
  }
  return sections;
}

// A missing key gives 0, and so does a value strtoll cannot parse, such as "N/A", so absent and
// unparsable fields read the same.
int64_t number(const std::map<std::string, std::string> &fields, const std::string &key) {
  auto found = fields.find(key);
  return found == fields.end() ? 0 : strtoll(found->second.c_str(), nullptr, 10);
}

// A missing key gives the empty string.
std::string text(const std::map<std::string, std::string> &fields, const std::string &key) {
  auto found = fields.find(key);
  return found == fields.end() ? "" : found->second;
}

}  // namespace

// Sections are dispatched by name, so their order in the output does not matter; frames and
// packets are appended in the order ffprobe prints them. Only a "stream" section sets ok, so a run
// that exits 0 without listing a video stream still returns ok false.
ProbedVideo probe_video(const std::string &path) {
  ProbedVideo video;
  std::string output;
  const std::vector<std::string> argv{
      FFPROBE_EXE,
      "-v",
      "error",
      "-select_streams",
      "v:0",
      "-show_data_hash",
      "MD5",
      "-show_entries",
      "stream=codec_name,width,height,pix_fmt,time_base,duration,extradata_size"
      ":format=format_name:frame=pts,key_frame:packet=pts,dts,flags,size,data_hash",
      "-of",
      "compact",
      path};
  // If ffprobe cannot start or exits non-zero, the default video comes back with ok false.
  if (run_program(argv, &output) != 0) return video;
  for (const Section &section : compact_sections(output)) {
    const auto &fields = section.fields;
    if (section.name == "stream") {
      video.ok = true;
      video.codec_name = text(fields, "codec_name");
      video.width = static_cast<int>(number(fields, "width"));
      video.height = static_cast<int>(number(fields, "height"));
      video.pix_fmt = text(fields, "pix_fmt");
      // time_base arrives as "num/den", for example "1/12800"; when it does not parse, the fields
      // keep their defaults {0, 1}.
      sscanf(text(fields, "time_base").c_str(), "%d/%d", &video.time_base.num,
             &video.time_base.den);
      video.extradata_size = number(fields, "extradata_size");
      video.duration = atof(text(fields, "duration").c_str());
    } else if (section.name == "format") {
      video.format_name = text(fields, "format_name");
    } else if (section.name == "frame") {
      video.frames.push_back({number(fields, "pts"), number(fields, "key_frame") == 1});
    } else if (section.name == "packet") {
      ProbedPacket packet;
      packet.pts = number(fields, "pts");
      packet.dts = number(fields, "dts");
      packet.size = number(fields, "size");
      // In ffprobe's flags string, 'K' marks a key packet: "K_" counts as key and "__" does not.
      packet.key = text(fields, "flags").find('K') != std::string::npos;
      packet.hash = text(fields, "data_hash");
      video.packets.push_back(packet);
    }
  }
  return video;
}

int64_t to_ms(int64_t pts, AVRational time_base) {
  // av_rescale_q rounds to nearest; for example, pts 512 in 1/12800 gives 40 ms.
  return av_rescale_q(pts, time_base, AVRational{1, 1000});
}

// The checks run in a fixed order and return the first fault found.
std::string check_written_video(const ProbedVideo &video) {
  if (!video.ok) return "ffprobe found no video stream";
  if (video.codec_name != "mpeg4") return "codec " + video.codec_name;
  if (video.extradata_size <= 0) return "no extradata (global headers missing)";
  if (video.frames.empty()) return "no frames decoded";
  // A packet that yields no picture, or a picture without a packet, shows up here as a count
  // mismatch.
  if (video.frames.size() != video.packets.size()) {
    return "frames " + std::to_string(video.frames.size()) + " != packets " +
           std::to_string(video.packets.size());
  }
  for (size_t i = 0; i < video.frames.size(); ++i) {
    if (i > 0 && video.frames[i].pts <= video.frames[i - 1].pts) {
      return "pts not increasing at frame " + std::to_string(i);
    }
    // Frame 15 must be a key frame, and frame 16 must not be.
    if (video.frames[i].key_frame != (i % 15 == 0)) {
      return "key frame flag wrong at frame " + std::to_string(i);
    }
  }
  return "";
}

}  // namespace media_test
