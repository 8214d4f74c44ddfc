// The C side of the binding-overhead benchmark: one background-model update
// and one labelling per frame, the calls BackgroundModel.update() and
// find_objects() make, on the planes that binding_overhead.py wrote.
//   update_and_label PLANES_FILE WIDTH HEIGHT FRAMES ROUNDS
// The file holds FRAMES x (Y, Cb, Cr) float32 planes. Frame 0 primes the
// model; every round then updates a fresh model, primed with frame 0, with
// frames 1..FRAMES-1 in turn. Prints, one line per round, the mean wall-clock
// and the mean thread CPU microseconds per update + labelling: the CPU time
// leaves out the time the thread waited for a core on a loaded machine.
#include <pixsift.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static double seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PLANES_FILE WIDTH HEIGHT FRAMES ROUNDS\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), frames = std::atoi(argv[4]);
  const int rounds = std::atoi(argv[5]);
  const size_t pixels = static_cast<size_t>(w) * h;
  std::vector<float> planes(pixels * 3 * frames);
  FILE *f = std::fopen(argv[1], "rb");
  if (!f || std::fread(planes.data(), sizeof(float), planes.size(), f) != planes.size()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::fclose(f);
  auto plane = [&](int frame, int channel) {
    return planes.data() + (frame * 3 + channel) * pixels;
  };

  std::vector<unsigned char> rate(pixels, 0), foreground(pixels), shadow(pixels);
  std::vector<int> labels(static_cast<size_t>(w + 2) * (h + 2));
  long long objects_seen = 0;
  for (int r = 0; r < rounds; ++r) {
    PixelBackgroundModel *model = cvCreatePixelBackgroundGMM(w, h);
    if (!model) {
      std::fprintf(stderr, "cannot allocate the model\n");
      return 1;
    }
    cvSetPixelBackgroundGMM(model, plane(0, 0), plane(0, 1), plane(0, 2));
    const double wall_start = seconds(CLOCK_MONOTONIC);
    const double cpu_start = seconds(CLOCK_THREAD_CPUTIME_ID);
    for (int k = 1; k < frames; ++k) {
      cvUpdatePixelBackgroundGMM(model, rate.data(), plane(k, 0), plane(k, 1), plane(k, 2),
                                 foreground.data(), shadow.data());
      std::memset(labels.data(), 0, labels.size() * sizeof(int));
      LabeledObjInfoStruct *objects = nullptr;
      objects_seen += FindObjects(h, w, foreground.data(), labels.data(), &objects);
      FreeInfoStructs(objects);
    }
    const double cpu = seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
    const double wall = seconds(CLOCK_MONOTONIC) - wall_start;
    std::printf("%.3f %.3f\n", wall * 1e6 / (frames - 1), cpu * 1e6 / (frames - 1));
    cvReleasePixelBackgroundGMM(&model);
  }
  std::fprintf(stderr, "objects labelled: %lld\n", objects_seen);
  return 0;
}
