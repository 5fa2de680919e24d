#pragma once

#include <cstdint>

#include <QElapsedTimer>
#include <QIODevice>
#include <QString>

namespace kelvane::cli {

/// One progress line: "  12.0 KiB of 24.0 KiB [#####-----]  11.5 KiB/s  0:01 left".
/// A total of 0 or less is unknown: only the bytes and the rate are shown. The time left
/// appears once a rate is known. A bar width of 0 leaves the bar out.
QString FormatProgress(std::int64_t done, std::int64_t total, double elapsedSeconds, int barWidth = 24);

/// A byte count in B, KiB or MiB with one decimal ("512 B", "1.5 KiB", "8.0 MiB").
QString FormatBytes(std::int64_t bytes);

/// A progress bar redrawn in place on a terminal (carriage return, no line feed), at most
/// every 200 ms; does nothing when disabled, so output redirected to a file stays clean.
class ProgressBar
{
public:
    ProgressBar(QIODevice& terminal, bool enabled, std::int64_t total);
    void update(std::int64_t done);
    /// Draws the final state and ends the line.
    void finish(std::int64_t done);
    /// A line of its own above the bar (the bar is drawn again on its next update); written
    /// as a plain line when the bar is disabled.
    void message(const QString& text);

private:
    void draw(std::int64_t done);

    QIODevice& m_terminal;
    bool m_enabled;
    std::int64_t m_total;
    QElapsedTimer m_clock;
    std::int64_t m_lastDrawMs = -1;
    qsizetype m_lastWidth = 0;
};

} // namespace kelvane::cli
