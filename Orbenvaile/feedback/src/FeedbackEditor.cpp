#include "Orbenvaile/feedback/FeedbackWindow.hpp"

#include <QMimeData>

namespace Orbenvaile::feedback {

FeedbackEditor::FeedbackEditor(std::shared_ptr<KTWelkorLite::WelkorClipboard> clipboard, QWidget* parent)
    : QPlainTextEdit(parent), clipboard_(std::move(clipboard)) {
    setObjectName("feedbackMessage");
    setAccessibleName("Feedback message");
    setPlaceholderText("Describe what happened");
}

void FeedbackEditor::insertFromMimeData(const QMimeData* source) {
    if (clipboard_ && KTWelkorLite::pasteboardHasAttachment(*clipboard_)) {
        if (onPasteAttachment) onPasteAttachment();
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

}  // namespace Orbenvaile::feedback
