#include "ui/playback/recording_playback_panel.h"

#include <QLabel>
#include <QVBoxLayout>

RecordingPlaybackPanel::RecordingPlaybackPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recordingPlaybackPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Recording playback is not available in this version."), this));
}
