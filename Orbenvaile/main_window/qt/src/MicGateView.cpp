#include "Orbenvaile/main_window/MicGateView.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/SettingsRowsModel.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

MicGateView::MicGateView(bool enabled, float thresholdDb, QWidget* parent) : QWidget(parent) {
    setObjectName("micGate");
    auto* layout = new QVBoxLayout(this);
    auto* toggle = new QCheckBox("Cut the microphone when I am not talking", this);
    toggle->setObjectName("gate");
    toggle->setChecked(enabled);
    layout->addWidget(toggle);
    auto* note = text(this, "note",
                      "Keeps the others from hearing your speakers. The microphone opens again as soon as your voice is "
                      "louder than the threshold.",
                      -3);
    tint(note, Colour::secondary);
    layout->addWidget(note);
    auto* row = new QHBoxLayout;
    auto* title = text(this, "thresholdTitle", "Threshold");
    tint(title, Colour::secondary);
    row->addWidget(title);
    // Tenths of a decibel, so a position between two whole numbers exists to be rounded.
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName("threshold");
    slider->setRange(-700, -200);
    slider->setValue(static_cast<int>(std::lround(static_cast<double>(thresholdDb) * 10)));
    slider->setEnabled(enabled);
    slider->setAccessibleName("Microphone threshold");
    slider->setAccessibleDescription(QString::number(static_cast<long long>(thresholdDb)) + " dB");
    row->addWidget(slider, 1);
    auto* value = text(this, "thresholdValue", thresholdLabel(thresholdDb), -2);
    value->setFixedWidth(48);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    row->addWidget(value);
    layout->addLayout(row);
    connect(toggle, &QCheckBox::toggled, this, [this, slider](bool on) {
        slider->setEnabled(on);
        if (onEnabled) onEnabled(on);
    });
    connect(slider, &QSlider::valueChanged, this, [this, value](int tenths) {
        const float stored = storedThreshold(tenths / 10.0);
        value->setText(QString::fromStdString(thresholdLabel(stored)));
        if (onThreshold) onThreshold(stored);
    });
}

}  // namespace Orbenvaile::main_window
