#include "app/appearance/readout_text.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>

#include <algorithm>

namespace {

constexpr const char* kReadoutHoldName = "readoutHold";

// Lives as the label's child while the label is held: what its size limits were before, and
// lets go of the hold when a new font or style changes what a text measures.
class ReadoutHold : public QObject
{
public:
    explicit ReadoutHold(QLabel* label)
        : QObject(label)
        , label_(label)
        , ownMinimum_(label->minimumSize())
        , ownMaximum_(label->maximumSize())
    {
        setObjectName(QLatin1String(kReadoutHoldName));
        label->installEventFilter(this);
    }

    // Holds the label at the size for a text of this size hint, unless it is held so already.
    void hold(QSize hint)
    {
        const QSize size = sizeFor(hint);
        if (size == held_)
            return;
        held_ = size;
        label_->setFixedSize(size);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == label_ && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
            label_->setMinimumSize(ownMinimum_);
            label_->setMaximumSize(ownMaximum_);
            deleteLater();
            label_->removeEventFilter(this);
            setParent(nullptr);
        }
        return false;
    }

private:
    // No narrower than held before, and within the label's own limits.
    QSize sizeFor(QSize hint) const
    {
        return QSize(std::max(hint.width(), held_.width()), hint.height()).expandedTo(ownMinimum_).boundedTo(ownMaximum_);
    }

    QLabel* label_;
    QSize ownMinimum_;
    QSize ownMaximum_;
    QSize held_;
};

// Places the label in its cell as it places its text, once it no longer fills the cell.
void alignInLayout(QLabel* label)
{
    QWidget* parent = label->parentWidget();
    if (parent == nullptr)
        return;
    const Qt::Alignment horizontal = label->alignment() & Qt::AlignHorizontal_Mask;
    QList<QLayout*> layouts = parent->findChildren<QLayout*>();
    for (QLayout* layout : layouts) {
        const int index = layout->indexOf(label);
        if (index < 0)
            continue;
        const Qt::Alignment current = layout->itemAt(index)->alignment();
        if ((current & Qt::AlignHorizontal_Mask) == 0)
            layout->setAlignment(label, current | horizontal);
        return;
    }
}

} // namespace

void setReadoutText(QLabel* label, const QString& text)
{
    if (label == nullptr || label->text() == text)
        return;
    auto* hold = static_cast<ReadoutHold*>(
        label->findChild<QObject*>(QLatin1String(kReadoutHoldName), Qt::FindDirectChildrenOnly));
    // Held, the label asks its layout for nothing: it repaints itself.
    label->setText(text);
    if (hold == nullptr) {
        hold = new ReadoutHold(label);
        alignInLayout(label);
    }
    hold->hold(label->sizeHint());
}
