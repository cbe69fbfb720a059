// The viewing canvas's OpenGL work per 1920 x 1080 picture: uploading the NV12 planes as two
// textures and drawing them converted, on Xvfb's software GL, read back once per frame. Skipped
// without Xvfb or GL.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "Orbenvaile/LiveRenderer/ViewerCanvas.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/Patterns.hpp"
#include "testing/media/Xvfb.hpp"

namespace {

void BM_UploadAndDraw1080p(benchmark::State& state) {
    std::string why;
    auto x = OrbenvaileMediaTesting::Xvfb::start(1920, 1080, why);
    if (!x) {
        state.SkipWithError(why.c_str());
        return;
    }
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "renderer-bench";
    char* argv[] = {name, nullptr};
    {
        QApplication app(argc, argv);
        if (!Orbenvaile::VideoGLView::glAvailable()) {
            state.SkipWithError("no OpenGL context");
            return;
        }
        dispatch::SystemExecutors executors;
        auto surface = std::make_shared<OrbenvaileMedia::VideoSurface>(executors);
        Orbenvaile::ViewerCanvas canvas(surface);
        canvas.resize(1920, 1080);
        canvas.show();
        for (int i = 0; i < 200 && !surface->lastPresented(); ++i) {
            if (surface->pixelSize().width == 1920) surface->display(OrbenvaileMediaTesting::movingPicture(1920, 1080, 0));
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (!surface->lastPresented()) {
            state.SkipWithError("no picture presented");
            return;
        }
        // Each grab runs paintGL (both uploads and the draw) into the widget's framebuffer and
        // reads it back, so the figure is an upper bound of the upload and draw.
        for (auto _ : state) benchmark::DoNotOptimize(canvas.grabFramebuffer());
        state.counters["frames"] = static_cast<double>(canvas.drawnCount());
    }
}
BENCHMARK(BM_UploadAndDraw1080p)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
