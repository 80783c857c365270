/*
 * Takes a key and a text, converts the text to a value that fits the control owning the key, and
 * hands it to the profile editor's model, either staged as pending or committed at once. Both ways
 * go through the same conversion first, so a text that does not fit never reaches the model. The
 * outcome is written to the status label, which is also where status() reads it back. The pending
 * label holds no state of its own: it is rebuilt from the model after each attempt that reached it
 * and whenever the model reports a change.
 */
#include "demo_editor_row.h"

#include "settings/store/key_paths.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"
#include "settings_value_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

DemoEditorRow::DemoEditorRow(SettingsEditorWidget& editor, std::vector<QWidget*> widgets, QWidget* parent)
    : QWidget(parent)
    , editor_(editor)
    , widgets_(std::move(widgets))
    , key_(new QComboBox(this))
    , value_(new QLineEdit(this))
    , pending_(new QLabel(this))
    , status_(new QLabel(this))
{
    // Marks the row as not persisted: its fields are tools for editing settings, not settings
    // themselves.
    setProperty("settings.exclude", true);
    // Offers one key per control, built from its first persisted property; a control without any
    // gets no entry. Other properties can still be reached by calling stage() or apply() with
    // their key.
    for (QWidget* widget : widgets_) {
        const QStringList names = persistedPropertyNames(widget);
        if (!names.isEmpty())
            key_->addItem(widgetSettingsKey(widget) + QLatin1Char('/') + names.first());
    }
    value_->setPlaceholderText(QStringLiteral("value"));
    auto* stageButton = new QPushButton(QStringLiteral("Stage in editor"), this);
    stageButton->setToolTip(QStringLiteral("Keep this value as an unapplied edit of the profile editor"));
    pending_->setWordWrap(true);
    status_->setWordWrap(true);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Editor edit"), this));
    row->addWidget(key_, 1);
    row->addWidget(value_);
    row->addWidget(stageButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addWidget(pending_);
    layout->addWidget(status_);

    auto* applyButton = new QPushButton(QStringLiteral("Apply"), this);
    applyButton->setToolTip(QStringLiteral("Put this value into its control and the profile now"));
    row->addWidget(applyButton);
    connect(stageButton, &QPushButton::clicked, this, [this] { stage(key_->currentText(), value_->text()); });
    connect(applyButton, &QPushButton::clicked, this, [this] { apply(key_->currentText(), value_->text()); });
    // Pending edits can also change without this row, for instance in the editor's own page, so
    // the label follows the model's signal.
    connect(editor_.model(), &SettingsTreeModel::pendingStateChanged, this, &DemoEditorRow::refresh);
    refresh();
}

std::optional<QVariant> DemoEditorRow::valueFor(const QString& key, const QString& text)
{
    QWidget* owner = nullptr;
    for (QWidget* widget : widgets_) {
        const QString widgetKey = widgetSettingsKey(widget);
        // The key must be longer than the control's own key, so that a property name is left over
        // after it.
        if (key.size() > widgetKey.size() && isKeyWithin(key, widgetKey))
            owner = widget;
    }
    if (owner == nullptr) {
        status_->setText(QStringLiteral("No control of the panel owns %1.").arg(key));
        return std::nullopt;
    }
    // The extra 1 skips the slash: with the owner key "Demo/numbers/forceGain" (22 characters),
    // "Demo/numbers/forceGain/value" is cut at 23 and leaves "value".
    const QString property = key.mid(widgetSettingsKey(owner).size() + 1);
    const std::optional<QVariant> value = coerceWidgetValue(owner, property, text, CoercionMode::FromStorage);
    if (!value)
        status_->setText(QStringLiteral("%1 does not fit %2.").arg(text, key));
    return value;
}

bool DemoEditorRow::apply(const QString& key, const QString& text)
{
    const std::optional<QVariant> value = valueFor(key, text);
    if (!value)
        return false;
    SettingsTreeModel& model = *editor_.model();
    const SettingsTreeModel::CommitResult result = model.commitValues(model.currentTarget(), {{key, *value}});
    // Only Committed counts as written; for another result its number goes into the status line.
    const bool written = result == SettingsTreeModel::CommitResult::Committed;
    status_->setText(written ? QStringLiteral("Applied %1 = %2.").arg(key, describeSettingsValue(*value))
                             : QStringLiteral("The profile did not take %1 = %2 (result %3); the control is as it "
                                              "was.")
                                   .arg(key, describeSettingsValue(*value))
                                   .arg(static_cast<int>(result)));
    refresh();
    return written;
}

bool DemoEditorRow::stage(const QString& key, const QString& text)
{
    const std::optional<QVariant> value = valueFor(key, text);
    if (!value)
        return false;
    SettingsTreeModel& model = *editor_.model();
    const SettingsTreeModel::CommitResult result = model.stageEdit(model.currentTarget(), key, *value);
    const bool staged = result == SettingsTreeModel::CommitResult::Staged;
    status_->setText(staged ? QStringLiteral("Staged %1 = %2 in the editor.").arg(key, describeSettingsValue(*value))
                            : QStringLiteral("The editor did not take the edit (no profile shown)."));
    refresh();
    return staged;
}

QString DemoEditorRow::pendingText() const
{
    // Kept in a named map so that both loop iterators belong to the same object; being a QMap, it
    // lists the edits in key order.
    const QMap<QString, QVariant> pending = editor_.model()->pendingValues();
    if (pending.isEmpty())
        return QStringLiteral("No edit is pending in the editor.");
    QStringList lines;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        lines.append(QStringLiteral("%1 = %2").arg(it.key(), describeSettingsValue(it.value())));
    return QStringLiteral("Pending in the editor: ") + lines.join(QStringLiteral("; "));
}

QString DemoEditorRow::status() const
{
    return status_->text();
}

void DemoEditorRow::refresh()
{
    pending_->setText(pendingText());
}
