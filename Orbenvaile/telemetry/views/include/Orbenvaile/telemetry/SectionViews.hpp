// The settings window's telemetry sections as Qt widgets: each shows its model and hands every
// action to it; a switch that turns sharing off asks first in a dialog whose one button removes.
#pragma once

#include <QWidget>
#include <memory>

#include "Orbenvaile/CrashReports/CrashReports.hpp"
#include "Orbenvaile/ErrorLogs/ErrorLogs.hpp"
#include "Orbenvaile/telemetry/Sections.hpp"

class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;

namespace Orbenvaile::telemetry {

class UsageDataSectionView final : public QWidget {
public:
    explicit UsageDataSectionView(std::shared_ptr<UsageDataSection> section, QWidget* parent = nullptr);
    QCheckBox* toggle() const { return toggle_; }
    QPushButton* removeButton() const { return remove_; }
    QLabel* note() const { return note_; }
    QMessageBox* dialog() const { return dialog_; }
    void refresh();

private:
    void syncDialog();
    std::shared_ptr<UsageDataSection> section_;
    QCheckBox* toggle_;
    QPushButton* remove_;
    QLabel* note_;
    QMessageBox* dialog_ = nullptr;
};

class CrashReportsSectionView final : public QWidget {
public:
    explicit CrashReportsSectionView(std::shared_ptr<CrashReportsSection> section, QWidget* parent = nullptr);
    QCheckBox* toggle() const { return toggle_; }
    QLabel* note() const { return note_; }
    QMessageBox* dialog() const { return dialog_; }
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void syncDialog();
    std::shared_ptr<CrashReportsSection> section_;
    QCheckBox* toggle_;
    QLabel* note_;
    QMessageBox* dialog_ = nullptr;
};

class ErrorLogsSectionView final : public QWidget {
public:
    explicit ErrorLogsSectionView(std::shared_ptr<ErrorLogs> model, QWidget* parent = nullptr);
    ~ErrorLogsSectionView() override;
    QCheckBox* toggle() const { return toggle_; }
    QPushButton* removeButton() const { return remove_; }
    QLabel* statusLine() const { return status_; }
    QMessageBox* dialog() const { return dialog_; }
    ErrorLogsSection& section() { return section_; }
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void syncDialogs();
    std::shared_ptr<ErrorLogs> model_;
    ErrorLogsSection section_;
    QCheckBox* toggle_;
    QPushButton* remove_;
    QLabel* status_;
    QMessageBox* dialog_ = nullptr;
};

// "Send Feedback…" raises the feedback flag.
class FeedbackSectionView final : public QWidget {
public:
    explicit FeedbackSectionView(QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }

private:
    QPushButton* button_;
};

}  // namespace Orbenvaile::telemetry
