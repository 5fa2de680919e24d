/*
 * Turns byte counts and elapsed time into one line of text and keeps that line current on a
 * terminal. ProgressBar starts its clock on construction, so rates are averages since then.
 * Updates pass a time throttle before draw(), while finish() skips it. The width and time of the
 * last draw are shared state that message() resets.
 */
#include "DownloadProgress.h"

#include <algorithm>
#include <cmath>

namespace kelvane::cli {

namespace {

constexpr std::int64_t RedrawIntervalMs = 200;

QString FormatDuration(double seconds)
{
    // Rounding to whole seconds first lets carries work: 59.6 gives 1:00, and 3725 gives 1:02:05.
    const auto total = static_cast<std::int64_t>(std::llround(seconds));
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = total / 60 % 60;
    const std::int64_t secs = total % 60;
    const QString tail = QStringLiteral("%1").arg(secs, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(tail);
    return QStringLiteral("%1:%2").arg(minutes).arg(tail);
}

} // namespace

QString FormatBytes(std::int64_t bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(bytes / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MiB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1);
}

QString FormatProgress(std::int64_t done, std::int64_t total, double elapsedSeconds, int barWidth)
{
    done = std::max<std::int64_t>(done, 0);
    const bool knownTotal = total > 0;
    if (knownTotal)
        done = std::min(done, total);
    QString line = FormatBytes(done).rightJustified(10, QLatin1Char(' '));
    if (knownTotal)
        line += QStringLiteral(" of ") + FormatBytes(total);
    if (knownTotal && barWidth > 0) {
        // Multiplying before the integer division keeps the fraction: 12 of 24 bytes at width 24
        // fills 12 cells. Rounding down means a full bar appears only at the total, and the clamp
        // above keeps the remainder from going negative.
        const auto filled = static_cast<int>(done * barWidth / total);
        line += QStringLiteral(" [") + QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char('-'))
                + QLatin1Char(']');
    }
    // Both must be positive, or the divisions by elapsed time and by rate would divide by zero.
    if (elapsedSeconds > 0 && done > 0) {
        const double rate = done / elapsedSeconds;
        line += QStringLiteral("  ") + FormatBytes(static_cast<std::int64_t>(rate)) + QStringLiteral("/s");
        if (knownTotal)
            line += QStringLiteral("  ") + FormatDuration((total - done) / rate) + QStringLiteral(" left");
    }
    return line;
}

ProgressBar::ProgressBar(QIODevice& terminal, bool enabled, std::int64_t total)
    : m_terminal(terminal)
    , m_enabled(enabled)
    , m_total(total)
{
    m_clock.start();
}

void ProgressBar::update(std::int64_t done)
{
    if (!m_enabled)
        return;
    const std::int64_t now = m_clock.elapsed();
    // A negative last draw time means nothing is on screen, so the first update draws at once.
    if (m_lastDrawMs >= 0 && now - m_lastDrawMs < RedrawIntervalMs)
        return;
    m_lastDrawMs = now;
    draw(done);
}

void ProgressBar::finish(std::int64_t done)
{
    if (!m_enabled)
        return;
    draw(done);
    m_terminal.write("\n");
}

void ProgressBar::message(const QString& text)
{
    QString line = text;
    // Padding covers the rest of a longer bar, since the carriage return only moves the cursor.
    if (m_enabled && line.size() < m_lastWidth)
        line += QString(m_lastWidth - line.size(), QLatin1Char(' '));
    m_terminal.write((m_enabled ? "\r" : "") + line.toUtf8() + "\n");
    // The cursor is now on an empty line, so nothing needs blanking and the next update need not
    // wait.
    m_lastWidth = 0;
    m_lastDrawMs = -1;
}

void ProgressBar::draw(std::int64_t done)
{
    QString line = FormatProgress(done, m_total, m_clock.elapsed() / 1000.0);
    const qsizetype width = line.size();
    // Blank out what a longer previous line left behind.
    if (width < m_lastWidth)
        line += QString(m_lastWidth - width, QLatin1Char(' '));
    m_lastWidth = width;
    m_terminal.write("\r" + line.toUtf8());
}

} // namespace kelvane::cli
