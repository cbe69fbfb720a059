// For the Qt tests of the telemetry windows: running Qt's events until a condition holds, and
// screenshots into the build's screenshot folder.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <filesystem>
#include <string>

namespace Orbenvaile::telemetry::testing {

// Runs Qt's events until `done` or `ms` pass; tells whether `done` held.
template <class F>
bool spinUntil(F done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// `w` as "<folder>/<name>.png", after the events that are due.
inline void shoot(QWidget* w, const std::string& folder, const std::string& name) {
    QApplication::processEvents();
    std::filesystem::create_directories(folder);
    w->grab().save(QString::fromStdString(folder + "/" + name + ".png"));
}

}  // namespace Orbenvaile::telemetry::testing
