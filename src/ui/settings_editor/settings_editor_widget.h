#pragma once

// Least form of the Profile Editor page, the settings tree of one profile with the profile list.
// It only says that the editor is not available yet; the tree, its edits and the profile
// operations come with the settings editor, which completes this class in place.

#include <QString>
#include <QWidget>

class SettingsEditorWidget : public QWidget
{
    Q_OBJECT

public:
    // Folders for the export and import dialogs; empty fields mean the defaults.
    struct FileFolders
    {
        QString dataRoot;
        QString browseFallback;
    };

    explicit SettingsEditorWidget(QWidget* parent = nullptr, FileFolders folders = {});

    const FileFolders& folders() const { return folders_; }

private:
    FileFolders folders_;
};
