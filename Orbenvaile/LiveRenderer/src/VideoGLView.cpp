#include "Orbenvaile/LiveRenderer/VideoGLView.hpp"

#include <QGuiApplication>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPointer>
#include <QScreen>

namespace Orbenvaile {

namespace {

const char* vertexSource = R"(#version 120
attribute vec2 position;
varying vec2 coord;
void main() {
    gl_Position = vec4(position, 0.0, 1.0);
    // Rows are uploaded top first: the picture's top-left is texture (0, 0).
    coord = vec2((position.x + 1.0) * 0.5, (1.0 - position.y) * 0.5);
}
)";

// mode 0 bilinear, 1 box reduction with footprint.z taps, 2 Catmull-Rom enlargement of the luma.
const char* fragmentSource = R"(#version 120
uniform sampler2D luma;
uniform sampler2D chroma;
uniform int mode;
uniform vec4 footprint;
uniform vec2 lumaSize;
varying vec2 coord;

vec4 rgb(float y, vec2 c) {
    y = (y - 16.0 / 255.0) * (255.0 / 219.0);
    float cb = (c.x - 128.0 / 255.0) * (255.0 / 224.0);
    float cr = (c.y - 128.0 / 255.0) * (255.0 / 224.0);
    vec3 v = vec3(y + 1.5748 * cr, y - 0.1873 * cb - 0.4681 * cr, y + 1.8556 * cb);
    return vec4(clamp(v, 0.0, 1.0), 1.0);
}

vec4 cubicWeights(float f) {
    float f2 = f * f;
    float f3 = f2 * f;
    return vec4(-0.5 * f3 + f2 - 0.5 * f, 1.5 * f3 - 2.5 * f2 + 1.0, -1.5 * f3 + 2.0 * f2 + 0.5 * f,
                0.5 * f3 - 0.5 * f2);
}

void main() {
    if (mode == 1) {
        int taps = int(footprint.z);
        float y = 0.0;
        vec2 c = vec2(0.0);
        for (int j = 0; j < 8; ++j) {
            if (j >= taps) break;
            for (int i = 0; i < 8; ++i) {
                if (i >= taps) break;
                vec2 at = coord + ((vec2(float(i), float(j)) + 0.5) / float(taps) - 0.5) * footprint.xy;
                y += texture2D(luma, at).r;
                c += texture2D(chroma, at).rg;
            }
        }
        float n = float(taps * taps);
        gl_FragColor = rgb(y / n, c / n);
    } else if (mode == 2) {
        vec2 position = coord * lumaSize - 0.5;
        vec2 base = floor(position);
        vec2 f = position - base;
        vec4 wx = cubicWeights(f.x);
        vec4 wy = cubicWeights(f.y);
        float y = 0.0;
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 4; ++i) {
                vec2 at = (base + vec2(float(i - 1), float(j - 1)) + 0.5) / lumaSize;
                y += texture2D(luma, at).r * wx[i] * wy[j];
            }
        }
        gl_FragColor = rgb(y, texture2D(chroma, coord).rg);
    } else {
        gl_FragColor = rgb(texture2D(luma, coord).r, texture2D(chroma, coord).rg);
    }
}
)";

#ifndef GL_RG
#define GL_RG 0x8227
#endif
#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RG8
#define GL_RG8 0x822B
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

}  // namespace

VideoGLView::VideoGLView(std::shared_ptr<OrbenvaileMedia::VideoSurface> surface, QWidget* parent)
    : QOpenGLWidget(parent), surface_(std::move(surface)) {
    // The surface presents on its render executor; drawing happens on the next paint here.
    QPointer<VideoGLView> self(this);
    const auto alive = owner_.ref();
    surface_->setOnPresented([self, alive] {
        if (!alive) return;
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self) self->update();
            },
            Qt::QueuedConnection);
    });
}

VideoGLView::~VideoGLView() {
    surface_->setOnPresented(nullptr);
    owner_.invalidate();
    makeCurrent();
    if (ready_) glDeleteTextures(2, textures_);
    program_.reset();
    doneCurrent();
}

bool VideoGLView::glAvailable() {
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.create();
    return surface.isValid() && context.makeCurrent(&surface);
}

void VideoGLView::initializeGL() {
    initializeOpenGLFunctions();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource) ||
        !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource)) {
        program_.reset();
        return;
    }
    program_->bindAttributeLocation("position", 0);
    if (!program_->link()) {
        program_.reset();
        return;
    }
    glGenTextures(2, textures_);
    for (unsigned t : textures_) {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    ready_ = true;
}

void VideoGLView::resizeGL(int, int) { tellLayout(); }

void VideoGLView::tellLayout() {
    QScreen* screen = this->screen();
    const QSize screenSize = screen ? screen->size() * screen->devicePixelRatio() : QSize(width(), height());
    surface_->layout({static_cast<double>(width()), static_cast<double>(height())}, devicePixelRatioF(),
                     {static_cast<double>(screenSize.width()), static_cast<double>(screenSize.height())});
}

void VideoGLView::paintGL() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!ready_) return;
    const auto presented = surface_->lastPresented();
    if (!presented || !presented->picture) return;
    const auto& picture = *presented->picture;
    const auto& place = presented->placement;

    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const bool resized = picture.width() != textureWidth_ || picture.height() != textureHeight_;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures_[0]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, picture.lumaStride());
    if (resized) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, picture.width(), picture.height(), 0, GL_RED, GL_UNSIGNED_BYTE,
                     picture.luma());
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width(), picture.height(), GL_RED, GL_UNSIGNED_BYTE,
                        picture.luma());
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, textures_[1]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, picture.chromaStride() / 2);
    if (resized) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, picture.chromaWidth(), picture.chromaHeight(), 0, GL_RG,
                     GL_UNSIGNED_BYTE, picture.chroma());
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.chromaWidth(), picture.chromaHeight(), GL_RG,
                        GL_UNSIGNED_BYTE, picture.chroma());
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    textureWidth_ = picture.width();
    textureHeight_ = picture.height();

    // The placement is in drawable pixels; the framebuffer may differ when the drawable was capped.
    const double fbWidth = width() * devicePixelRatioF();
    const double fbHeight = height() * devicePixelRatioF();
    const double sx = presented->drawable.width > 0 ? fbWidth / presented->drawable.width : 1.0;
    const double sy = presented->drawable.height > 0 ? fbHeight / presented->drawable.height : 1.0;
    const int vx = static_cast<int>(place.x * sx);
    const int vw = static_cast<int>(place.width * sx);
    const int vh = static_cast<int>(place.height * sy);
    const int vy = static_cast<int>(fbHeight) - static_cast<int>(place.y * sy) - vh;
    glViewport(vx, vy, vw, vh);

    program_->bind();
    program_->setUniformValue("luma", 0);
    program_->setUniformValue("chroma", 1);
    program_->setUniformValue("lumaSize", QVector2D(picture.width(), picture.height()));
    using Kind = OrbenvaileMedia::VideoPlacement::Filter::Kind;
    switch (place.filter.kind) {
        case Kind::reduced:
            program_->setUniformValue("mode", 1);
            program_->setUniformValue("footprint", QVector4D(1.0f / place.width, 1.0f / place.height,
                                                              static_cast<float>(place.filter.taps), 0));
            break;
        case Kind::sharpened:
            program_->setUniformValue("mode", 2);
            break;
        case Kind::bilinear:
            program_->setUniformValue("mode", 0);
            break;
    }
    static const GLfloat quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    program_->enableAttributeArray(0);
    program_->setAttributeArray(0, GL_FLOAT, quad, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program_->disableAttributeArray(0);
    program_->release();
    glActiveTexture(GL_TEXTURE0);
    ++drawn_;
}

}  // namespace Orbenvaile
