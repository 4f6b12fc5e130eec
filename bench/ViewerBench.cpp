// Speed of the viewers' renderer: a 1920 × 1080 viewport drawn from a 3840 × 2160 8-bit colour image at
// zoom 1 (a window onto the middle) and 0.5 (the whole image), with the SSE2 path (first argument 2) and
// the plain path (1). The second argument is the view mode: 0 (three planes packed
// together) or 5 (Cr computed per row, one value through three channel transforms).
#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdint>

#include "PathChoice.h"
#include "core/MemoryStack.h"
#include "image/Image.h"
#include "ui/viewers/BresenhamDrawer.h"
#include "ui/viewers/ViewerModes.h"

namespace {

constexpr int64_t kSourceWidth = 3840, kSourceHeight = 2160;
constexpr int kViewWidth = 1920, kViewHeight = 1080;

const Image& sourceImage() {
    static Image* image = [] {
        auto* made = new Image;
        made->allocate(kSourceWidth, kSourceHeight, kDepth8u, false, false);
        for (int k = 0; k < 3; ++k) {
            auto* p = static_cast<uint8_t*>(made->planes[k]);
            for (int64_t i = 0; i < kSourceWidth * kSourceHeight; ++i)
                p[i] = static_cast<uint8_t>((i * (37 + k)) % 251);
        }
        made->updateSignature();
        return made;
    }();
    return *image;
}

void drawViewport(benchmark::State& state, double zoom, const QRectF& area) {
    PathChoice path(state);
    GrowingMemoryStack stack;
    Image& source = const_cast<Image&>(sourceImage());
    BresenhamDrawer drawer(&source, &stack);
    drawer.mode = static_cast<int>(state.range(1));
    computeDrawerLevels(drawer.mode, 50, &source, nullptr, drawer.scale, drawer.offset);
    QImage target(kViewWidth, kViewHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        drawer.draw(&target, area, zoom);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kViewWidth} * kViewHeight);
}

void BM_DrawZoom1(benchmark::State& state) {
    drawViewport(state, 1.0, QRectF(960, 540, kViewWidth, kViewHeight));
}
void BM_DrawZoomHalf(benchmark::State& state) {
    drawViewport(state, 0.5, QRectF(0, 0, kSourceWidth, kSourceHeight));
}

BENCHMARK(BM_DrawZoom1)->ArgsProduct({{2, 1}, {0, 5}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawZoomHalf)->ArgsProduct({{2, 1}, {0, 5}})->Unit(benchmark::kMillisecond);

} // namespace
