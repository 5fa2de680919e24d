#include "FixedPoint.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace Brevix_API {

namespace {

/// The digits of `value` rounded to `decimals` decimals, as to_chars writes them, when that
/// can be had from integer arithmetic: |value| x 10^decimals below 2^31 and not so near a
/// half that the product's rounding error could tip it. False otherwise (to_chars decides).
bool FastFixed(char* buffer, char*& end, double value, int decimals)
{
    static constexpr double Scale[] = {1.0, 10.0, 100.0, 1000.0};
    if (decimals < 0 || decimals > 3)
        return false;
    const double scaled = std::abs(value) * Scale[decimals];
    // Below 2^31 the product is off by at most 2^-23, far less than the margin to the tie.
    if (!(scaled < 2147483648.0))
        return false;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    // The product is within half an ulp of the exact one; keep well away from the tie.
    if (std::abs(fraction - 0.5) < 1e-6)
        return false;
    auto digits = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
    char reversed[24];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    } while (digits > 0 || n <= decimals);
    char* p = buffer;
    // A value that rounds to zero keeps its sign here as to_chars does; the caller drops it.
    if (std::signbit(value))
        *p++ = '-';
    for (int i = n - 1; i >= 0; --i) {
        *p++ = reversed[i];
        if (i == decimals && decimals > 0)
            *p++ = '.';
    }
    end = p;
    return true;
}

} // namespace

void AppendFixed(QByteArray& out, double value, int decimals, int width)
{
    char fast[48];
    char* fastEnd = nullptr;
    if (FastFixed(fast, fastEnd, value, decimals)) {
        const char* begin = fast;
        if (*begin == '-') {
            bool allZero = true;
            for (const char* p = begin + 1; p < fastEnd && allZero; ++p)
                allZero = *p == '0' || *p == '.';
            if (allZero)
                ++begin;
        }
        for (qsizetype i = fastEnd - begin; i < width; ++i)
            out.append(' ');
        out.append(begin, fastEnd - begin);
        return;
    }

    // to_chars never looks at the C locale, which Qt sets from the environment.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) {
        const QByteArray text = QByteArray::number(value, 'f', decimals);
        for (qsizetype i = text.size(); i < width; ++i)
            out.append(' ');
        out.append(text);
        return;
    }
    const char* begin = buffer;
    if (*begin == '-') {
        bool allZero = true;
        for (const char* p = begin + 1; p < end && allZero; ++p)
            allZero = *p == '0' || *p == '.';
        if (allZero)
            ++begin;
    }
    for (qsizetype i = end - begin; i < width; ++i)
        out.append(' ');
    out.append(begin, end - begin);
}

QString FormatFixed(double value, int decimals, int width)
{
    QByteArray text;
    AppendFixed(text, value, decimals, width);
    return QString::fromLatin1(text);
}

} // namespace Brevix_API
