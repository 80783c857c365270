#include "ui/settings_editor/settings_editor_widget.h"

#include <QLabel>
#include <QVBoxLayout>

#include <utility>

SettingsEditorWidget::SettingsEditorWidget(QWidget* parent, FileFolders folders)
    : QWidget(parent)
    , folders_(std::move(folders))
{
    auto* layout = new QVBoxLayout(this);
    auto* notice = new QLabel(tr("The profile editor is not available in this version."), this);
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(notice);
}
