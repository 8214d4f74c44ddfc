// The C side of the binding-overhead benchmark: one background-model update
// and one labelling per frame, the calls BackgroundModel.update() and
// find_objects() make, on the planes that binding_overhead.py wrote.
//   update_and_label PLANES_FILE WIDTH HEIGHT FRAMES ROUNDS
// The file holds FRAMES x (Y, Cb, Cr) float32 planes. Frame 0 primes the
// model; every round then updates with frames 1..FRAMES-1 in turn. Prints the
// mean microseconds per update + labelling of each round, one per line.
#include <pixsift.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PLANES_FILE WIDTH HEIGHT FRAMES ROUNDS\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), frames = std::atoi(argv[4]);
  const int rounds = std::atoi(argv[5]);
  const size_t pixels = static_cast<size_t>(w) * h;
  std::vector<float> planes(pixels * 3 * frames);
  FILE* f = std::fopen(argv[1], "rb");
  if (!f || std::fread(planes.data(), sizeof(float), planes.size(), f) != planes.size()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::fclose(f);
  auto plane = [&](int frame, int channel) { return planes.data() + (frame * 3 + channel) * pixels; };

  PixelBackgroundModel* model = cvCreatePixelBackgroundGMM(w, h);
  cvSetPixelBackgroundGMM(model, plane(0, 0), plane(0, 1), plane(0, 2));
  std::vector<unsigned char> rate(pixels, 0), foreground(pixels), shadow(pixels);
  std::vector<int> labels(static_cast<size_t>(w + 2) * (h + 2));
  long long objects_seen = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 1; k < frames; ++k) {
      cvUpdatePixelBackgroundGMM(model, rate.data(), plane(k, 0), plane(k, 1), plane(k, 2),
                                 foreground.data(), shadow.data());
      std::memset(labels.data(), 0, labels.size() * sizeof(int));
      LabeledObjInfoStruct* objects = nullptr;
      objects_seen += FindObjects(h, w, foreground.data(), labels.data(), &objects);
      FreeInfoStructs(objects);
    }
    const double us = std::chrono::duration<double, std::micro>(
                          std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", us / (frames - 1));
  }
  cvReleasePixelBackgroundGMM(&model);
  std::fprintf(stderr, "objects labelled: %lld\n", objects_seen);
  return 0;
}
