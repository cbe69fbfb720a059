// CLIPBOARD through QClipboard, counted by its change signal. Needs a QGuiApplication; use it on
// the application's thread.
#pragma once

#include <memory>

#include "Orbenvaile/platform/Pasteboard.hpp"

class QObject;

namespace Orbenvaile::platform {

class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::int64_t changeCount() const override;
    std::optional<std::string> text() const override;
    std::int64_t setText(const std::string& text) override;

private:
    std::int64_t count_ = 0;
    std::unique_ptr<QObject> context_;  // scopes the signal connection
};

}  // namespace Orbenvaile::platform
