// A round camera bubble: the person's initial on their colour until pictures arrive.
#pragma once

#include <QWidget>

#include "Orbenvaile/model/CameraBubbles.hpp"

namespace Orbenvaile::views {

class CameraBubbleView final : public QWidget {
public:
    explicit CameraBubbleView(const CallCamera& camera, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CallCamera camera_;
};

}  // namespace Orbenvaile::views
