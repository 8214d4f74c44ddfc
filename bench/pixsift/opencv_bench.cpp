// pixsift against OpenCV on the same frames, single-threaded: background
// subtraction (4 mixtures, shadows on), 8-connected components with
// statistics, and a 5 x 5 float Gaussian blur.
#include "pixsift_cases.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <cstdio>
#include <cstring>

namespace pb = pixsift_bench;
using bench_scene::kHeight;
using bench_scene::kPixels;
using bench_scene::kWidth;

namespace {

cv::Mat rgbFrame(std::size_t f) {
    return cv::Mat(kHeight, kWidth, CV_8UC3,
                   const_cast<unsigned char*>(pb::scene().frame(f).rgb.data()));
}

void OpenCvMog2(benchmark::State& state) {
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
    mog->setNMixtures(4);
    mog->setDetectShadows(true);
    cv::Mat foreground;
    std::size_t f = 0;
    for (; f < pb::kWarmUpFrames; ++f) mog->apply(rgbFrame(f), foreground);
    for (auto _ : state) {
        mog->apply(rgbFrame(f++), foreground);
        benchmark::DoNotOptimize(foreground.data);
    }
    pb::countFrames(state);
}

void OpenCvConnectedComponents(benchmark::State& state) {
    const auto& masks = pb::foregroundMasks();
    cv::Mat labels, stats, centroids;
    std::size_t f = 0;
    for (auto _ : state) {
        cv::Mat mask(kHeight, kWidth, CV_8UC1,
                     const_cast<unsigned char*>(masks[f++ % masks.size()].data()));
        const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
        benchmark::DoNotOptimize(n);
    }
    pb::countFrames(state);
}

void OpenCvGaussianBlur5(benchmark::State& state) {
    cv::Mat plane(kHeight, kWidth, CV_32F), blurred;
    std::size_t f = 0;
    for (auto _ : state) {
        // Same copy-in as the pixsift case, which blurs in place.
        std::memcpy(plane.ptr<float>(), pb::scene().frame(f++).y.data(), kPixels * sizeof(float));
        cv::GaussianBlur(plane, blurred, cv::Size(5, 5), 1.0, 1.0, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(blurred.data);
    }
    pb::countFrames(state);
}

}  // namespace

BENCHMARK(pb::UpdatePixelBackgroundGMM)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenCvMog2)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::FindObjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenCvConnectedComponents)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::GaussianBlur5)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenCvGaussianBlur5)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    pb::TimeCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-26s %12s %12s %14s\n", "pixsift vs OpenCV", "pixsift ns", "OpenCV ns",
                "OpenCV/pixsift");
    const char* pairs[][3] = {
        {"background update", "pb::UpdatePixelBackgroundGMM", "OpenCvMog2"},
        {"connected components", "pb::FindObjects", "OpenCvConnectedComponents"},
        {"gaussian blur 5x5", "pb::GaussianBlur5", "OpenCvGaussianBlur5"}};
    for (const auto& pair : pairs) {
        const double ours = reporter.nanoseconds(pair[1]);
        const double theirs = reporter.nanoseconds(pair[2]);
        if (ours > 0 && theirs > 0) {
            std::printf("%-26s %12.0f %12.0f %13.2fx\n", pair[0], ours, theirs, theirs / ours);
        }
    }
    return 0;
}
