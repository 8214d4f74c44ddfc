// framewatch run as a program, the way people use it.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "demo/feed.h"
#include "demo/scene.h"
#include "demo/truth.h"
#include "output/picture.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

ProcessResult run_framewatch(std::vector<std::string> args, int timeout_ms = 60000,
                             int interrupt_after_ms = -1, bool stderr_on_terminal = false) {
  args.insert(args.begin(), framewatch_exe());
  return run_process(args, timeout_ms, interrupt_after_ms, stderr_on_terminal);
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

size_t count_of(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A short test-pattern video made by the real ffmpeg program.
std::string make_video(const TempDir &dir, const std::string &name, int seconds) {
  std::string path = dir / name;
  ProcessResult r = run_process({FFMPEG_EXE, "-v", "error", "-f", "lavfi", "-i",
                                 "testsrc=size=160x120:rate=30", "-t", std::to_string(seconds),
                                 "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-g", "15", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return path;
}

// The first `frames` pictures of the demo scene as JPEG files.
std::vector<std::vector<uint8_t>> scene_jpegs(int32_t frames) {
  framewatch::Scene scene;
  std::vector<std::vector<uint8_t>> jpegs;
  std::string error;
  for (int32_t k = 0; k < std::min(frames, scene.frame_count()); ++k) {
    std::vector<uint8_t> rgb = scene.render(k);
    jpegs.push_back(framewatch::encode_jpeg(
        framewatch::Picture(scene.width(), scene.height(), rgb.data()), &error));
  }
  return jpegs;
}

struct UsageCase {
  std::vector<std::string> args;
  const char *message;
};

// Test names: the arguments joined, letters and digits only.
void PrintTo(const UsageCase &c, std::ostream *os) {
  std::string name;
  for (const std::string &a : c.args)
    for (char ch : a + "_")
      if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') name += ch;
  *os << (name.empty() ? "none" : name);
}

const UsageCase kUsageCases[] = {
    {{}, "framewatch: no command given"},
    {{"frob"}, "framewatch: unknown command \"frob\""},
    {{"watch"}, "framewatch: watch needs a SOURCE"},
    {{"watch", "x.mp4", "--size", "big"}, "framewatch: --size: expected WIDTHxHEIGHT"},
    {{"watch", "x.mp4", "--fps", "0"}, "framewatch: --fps: expected a number above 0"},
    {{"watch", "x.mp4", "--large"}, "framewatch: --large needs --publish FILE"},
    {{"watch", "x.mp4", "--loud"}, "framewatch: unknown option --loud"},
    {{"clip", "a.mp4", "b.mp4", "--from", "5"}, "framewatch: --from and --to are required"},
    {{"clip", "a.mp4", "b.mp4", "--from", "5", "--to", "2"},
     "framewatch: --to must not be before --from"},
    {{"join", "out.mp4", "a.mp4", "b.mp4", "--gaps", "0", "--from", "0", "--to", "1"},
     "framewatch: --gaps: 1 gaps for 2 files; give one per file"},
    {{"volume"}, "framewatch: volume needs exactly one PATH"},
    {{"cameras", "now"}, "framewatch: cameras takes no arguments"},
    {{"demo", "--bogus"}, "framewatch: unknown option --bogus"},
    {{"demo", "--serve", "0.0.0.0:8080"},
     "framewatch: --serve: the demo's page is for this machine: 127.0.0.1 or ::1"},
    {{"scan"}, "framewatch: scan needs a FILE"},
    {{"scan", "a.mp4", "b.mp4"}, "framewatch: scan takes one FILE"},
    {{"scan", "a.mp4", "--every", "0"},
     "framewatch: --every: expected a whole number from 1 to 1000000"},
    {{"scan", "a.mp4", "--from", "5", "--to", "2"}, "framewatch: --to must not be before --from"},
    {{"scan", "a.mp4", "--fps", "5"}, "framewatch: unknown option --fps"},
    {{"watch", "x.mp4", "--max-age", "2"}, "framewatch: --segment, --max-age, --event-max-age,"},
    {{"watch", "x.mp4", "--record", "r", "--segment", "5"},
     "framewatch: --segment: expected seconds from 10 to 900"},
    {{"watch", "x.mp4", "--record", "r", "--max-bytes", "5%"},
     "framewatch: --max-bytes: \"5%\": a share of the volume is not allowed here"},
    {{"events"}, "framewatch: events needs a CONFIG file"},
    {{"events", "site.json", "--since", "yesterday"},
     "framewatch: --since: \"yesterday\" is not a time"},
    {{"events", "site.json", "--limit", "0"},
     "framewatch: --limit: expected a whole number above 0"},
    {{"recordings", "site.json", "--kind", "x"}, "framewatch: unknown option --kind"},
    {{"recordings", "site.json", "--since", "2000", "--until", "1000"},
     "framewatch: the end of the range is before its start"},
    {{"clip", "site.json", "out.mp4", "--camera", "door", "--from", "1000"},
     "framewatch: clip by wall time needs --camera, --from and --to"},
    {{"run"}, "framewatch: run needs a CONFIG file"},
    {{"run", "site.json", "--loud"}, "framewatch: unknown option --loud"},
    {{"run", "site.json", "--http", "nowhere"}, "framewatch: --http: expected"},
    {{"scan", "a.mp4", "--rules"}, "framewatch: --rules needs a value"},
    {{"scan", "a.mp4", "--snapshots", "s", "--mqtt-snapshots"},
     "framewatch: --mqtt-ca, --mqtt-queue and --mqtt-snapshots need --mqtt URL"},
    {{"recordings"}, "framewatch: recordings needs a CONFIG file"},
    {{"clip", "a.mp4"}, "framewatch: clip needs INPUT and OUTPUT"},
    {{"join", "out.mp4"}, "framewatch: join needs OUTPUT and at least one FILE"},
    {{"join", "out.mp4", "a.mp4", "--to", "5"}, "framewatch: --from and --to are required"},
    {{"volume", "a", "b"}, "framewatch: volume needs exactly one PATH"},
    {{"passwd", "now"}, "framewatch: passwd takes no arguments"},
    {{"demo", "now"}, "framewatch: unexpected argument \"now\""},
    {{"help", "frob"}, "framewatch: unknown command \"frob\""},
    // A source given where none is taken is quoted masked.
    {{"rtsp://admin:Pw/Secret@cam/x"},
     "framewatch: unknown command \"rtsp://xxxxxxxxxxxxxxx@xxx/x\""},
    {{"demo", "rtsp://u:Pw/Secret@h/x"},
     "framewatch: unexpected argument \"rtsp://xxxxxxxxxxx@x/x\""},
    {{"watch", "x.mp4", "--fps", "rtsp://u:Pw/Secret@h"},
     "framewatch: --fps: expected a number above 0"},
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, ExitsTwoWithMessageAndUsage) {
  ProcessResult r = run_framewatch(GetParam().args);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.rfind(GetParam().message, 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "usage:"));
  EXPECT_FALSE(contains(r.err, "Secret")) << r.err;
  EXPECT_TRUE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, UsageTest, ::testing::ValuesIn(kUsageCases));

// The JSON lines a command printed.
std::vector<nlohmann::json> json_lines(const std::string &out) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  return events;
}

class HelpTest : public ::testing::TestWithParam<const char *> {};

// `help COMMAND` and `COMMAND --help` print the same help, and a fault in a
// command's options shows that command's usage lines, the help's first ones.
TEST_P(HelpTest, SameHelpBothWaysAndItsUsageUnderAFault) {
  const std::string command = GetParam();
  ProcessResult help = run_framewatch({"help", command});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.err.empty()) << help.err;
  EXPECT_EQ(help.out.rfind("usage: framewatch " + command, 0), 0u) << help.out;
  EXPECT_TRUE(contains(help.out, "  -h, --help")) << help.out;
  ProcessResult asked = run_framewatch({command, "somewhere", "--help"});
  EXPECT_EQ(asked.exit_code, 0);
  EXPECT_EQ(asked.out, help.out);

  ProcessResult fault = run_framewatch({command, "--no-such-option"});
  EXPECT_EQ(fault.exit_code, 2);
  EXPECT_EQ(fault.err.rfind(
                "framewatch: unknown option --no-such-option\nusage:\n  framewatch " + command, 0),
            0u)
      << fault.err;
  // The usage's first line is the help's, indented.
  const std::string first = help.out.substr(7, help.out.find('\n') - 7);
  EXPECT_TRUE(contains(fault.err, "  " + first + "\n")) << fault.err;
  EXPECT_TRUE(fault.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, HelpTest,
                         ::testing::Values("watch", "run", "scan", "events", "recordings", "clip",
                                           "join", "cameras", "volume", "demo", "passwd", "help"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

}  // namespace

TEST(Commands, HelpGoesToStandardOutput) {
  ProcessResult r = run_framewatch({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out, "framewatch watch SOURCE"));
}

TEST(Commands, BadRulesFileStartsNothing) {
  TempDir dir;
  std::ofstream(dir / "bad.json")
      << "{\"regions\": [{\"name\": \"door\", \"points\": [[0,0],[1,1]]}]}";
  std::string video = make_video(dir, "in.mp4", 1);
  ProcessResult r =
      run_framewatch({"watch", video, "--rules", dir / "bad.json", "--record", dir / "rec"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "framewatch: " + (dir / "bad.json") +
                ": regions[0] \"door\".points: a region needs at least three points, found 2\n");
  EXPECT_FALSE(fs::exists(dir / "rec"));
  EXPECT_TRUE(r.out.empty());
}

// Faults the JSON library reports by other means than a syntax error, and a
// line that is too short for any processing size, stop framewatch before the
// source is opened (the source here does not exist, which would give 1).
TEST(Commands, RulesFaultsFoundWhileLoadingExitTwo) {
  const std::pair<const char *, const char *> cases[] = {
      {"[1e400]", ": line 1, column 2: invalid JSON: number overflow parsing '1e400'\n"},
      {"{\"lines\": [{\"name\": \"g\\n\", \"from\": [0.5, 0.5], \"to\": [0.501, 0.5]}]}",
       ": lines[0] \"g\\n\": the line is shorter than one pixel at 320x240\n"},
  };
  for (const auto &[text, message] : cases) {
    TempDir dir;
    std::ofstream(dir / "r.json") << text;
    ProcessResult r = run_framewatch(
        {"watch", dir / "none.mp4", "--rules", dir / "r.json", "--record", dir / "rec"});
    EXPECT_EQ(r.exit_code, 2) << text;
    EXPECT_EQ(r.err, "framewatch: " + (dir / "r.json") + message);
    EXPECT_FALSE(fs::exists(dir / "rec"));
  }
}

TEST(Commands, SourceThatCannotBeOpened) {
  ProcessResult r = run_framewatch({"watch", "/nonexistent/x.mp4", "--quiet"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "Couldn't open /nonexistent/x.mp4")) << r.err;
  EXPECT_TRUE(contains(r.err, "framewatch: cannot open /nonexistent/x.mp4")) << r.err;

  // A file that opens but holds no picture (random bytes that FFmpeg takes
  // for a binary text picture by their name, then cannot read) fails as
  // scan fails on it.
  TempDir dir;
  std::mt19937 bytes(1);
  std::string noise(200000, '\0');
  for (char &c : noise) c = static_cast<char>(bytes() & 0xff);
  std::ofstream(dir / "random.bin", std::ios::binary) << noise;
  for (const std::string command : {"watch", "scan"}) {
    ProcessResult bad = run_framewatch({command, dir / "random.bin"});
    EXPECT_EQ(bad.exit_code, 1) << command << ": " << bad.err;
    EXPECT_TRUE(bad.out.empty()) << bad.out;
    if (command == "watch") {
      EXPECT_TRUE(contains(
          bad.err, "framewatch: no picture could be read from " + (dir / "random.bin") + "\n"))
          << bad.err;
    }
  }
}

TEST(Commands, VolumeNamesKind) {
  ProcessResult root = run_framewatch({"volume", "/"});
  EXPECT_EQ(root.exit_code, 0);
  EXPECT_TRUE(contains(root.out, "kind: Local Volume\n")) << root.out;
  ProcessResult missing = run_framewatch({"volume", "/nonexistent/path"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "name: (unknown)\nkind: Unknown Volume\n");
}

TEST(Commands, CamerasListsDeviceSources) {
  ProcessResult r = run_framewatch({"cameras"}, 30000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const std::string &line : lines_starting_with(r.out, 'd'))
    EXPECT_EQ(line.rfind("device:", 0), 0u);
  EXPECT_EQ(lines_starting_with(r.out, 'd').size(),
            static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')));
}

TEST(Commands, ClipAndJoinWriteReadableFiles) {
  TempDir dir;
  std::string a = make_video(dir, "a.mp4", 2), b = make_video(dir, "b.mp4", 2);
  ProcessResult clip =
      run_framewatch({"clip", a, dir / "clip.mp4", "--from", "500", "--to", "1500"});
  EXPECT_EQ(clip.exit_code, 0) << clip.err;
  EXPECT_EQ(clip.out, (dir / "clip.mp4") + "\n");
  int clip_frames = probe_frames(dir / "clip.mp4");
  EXPECT_GE(clip_frames, 28);
  EXPECT_LE(clip_frames, 32);

  ProcessResult join = run_framewatch(
      {"join", dir / "joined.mp4", a, b, "--gaps", "0,100", "--from", "0", "--to", "1000"});
  EXPECT_EQ(join.exit_code, 0) << join.err;
  int joined = probe_frames(dir / "joined.mp4");
  EXPECT_GE(joined, 85);  // all of a, the first second of b
  EXPECT_LE(joined, 92);

  ProcessResult late =
      run_framewatch({"clip", a, dir / "late.mp4", "--from", "9000", "--to", "9500"});
  EXPECT_EQ(late.exit_code, 1);
  EXPECT_FALSE(fs::exists(dir / "late.mp4"));
}

TEST(Commands, WatchOfAFilePlaysItInRealTime) {
  TempDir dir;
  std::string video = make_video(dir, "in.mp4", 2);
  ProcessResult r =
      run_framewatch({"watch", video, "--size", "320x240", "--record", dir / "rec"}, 60000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The normal end of the file is no error.
  EXPECT_TRUE(contains(r.err, "framewatch: the source ended\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "error")) << r.err;
  // About ten frames a second for the file's 2 s, all in one playable segment.
  const size_t summary = r.err.rfind("framewatch: ");
  ASSERT_NE(summary, std::string::npos) << r.err;
  ASSERT_TRUE(contains(r.err.substr(summary), " frames, ")) << r.err;
  const long long frames = std::atoll(r.err.c_str() + summary + std::strlen("framewatch: "));
  EXPECT_GE(frames, 12);
  EXPECT_LE(frames, 22);
  // Beside the segment, the catalogue that lists it.
  std::vector<fs::path> segments;
  for (const auto &entry : fs::directory_iterator(dir / "rec"))
    if (entry.path().extension() == ".mp4") segments.push_back(entry.path());
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(probe_frames(segments[0]), frames);
  EXPECT_TRUE(fs::exists(dir / "rec/framewatch.db"));
}

// Recording gives way: a folder that cannot be written (here a read-only
// volume; the catalogue lives elsewhere) costs the recording, never the
// frames, and is said once as a state of the camera, not as a lost source.
// A full volume is the storage keeper's: see the storage run tests.
TEST(Commands, WatchIntoAReadOnlyFolderDeliversEveryFrameAndSaysRecordingPaused) {
  TempDir dir;
  const std::string video = make_video(dir, "in.mp4", 2);
  const std::string volume = dir / "volume";
  fs::create_directories(volume);
  if (mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1048576") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs on " << volume << " (" << std::strerror(errno)
                 << "); the test needs root or CAP_SYS_ADMIN";
  fs::create_directories(volume + "/rec");
  const bool read_only =
      mount("tmpfs", volume.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1048576") == 0;
  const std::string why = std::strerror(errno);
  ProcessResult r;
  if (read_only)
    r = run_framewatch({"watch", video, "--size", "320x240", "--record", volume + "/rec",
                        "--database", dir / "framewatch.db"},
                       60000, -1, true);
  umount2(volume.c_str(), MNT_DETACH);
  ASSERT_TRUE(read_only) << "cannot make the tmpfs read-only: " << why;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const size_t summary = r.err.rfind("framewatch: ");
  ASSERT_NE(summary, std::string::npos) << r.err;
  const long long frames = std::atoll(r.err.c_str() + summary + std::strlen("framewatch: "));
  EXPECT_GE(frames, 12) << r.err;  // the file's 2 s at about ten frames a second
  int paused = 0;
  for (const nlohmann::json &event : json_lines(r.out)) {
    const std::string kind = event.value("event", "");
    EXPECT_NE(kind, "source_lost") << r.out;
    EXPECT_NE(kind, "storage_full") << r.out;
    if (kind != "recording_paused") continue;
    ++paused;
    EXPECT_NE(event.value("reason", "").find("Read-only file system"), std::string::npos) << r.out;
  }
  EXPECT_EQ(paused, 1) << r.out;
  // The summary counts every event printed.
  EXPECT_TRUE(contains(r.err, " frames, " + std::to_string(json_lines(r.out).size()) + " events"))
      << r.err;
  // The status line says so; the recorder's failure is logged once for its
  // one attempt, not per frame.
  EXPECT_TRUE(contains(r.err, "| recording paused")) << r.err;
  EXPECT_EQ(count_of(r.err, "Read-only file system"), 1u) << r.err;
}

TEST(Commands, WatchLiveFeedUntilInterrupted) {
  framewatch::MjpegFeed feed(scene_jpegs(90), 100, 20);
  std::string error;
  ASSERT_TRUE(feed.start(&error)) << error;
  TempDir dir;
  ProcessResult r = run_framewatch(
      {"watch", feed.url(), "--size", "320x240", "--fps", "20", "--record", dir / "rec",
       "--snapshots", dir / "snap", "--publish", dir / "frames.shm", "--rules",
       FRAMEWATCH_EXAMPLES_DIR "/rules.json", "--objects", dir / "objects.jsonl"},
      60000, 4000);
  feed.stop();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "(stopped by signal)")) << r.err;
  EXPECT_FALSE(contains(r.err, "\r"));  // no status line when standard error is not a terminal
  for (const std::string &line : lines_starting_with(r.out, '{')) {
    nlohmann::json event = nlohmann::json::parse(line);
    EXPECT_TRUE(event.contains("time_ms") && event.contains("track") && event.contains("box"));
    EXPECT_TRUE(fs::exists(event["snapshot"].get<std::string>()));
  }
  // The objects file: one line per delivered frame, stamped like the events.
  std::ifstream objects_file(dir / "objects.jsonl");
  int64_t lines = 0;
  for (std::string line; std::getline(objects_file, line); ++lines) {
    const nlohmann::json objects = nlohmann::json::parse(line);
    EXPECT_EQ(objects["frame"], lines);
    EXPECT_TRUE(objects["time_ms"].is_number_integer()) << line;
    EXPECT_FALSE(objects.contains("media_ms")) << line;
  }
  EXPECT_TRUE(contains(r.err, "framewatch: " + std::to_string(lines) + " frames, ")) << r.err;
  int recorded = 0;
  for (const auto &entry : fs::directory_iterator(dir / "rec"))
    if (entry.path().extension() == ".mp4") recorded += probe_frames(entry.path());
  EXPECT_GT(recorded, 10);
  // The shared frame file was closed before the stream: every byte cleared.
  std::ifstream shared(dir / "frames.shm", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(shared)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(),
            320u * 240 * 3 + 24);  // 320x240 asked: the mmap size is the processing size
  EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
}

TEST(Commands, WatchStopsAfterItsDuration) {
  framewatch::MjpegFeed feed(scene_jpegs(40), 100, 20);
  std::string error;
  ASSERT_TRUE(feed.start(&error)) << error;
  ProcessResult r = run_framewatch(
      {"watch", feed.url(), "--size", "320x240", "--duration", "2", "--quiet"}, 30000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;

  // On a terminal, the same watch keeps a status line there, cleared at the end.
  TempDir dir;
  ProcessResult shown = run_framewatch(
      {"watch", feed.url(), "--size", "320x240", "--duration", "2", "--record", dir / "rec"}, 30000,
      -1, true);
  feed.stop();
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.err.find("\rframes "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("| recording on Local Volume"), std::string::npos) << shown.err;
  // The rate shown is the one delivered (the feed's ten a second), once a
  // second of frames has been counted.
  double delivered = 0;
  for (size_t at = shown.err.find("| delivered "); at != std::string::npos;
       at = shown.err.find("| delivered ", at + 1))
    delivered = std::max(delivered, std::atof(shown.err.c_str() + at + 12));
  EXPECT_GT(delivered, 3) << shown.err;
  EXPECT_LT(delivered, 15) << shown.err;
  EXPECT_NE(shown.err.find("\r\033[Kframewatch: "), std::string::npos) << shown.err;
}

namespace {

// The demo scene as a file, named as a recording segment whose first picture
// was taken at 1765870000.250 s, with the scene's rules beside it.
struct SceneFile {
  std::string video;
  std::string rules;
};

SceneFile write_scene_file(const TempDir &dir) {
  framewatch::Scene scene;
  std::ofstream pictures(dir / "scene.mjpeg", std::ios::binary);
  for (const std::vector<uint8_t> &jpeg : scene_jpegs(scene.frame_count()))
    pictures.write(reinterpret_cast<const char *>(jpeg.data()),
                   static_cast<std::streamsize>(jpeg.size()));
  pictures.close();
  SceneFile file{dir / "cam_1765870000-250000.mp4", dir / "rules.json"};
  // 150 ms a picture: 20/3 per second.
  ProcessResult r =
      run_process({FFMPEG_EXE, "-v", "error", "-f", "mjpeg", "-framerate", "20/3", "-i",
                   dir / "scene.mjpeg", "-c:v", "mpeg4", "-q:v", "2", file.video});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::ofstream(file.rules) << framewatch::rules_to_json(scene.rules());
  return file;
}

}  // namespace

TEST(Commands, ScanFindsTheScenesEventsOnEveryPicture) {
  TempDir dir;
  const SceneFile file = write_scene_file(dir);
  framewatch::Scene scene;
  ProcessResult r =
      run_framewatch({"scan", file.video, "--rules", file.rules, "--snapshots", dir / "snap"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Standard output: nothing but events.
  const std::vector<nlohmann::json> events = json_lines(r.out);
  std::vector<framewatch::ReportedEvent> reported;
  for (const nlohmann::json &e : events) {
    const int64_t media_ms = e["media_ms"].get<int64_t>();
    EXPECT_EQ(e["time_ms"].get<int64_t>(), 1765870000250 + media_ms);
    EXPECT_EQ(media_ms, e["frame"].get<int64_t>() * 150);
    EXPECT_TRUE(fs::exists(e["snapshot"].get<std::string>()));
    framewatch::ReportedEvent report;
    report.scene_frame = static_cast<int32_t>(e["frame"].get<int64_t>());
    report.event.kind = e["event"] == "object_entered" ? framewatch::EventKind::ObjectEntered
                        : e["event"] == "object_left"  ? framewatch::EventKind::ObjectLeft
                        : e["event"] == "line_crossed" ? framewatch::EventKind::LineCrossed
                                                       : framewatch::EventKind::MotionStarted;
    if (e.contains("region")) report.event.rule = e["region"];
    if (e.contains("line")) {
      report.event.rule = e["line"];
      report.event.direction = e["direction"] == "left-to-right"
                                   ? framewatch::Crossing::LeftToRight
                                   : framewatch::Crossing::RightToLeft;
    }
    reported.push_back(report);
  }
  const framewatch::TruthScore score = framewatch::score_events(scene.truth(), reported, 3);
  std::string notes;
  for (const std::string &n : score.notes) notes += n + "\n";
  EXPECT_EQ(score.found, 3) << notes;
  EXPECT_EQ(score.falses, 0) << notes;
  EXPECT_TRUE(contains(r.err, "framewatch: " + std::to_string(scene.frame_count()) +
                                  " pictures analysed, " + std::to_string(events.size()) +
                                  " events, "))
      << r.err;
  EXPECT_FALSE(contains(r.err, "\r"));  // no progress bar when standard error is not a terminal
}

namespace {

// An object box is a person's when it holds the centre of the person's true
// box and the two overlap by at least a third of their union (a moving
// person's box also holds the background it uncovered, so it is wider).
bool is_person(const framewatch::Box &box, const framewatch::Box &truth) {
  const int32_t cx = (truth.left + truth.right) / 2, cy = (truth.top + truth.bottom) / 2;
  if (cx < box.left || cx >= box.right || cy < box.top || cy >= box.bottom) return false;
  const int64_t w = std::min(box.right, truth.right) - std::max(box.left, truth.left);
  const int64_t h = std::min(box.bottom, truth.bottom) - std::max(box.top, truth.top);
  const int64_t both = w * h;
  return 3 * both >=
         int64_t{box.width()} * box.height() + int64_t{truth.width()} * truth.height() - both;
}

}  // namespace

TEST(Commands, ScanWritesEveryFramesObjectsAndOneSnapshotPerFrame) {
  TempDir dir;
  const SceneFile file = write_scene_file(dir);
  framewatch::Scene scene;
  // A second region over the first: every entry and leave there is two
  // events in one frame.
  framewatch::Rules rules = scene.rules();
  framewatch::RegionRule twin = rules.regions.at(0);
  twin.name = "twin";
  rules.regions.push_back(twin);
  std::ofstream(dir / "twin.json") << framewatch::rules_to_json(rules);
  ProcessResult r = run_framewatch({"scan", file.video, "--rules", dir / "twin.json", "--snapshots",
                                    dir / "snap", "--objects", dir / "objects.jsonl", "--quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // One line per picture, in order, whose boxes are the scene's people.
  std::ifstream objects_file(dir / "objects.jsonl");
  int32_t frame = 0, walker_frames = 0, walkers_found = 0;
  for (std::string line; std::getline(objects_file, line); ++frame) {
    const nlohmann::json objects = nlohmann::json::parse(line);
    ASSERT_EQ(objects["frame"], frame) << line;
    EXPECT_EQ(objects["media_ms"], frame * 150) << line;
    EXPECT_EQ(objects["time_ms"], 1765870000250 + frame * 150) << line;
    std::vector<framewatch::Box> boxes;
    for (const nlohmann::json &object : objects["objects"]) {
      EXPECT_GE(object["track"].get<int>(), 1) << line;
      const framewatch::Box box{object["box"][0], object["box"][1], object["box"][2],
                                object["box"][3]};
      EXPECT_GT(object["area"].get<int>(), 0) << line;
      EXPECT_LE(object["area"].get<int>(), box.width() * box.height()) << line;
      boxes.push_back(box);
    }
    // Every object is a person, and the people in view are found.
    for (const framewatch::Box &box : boxes) {
      bool person = false;
      framewatch::Box truth;
      for (int32_t w = 0; w < scene.walker_count(); ++w)
        person = person || (scene.walker_box(w, frame, &truth) && is_person(box, truth));
      EXPECT_TRUE(person) << line;
    }
    for (int32_t w = 0; w < scene.walker_count(); ++w) {
      framewatch::Box truth;
      if (!scene.walker_box(w, frame, &truth)) continue;
      walker_frames += 1;
      walkers_found += std::any_of(boxes.begin(), boxes.end(), [&](const framewatch::Box &box) {
        return is_person(box, truth);
      });
    }
  }
  EXPECT_EQ(frame, scene.frame_count());
  EXPECT_GE(walkers_found, 0.8 * walker_frames) << walkers_found << " of " << walker_frames;

  // The twin region doubles the events of their frames, not the snapshots.
  std::map<int64_t, std::set<std::string>> snapshots_of_frame;
  std::map<int64_t, int> events_of_frame;
  for (const nlohmann::json &e : json_lines(r.out)) {
    snapshots_of_frame[e["frame"]].insert(e["snapshot"].get<std::string>());
    events_of_frame[e["frame"]] += 1;
  }
  int frames_with_twins = 0;
  for (const auto &[index, count] : events_of_frame) frames_with_twins += count >= 2;
  EXPECT_GE(frames_with_twins, 2);
  for (const auto &[index, paths] : snapshots_of_frame) {
    ASSERT_EQ(paths.size(), 1u) << "frame " << index;
    EXPECT_EQ(probe_codec(*paths.begin()), "png");
  }
  const auto pngs = std::distance(fs::directory_iterator(dir / "snap"), fs::directory_iterator());
  EXPECT_EQ(static_cast<size_t>(pngs), snapshots_of_frame.size());
}

TEST(Commands, ScanRangeAndStrideQuietAndOnATerminal) {
  TempDir dir;
  const SceneFile file = write_scene_file(dir);
  fs::copy_file(file.video, dir / "plain.mp4");  // a name that tells no start time
  ProcessResult r = run_framewatch({"scan", dir / "plain.mp4", "--rules", file.rules, "--every",
                                    "2", "--from", "3000", "--to", "9000", "--quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Pictures 20 (3000 ms) to 60 (9000 ms), every second one.
  EXPECT_EQ(r.err.rfind("framewatch: 21 pictures analysed, ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  for (const nlohmann::json &e : json_lines(r.out)) {
    EXPECT_TRUE(e["time_ms"].is_null());
    EXPECT_EQ(e["frame"].get<int64_t>() % 2, 0);
    EXPECT_EQ(e["media_ms"].get<int64_t>(), 3000 + e["frame"].get<int64_t>() * 150);
  }

  ProcessResult shown = run_framewatch({"scan", file.video}, 60000, -1, true);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_TRUE(contains(shown.err, "% [")) << shown.err;
  EXPECT_TRUE(contains(shown.err, " fps")) << shown.err;
  EXPECT_TRUE(contains(shown.err, "framewatch: 106 pictures analysed, ")) << shown.err;
  for (const nlohmann::json &e : json_lines(shown.out)) EXPECT_TRUE(e.contains("media_ms"));

  ProcessResult missing = run_framewatch({"scan", dir / "missing.mp4"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(contains(missing.err, "framewatch: cannot open " + (dir / "missing.mp4")))
      << missing.err;
  EXPECT_TRUE(missing.out.empty());
}
