/*
 * Turns one SupportDetails value into label texts and tooltips. Each update works from its
 * argument alone: the presenter keeps nothing but the label pointers, so earlier calls leave
 * nothing to reset. The texts pass through detailsText for translation and then through setText,
 * which skips a null label. Times are formatted by localDateTimeText, which the heartbeat tooltip
 * shares.
 */
#include "ui/diagnostics/diagnostics_details_presenter.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>

namespace {

// The context string is part of the key of a translation, so changing it, or a source text, loses
// the existing translations.
QString detailsText(const char* source)
{
    return QCoreApplication::translate("DiagnosticsDetailsPresenter", source);
}

void setText(QLabel* label, const QString& value, const QString& toolTip)
{
    if (label == nullptr)
        return;
    label->setText(value);
    label->setToolTip(toolTip);
}

} // namespace

DiagnosticsDetailsPresenter::DiagnosticsDetailsPresenter(QLabel* optInValueLabel, QLabel* ffbOptInValueLabel,
                                                         QLabel* sessionValueLabel, QLabel* lastHeartbeatValueLabel,
                                                         QLabel* lastCrashValueLabel)
    : optInValueLabel_(optInValueLabel)
    , ffbOptInValueLabel_(ffbOptInValueLabel)
    , sessionValueLabel_(sessionValueLabel)
    , lastHeartbeatValueLabel_(lastHeartbeatValueLabel)
    , lastCrashValueLabel_(lastCrashValueLabel)
{
}

void DiagnosticsDetailsPresenter::update(const SupportDetails& details)
{
    const auto onOff = [](bool on) { return on ? detailsText("On") : detailsText("Off"); };
    const QString consent = detailsText("Crash reports: %1 \u00b7 Routine diagnostics: %2")
                                .arg(onOff(details.crashReportsEnabled), onOff(details.routineDiagnosticsEnabled));
    // Profile data depends on two switches: with includeProfileData on and crashReportsEnabled
    // off, the last sentence is chosen, telling that nothing is sent yet.
    QString profileSentence;
    if (!details.includeProfileData)
        profileSentence = detailsText("Current profile data: off.");
    else if (details.crashReportsEnabled)
        profileSentence = detailsText("Current profile data: included in crash reports.");
    else
        profileSentence = detailsText("Current profile data: sent only when Upload crash reports is on.");
    setText(optInValueLabel_, consent, consent + QLatin1Char('\n') + profileSentence);

    // Device details on with crash reports off still shows "Off"; the tooltip then names the
    // switch that holds them back.
    const bool ffbIncluded = details.includeDeviceDetails && details.crashReportsEnabled;
    const QString ffbToolTip =
        details.includeDeviceDetails && !details.crashReportsEnabled
            ? detailsText("FFB device details are sent only with crash reports; turn on \"Upload crash reports\".")
            : detailsText("FFB device details go into crash reports when \"Upload crash reports\" and \"Include FFB "
                   "device details\" are both on.");
    setText(ffbOptInValueLabel_, ffbIncluded ? detailsText("Included in crash reports") : detailsText("Off"), ffbToolTip);

    const QString session = details.sessionText.isEmpty() ? detailsText("N/A") : details.sessionText;
    setText(sessionValueLabel_, session, session);

    // Not through setText, which would replace this label's tooltip.
    if (lastHeartbeatValueLabel_ != nullptr)
        lastHeartbeatValueLabel_->setText(localDateTimeText(details.lastHeartbeat));

    QString crashToolTip = detailsText("When the last crash report was captured; it is uploaded only with \"Upload crash "
                                "reports\" on.");
    // UTC with milliseconds gives the exact moment that the label's short local time leaves out.
    if (details.lastCrash.isValid())
        crashToolTip += QLatin1Char('\n')
                        + detailsText("Captured at (UTC): %1").arg(details.lastCrash.toUTC().toString(Qt::ISODateWithMs));
    setText(lastCrashValueLabel_, localDateTimeText(details.lastCrash), crashToolTip);
}

QString localDateTimeText(const QDateTime& time)
{
    if (!time.isValid())
        return detailsText("N/A");
    // Converted first, because toString writes the time in the zone it carries: 12:00 UTC must
    // read 14:00 at UTC+2.
    return QLocale::system().toString(time.toLocalTime(), QLocale::ShortFormat);
}
