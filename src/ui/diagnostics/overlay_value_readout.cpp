#include "ui/diagnostics/overlay_value_readout.h"

#include "ui/diagnostics/overlay_trace_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int64_t kQuietNs = 499'999'999;      // more than this since the last set: quiet
constexpr int64_t kFinalTextNs = 500'000'000;  // the last texts once the data has stopped this long
constexpr int64_t kTextPeriodNs = 99'999'999;  // texts renewed after more than this
const QString kPlaceholder = QStringLiteral("-");

bool validRange(double min, double max)
{
    return std::isfinite(min) && std::isfinite(max) && min < max && std::isfinite(max - min);
}

int64_t elapsed(int64_t now, int64_t since)
{
    int64_t difference = 0;
    if (__builtin_sub_overflow(now, since, &difference))
        return now > since ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return difference;
}

} // namespace

PlotValueFormat PlotValueFormat::withUnit(const QString& unit)
{
    PlotValueFormat format;
    format.unit = unit;
    return format;
}

PlotValueFormat PlotValueFormat::percent()
{
    return {100.0, 0, 0, QStringLiteral("%"), 1};
}

std::optional<InterpolatedValue> interpolateChannelValue(const SampleBracket& bracket, std::size_t channel, int64_t t,
                                                         double yMin, double yMax)
{
    if (!bracket.found || channel >= bracket.valueCount)
        return std::nullopt;
    const double a = bracket.firstValues[channel];
    const double b = bracket.secondValues[channel];
    if (!std::isfinite(a) || !std::isfinite(b))
        return std::nullopt;
    const double span = static_cast<double>(bracket.secondTime) - static_cast<double>(bracket.firstTime);
    const double f = span < 1.0
                         ? 0.0
                         : std::clamp(((static_cast<double>(t) - static_cast<double>(bracket.firstTime)) / 1e9)
                                          / (span / 1e9),
                                      0.0, 1.0);
    const auto normalised = [yMin, yMax](double v) { return (std::clamp(v, yMin, yMax) - yMin) / (yMax - yMin); };
    return InterpolatedValue{std::lerp(a, b, f), std::lerp(normalised(a), normalised(b), f)};
}

void OverlayValueReadout::setChannelCount(std::size_t n)
{
    positions_.assign(n, std::nullopt);
    values_.assign(n, std::nullopt);
    hadValue_.assign(n, false);
    texts_.assign(n, kPlaceholder);
    lastSampleSetTime_.reset();
    lastTextUpdate_.reset();
}

void OverlayValueReadout::setRange(double min, double max)
{
    if (!validRange(min, max) || (min == yMin_ && max == yMax_))
        return;
    yMin_ = min;
    yMax_ = max;
    lastTextUpdate_.reset();
}

void OverlayValueReadout::setFormat(PlotValueFormat format)
{
    format.decimals = std::clamp(format.decimals, 0, kMaxDecimals);
    format.axisDecimals = std::clamp(format.axisDecimals, 0, kMaxDecimals);
    if (format.scale == format_.scale && format.decimals == format_.decimals
        && format.axisDecimals == format_.axisDecimals && format.unit == format_.unit
        && format.unitOnAxis == format_.unitOnAxis)
        return;
    format_ = std::move(format);
    lastTextUpdate_.reset();
}

void OverlayValueReadout::markSampleSet(int64_t now)
{
    // The first set after a quiet spell wakes the texts at once.
    if (isQuiet(now))
        lastTextUpdate_.reset();
    lastSampleSetTime_ = now;
}

bool OverlayValueReadout::isStale(int64_t now) const
{
    return lastSampleSetTime_ && elapsed(now, *lastSampleSetTime_) > kQuietNs;
}

bool OverlayValueReadout::isQuiet(int64_t now) const
{
    return !lastSampleSetTime_ || elapsed(now, *lastSampleSetTime_) > kQuietNs;
}

bool OverlayValueReadout::refresh(const OverlayTraceRenderer& renderer, int64_t now)
{
    const int64_t d = renderer.displayTime(now);
    std::optional<SampleBracket> bracket;
    if (positions_.size() == renderer.channelCount())
        bracket = renderer.sampleBracket(d);

    bool due = !lastTextUpdate_ || now < *lastTextUpdate_ || elapsed(now, *lastTextUpdate_) > kTextPeriodNs;
    if (!due) {
        // The data stopped: one last renewal with the final values once the trace has caught up.
        due = bracket && bracket->found && lastSampleSetTime_ && elapsed(now, *lastSampleSetTime_) >= kFinalTextNs
              && renderer.isCaughtUp(now) && (!lastTextDisplayTime_ || *lastTextDisplayTime_ != d);
    }
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        const std::optional<InterpolatedValue> r =
            bracket ? interpolateChannelValue(*bracket, i, d, yMin_, yMax_) : std::nullopt;
        positions_[i] = r ? std::optional(r->position) : std::nullopt;
        values_[i] = r ? std::optional(r->value) : std::nullopt;
        if (r && !hadValue_[i])
            due = true;
    }
    if (!due)
        return false;
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        texts_[i] = values_[i] ? formatValue(*values_[i], format_.decimals, false, true) : kPlaceholder;
        hadValue_[i] = values_[i].has_value();
    }
    lastTextUpdate_ = now;
    lastTextDisplayTime_ = d;
    return true;
}

QString OverlayValueReadout::formatValue(double x, int decimals, bool trimZeros, bool withUnit) const
{
    const double factor = decimals == 2 ? 100.0 : std::pow(10.0, decimals);
    double r = std::round(x * format_.scale * factor) / factor;
    if (!std::isfinite(r))
        return kPlaceholder;
    if (r == 0.0)
        r = 0.0; // no "-0"
    QString digits = QString::number(std::abs(r), 'f', decimals);
    if (trimZeros && digits.contains(QLatin1Char('.'))) {
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        if (digits.endsWith(QLatin1Char('.')))
            digits.chop(1);
    }
    QString sign;
    if (r < 0.0)
        sign = QStringLiteral("-");
    else if (r > 0.0 && yMin_ < 0.0)
        sign = QStringLiteral("+");
    return sign + digits + (withUnit ? format_.unit : QString());
}

QString OverlayValueReadout::axisLabelText(double x) const
{
    return formatValue(x, format_.axisDecimals, true, format_.unitOnAxis == 1);
}

QString OverlayValueReadout::valueText(std::size_t i) const
{
    return i < texts_.size() ? texts_[i] : kPlaceholder;
}

std::optional<double> OverlayValueReadout::barPosition(std::size_t i) const
{
    return i < positions_.size() ? positions_[i] : std::nullopt;
}

std::optional<double> OverlayValueReadout::value(std::size_t i) const
{
    return i < values_.size() ? values_[i] : std::nullopt;
}

QString OverlayValueReadout::widthTemplate() const
{
    const double a = std::abs(format_.scale) * std::max(std::abs(yMin_), std::abs(yMax_));
    const qsizetype wholeDigits = std::isfinite(a) ? QString::number(a, 'f', 0).size() : 1;
    QString text = yMin_ < 0.0 ? QStringLiteral("+") : QString();
    text += QString(wholeDigits, QLatin1Char('0'));
    if (format_.decimals > 0)
        text += QLatin1Char('.') + QString(format_.decimals, QLatin1Char('0'));
    return text + format_.unit;
}

double OverlayValueReadout::zeroFraction() const
{
    return std::clamp(-yMin_ / (yMax_ - yMin_), 0.0, 1.0);
}
