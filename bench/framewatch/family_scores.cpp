// Scores framewatch's analysis, and beside it the OpenCV pipeline, on scene
// families drawn from seeds: precision, recall and F1 of the rule events per
// family and over all of them.
//
//   framewatch_family_scores [--set training|held-out] [--seeds FIRST-LAST]
//                            [--family NAME]... [--scenes] [--notes] [--no-opencv]
//
// The training seeds (1-30) are the ones to look at while changing the
// analysis; the held-out seeds (5001-5030) are for the report only, so that
// its figures tell how the analysis does on scenes it was not fitted to.
// --scenes prints a line per scene, --notes every true and false event.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it uses FILE and size_t without declaring them

#include "demo/family_score.h"
#include "demo/scene_score.h"
#include "opencv_pipeline.h"

using namespace framewatch;

namespace {

// Defaults to the held-out seeds 5001-5030; an empty family list is filled with every family once
// parsing ends.
struct Options {
  uint32_t first = 5001, last = 5030;
  std::vector<SceneFamily> families;
  bool scenes = false, notes = false, opencv = true;
};

// Returns false on an unknown argument; when --set and --seeds are both given, the later one
// decides the range.
bool parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A flag that needs a value but comes last fails its own test and falls through to the final
    // else, which rejects it.
    const bool has_value = i + 1 < argc;
    if (a == "--set" && has_value) {
      const std::string set = argv[++i];
      if (set == "training")
        o->first = 1, o->last = 30;
      else if (set == "held-out")
        o->first = 5001, o->last = 5030;
      else
        return false;
    } else if (a == "--seeds" && has_value) {
      // "10-12" gives seeds 10 to 12; a lone number or a reversed range such as "12-10" is
      // rejected.
      if (std::sscanf(argv[++i], "%u-%u", &o->first, &o->last) != 2 || o->last < o->first)
        return false;
    } else if (a == "--family" && has_value) {
      SceneFamily f;
      if (!scene_family_from_name(argv[++i], &f)) return false;
      o->families.push_back(f);
    } else if (a == "--scenes") {
      o->scenes = true;
    } else if (a == "--notes") {
      o->notes = true;
    } else if (a == "--no-opencv") {
      o->opencv = false;
    } else {
      return false;
    }
  }
  if (o->families.empty()) o->families = all_scene_families();
  return true;
}

// Encodes the frame as a JPEG of `quality` and decodes it again, as a camera's
// stream would deliver it.
void jpeg_round_trip(std::vector<uint8_t> *rgb, int32_t width, int32_t height, int quality) {
  jpeg_compress_struct out{};
  jpeg_error_mgr errors{};
  out.err = jpeg_std_error(&errors);
  jpeg_create_compress(&out);
  unsigned char *data = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows this buffer itself and reports its length in size; it is released
  // with std::free at the end.
  jpeg_mem_dest(&out, &data, &size);
  out.image_width = static_cast<JDIMENSION>(width);
  out.image_height = static_cast<JDIMENSION>(height);
  out.input_components = 3;
  out.in_color_space = JCS_RGB;
  jpeg_set_defaults(&out);
  jpeg_set_quality(&out, quality, TRUE);
  jpeg_start_compress(&out, TRUE);
  while (out.next_scanline < out.image_height) {
    // Rows are packed, width * 3 bytes each, with no padding between them.
    JSAMPROW row = rgb->data() + static_cast<size_t>(out.next_scanline) * width * 3;
    jpeg_write_scanlines(&out, &row, 1);
  }
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);

  // The decoded picture has the same width and height, so it is written back row by row into the
  // same vector, in place of the original.
  jpeg_decompress_struct in{};
  in.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&in);
  jpeg_mem_src(&in, data, size);
  jpeg_read_header(&in, TRUE);
  // Asking for RGB output keeps the byte layout the analysis expects, the same as the input.
  in.out_color_space = JCS_RGB;
  jpeg_start_decompress(&in);
  while (in.output_scanline < in.output_height) {
    JSAMPROW row = rgb->data() + static_cast<size_t>(in.output_scanline) * width * 3;
    jpeg_read_scanlines(&in, &row, 1);
  }
  jpeg_finish_decompress(&in);
  jpeg_destroy_decompress(&in);
  std::free(data);
}

// Counts are summed, not scores, so the precision, recall and F1 of a family or of "all" are
// computed from pooled counts rather than averaged per scene.
void add(TruthScore *total, const TruthScore &s) {
  total->truth += s.truth;
  total->found += s.found;
  total->missed += s.missed;
  total->falses += s.falses;
}

// The OpenCV columns are printed only when theirs is given, and they show its found and false
// counts and its scores.
void print_row(const char *name, int32_t scenes, const TruthScore &ours, const TruthScore *theirs) {
  std::printf("%-10s %6d %5d %5d %6d %5d %6.2f %6.2f %5.2f", name, scenes, ours.truth, ours.found,
              ours.missed, ours.falses, precision(ours), recall(ours), f1(ours));
  if (theirs)
    std::printf("   %5d %5d %6.2f %6.2f %5.2f", theirs->found, theirs->falses, precision(*theirs),
                recall(*theirs), f1(*theirs));
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s [--set training|held-out] [--seeds FIRST-LAST] [--family NAME]... "
                 "[--scenes] [--notes] [--no-opencv]\n",
                 argv[0]);
    // Exit status 2 signals a usage error.
    return 2;
  }
  // Keeps OpenCV single-threaded.
  cv::setNumThreads(1);
  // The column widths here match those of print_row, so headers line up with the rows.
  std::printf("seeds %u-%u\n%-10s %6s %5s %5s %6s %5s %6s %6s %5s", options.first, options.last,
              "family", "scenes", "true", "found", "missed", "false", "prec", "recall", "F1");
  if (options.opencv)
    std::printf("   %5s %5s %6s %6s %5s  (OpenCV MOG2)", "found", "false", "prec", "recall", "F1");
  std::printf("\n");
  TruthScore all_ours, all_theirs;
  int32_t all_scenes = 0;
  for (SceneFamily family : options.families) {
    TruthScore ours, theirs;
    int32_t scenes = 0;
    for (uint32_t seed = options.first; seed <= options.last; ++seed) {
      const FamilyScene scene(family, seed);
      const int quality = scene.parameters().jpeg_quality;
      FrameFilter filter;
      // A quality of zero or below leaves the filter empty, so the frames are scored without JPEG
      // loss.
      if (quality > 0)
        filter = [&](std::vector<uint8_t> *rgb) {
          jpeg_round_trip(rgb, scene.width(), scene.height(), quality);
        };
      // Index 0 is always framewatch and index 1 OpenCV when enabled; the scores come back in the
      // same order.
      std::vector<FramePipeline> pipelines = {analysis_pipeline(scene)};
      std::shared_ptr<OpenCvPipeline> peer;
      if (options.opencv) {
        PixelRules rules;
        std::string error;
        to_pixels(scene.rules(), scene.width(), scene.height(), &rules, &error);
        // Held by shared_ptr so the copyable lambda, and every copy of it, shares one pipeline and
        // keeps it alive.
        peer = std::make_shared<OpenCvPipeline>(rules);
        pipelines.push_back([peer](int64_t frame, int64_t time_ms, const uint8_t *rgb) {
          return peer->process(frame, time_ms, rgb);
        });
      }
      const std::vector<TruthScore> scores = run_family_scene(scene, pipelines, filter);
      const TruthScore &s = scores[0];
      // Without OpenCV this is an all-zero score, so the OpenCV totals stay zero and are never
      // printed.
      const TruthScore o = options.opencv ? scores[1] : TruthScore{};
      if (options.scenes) {
        const FamilyParameters &p = scene.parameters();
        std::printf(
            "  %s %u: %d frames at %.1f fps, noise %.1f, shake %.1f, plants %d (sway %.0f), "
            "shadow %.2f, light steps %d, jpeg %d: true %d found %d false %d",
            scene_family_name(family), seed, scene.frame_count(), p.fps, p.noise, p.shake, p.plants,
            p.sway, p.shadow, p.light_steps, p.jpeg_quality, s.truth, s.found, s.falses);
        if (options.opencv) std::printf(" (OpenCV found %d false %d)", o.found, o.falses);
        std::printf("\n");
      }
      // Notes are printed for framewatch's score only.
      if (options.notes)
        for (const std::string &n : s.notes) std::printf("    %s\n", n.c_str());
      add(&ours, s);
      add(&theirs, o);
      ++scenes;
    }
    print_row(scene_family_name(family), scenes, ours, options.opencv ? &theirs : nullptr);
    // Flushed so each family's row appears before the next family's scenes are run.
    std::fflush(stdout);
    add(&all_ours, ours);
    add(&all_theirs, theirs);
    all_scenes += scenes;
  }
  // The "all" row pools the counts of every family shown.
  print_row("all", all_scenes, all_ours, options.opencv ? &all_theirs : nullptr);
  return 0;
}
