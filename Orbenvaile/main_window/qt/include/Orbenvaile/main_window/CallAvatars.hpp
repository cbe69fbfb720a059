#pragma once

#include <QWidget>
#include <string>

namespace Orbenvaile::main_window {

// The call card's two people in a 48 x 48 frame: the pictured person's tile (36), moved 8 left and
// 8 up, under my own (30) in the bottom-right corner, which is edged in the list's background.
class CallAvatars final : public QWidget {
public:
    CallAvatars(std::string pictured, std::string own, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string pictured_;
    std::string own_;
};

}  // namespace Orbenvaile::main_window
