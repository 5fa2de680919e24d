#include "SettingsFile.h"

#include <cmath>
#include <optional>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace kelvane::platform {

namespace {

// The file is kept as its lines so that comments, blank lines, unknown keys and the
// spelling of names survive every rewrite; only the value part of a changed key moves.
struct Line
{
    enum class Kind { Other, Section, Entry };
    Kind kind = Kind::Other;
    QString text;  // the whole line as it stands in the file
    QString name;  // section name or key, trimmed
    QString value; // entries only, trimmed
};

const QLatin1String lineEnd("\r\n");

Line parseLine(const QString& text)
{
    Line line;
    line.text = text;
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        if (close > 0) {
            line.kind = Line::Kind::Section;
            line.name = trimmed.mid(1, close - 1).trimmed();
        }
        return line;
    }
    if (trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
        return line;
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq > 0) {
        line.kind = Line::Kind::Entry;
        line.name = trimmed.left(eq).trimmed();
        line.value = trimmed.mid(eq + 1).trimmed();
    }
    return line;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasLineBreak(const QString& s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

QString decodeFile(const QByteArray& bytes)
{
    // Files written by older Windows builds are in the ANSI code page; anything that is
    // not valid UTF-8 is taken as Latin-1 rather than turned into replacement characters.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

} // namespace

struct SettingsFile::Impl
{
    QString path;
    std::vector<Line> lines;
    // A file that exists but could not be read is never overwritten: that would lose
    // every setting in it.
    bool readFailed = false;

    void load()
    {
        QFile file(path);
        if (!file.exists())
            return;
        if (!file.open(QIODevice::ReadOnly)) {
            readFailed = true;
            return;
        }
        const QString text = decodeFile(file.readAll());
        if (file.error() != QFileDevice::NoError) {
            readFailed = true;
            lines.clear();
            return;
        }
        QStringList split = text.split(QLatin1Char('\n'));
        if (!split.isEmpty() && split.last().isEmpty())
            split.removeLast();
        for (QString& s : split) {
            if (s.endsWith(QLatin1Char('\r')))
                s.chop(1);
            lines.push_back(parseLine(s));
        }
    }

    // Index of the first section header with this name, or npos.
    std::optional<std::size_t> findSection(const QString& section) const
    {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].kind == Line::Kind::Section && sameName(lines[i].name, section))
                return i;
        return std::nullopt;
    }

    // End of the section that starts at header index `start` (the next header or the end).
    std::size_t sectionEnd(std::size_t start) const
    {
        std::size_t i = start + 1;
        while (i < lines.size() && lines[i].kind != Line::Kind::Section)
            ++i;
        return i;
    }

    std::optional<std::size_t> findEntry(const QString& section, const QString& key) const
    {
        const auto header = findSection(section);
        if (!header)
            return std::nullopt;
        const std::size_t end = sectionEnd(*header);
        for (std::size_t i = *header + 1; i < end; ++i)
            if (lines[i].kind == Line::Kind::Entry && sameName(lines[i].name, key))
                return i;
        return std::nullopt;
    }

    std::optional<QString> value(const QString& section, const QString& key) const
    {
        const QString s = section.trimmed();
        const QString k = key.trimmed();
        if (s.isEmpty() || k.isEmpty())
            return std::nullopt;
        if (const auto i = findEntry(s, k))
            return lines[*i].value;
        return std::nullopt;
    }

    void set(const QString& section, const QString& key, const QString& value)
    {
        if (const auto i = findEntry(section, key)) {
            Line& line = lines[*i];
            line.value = value;
            line.text = line.name + QLatin1Char('=') + value;
            return;
        }
        Line entry = parseLine(key + QLatin1Char('=') + value);
        if (const auto header = findSection(section)) {
            // After the section's last entry, so trailing blank lines stay between sections.
            std::size_t at = *header + 1;
            const std::size_t end = sectionEnd(*header);
            for (std::size_t i = *header + 1; i < end; ++i)
                if (lines[i].kind == Line::Kind::Entry)
                    at = i + 1;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
            return;
        }
        if (!lines.empty() && !lines.back().text.trimmed().isEmpty())
            lines.push_back(parseLine(QString()));
        lines.push_back(parseLine(QLatin1Char('[') + section + QLatin1Char(']')));
        lines.push_back(entry);
    }

    bool save() const
    {
        if (readFailed)
            return false;
        QString text;
        for (const Line& line : lines)
            text += line.text + lineEnd;
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const QByteArray bytes = text.toUtf8();
        if (file.write(bytes) != bytes.size()) {
            file.cancelWriting();
            return false;
        }
        return file.commit();
    }
};

SettingsFile::SettingsFile(const QString& path)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->path = path;
    m_impl->load();
}

SettingsFile::~SettingsFile() = default;

QString SettingsFile::path() const
{
    return m_impl->path;
}

QString SettingsFile::readString(const QString& section, const QString& key, const QString& def) const
{
    return m_impl->value(section, key).value_or(def);
}

int SettingsFile::readInteger(const QString& section, const QString& key, int def) const
{
    const auto v = m_impl->value(section, key);
    if (!v)
        return def;
    bool ok = false;
    const int n = v->toInt(&ok, 10);
    return ok ? n : def;
}

double SettingsFile::readFloat(const QString& section, const QString& key, double def) const
{
    const auto v = m_impl->value(section, key);
    if (!v)
        return def;
    // QString::toDouble always uses "." whatever the default locale says.
    bool ok = false;
    const double d = v->toDouble(&ok);
    return ok && std::isfinite(d) ? d : def;
}

bool SettingsFile::readBool(const QString& section, const QString& key, bool def) const
{
    const auto v = m_impl->value(section, key);
    if (!v || v->isEmpty())
        return def;
    return v->front() == QLatin1Char('1');
}

bool SettingsFile::writeString(const QString& section, const QString& key, const QString& value)
{
    const QString s = section.trimmed();
    const QString k = key.trimmed();
    if (s.isEmpty() || k.isEmpty())
        return true;
    // A name that would end the header or the key early, or a line break anywhere, would
    // let a value coming from outside (a device ID, a file name) forge other keys.
    if (s.contains(QLatin1Char(']')) || hasLineBreak(s) || k.contains(QLatin1Char('='))
        || hasLineBreak(k) || k.startsWith(QLatin1Char('[')) || k.startsWith(QLatin1Char(';'))
        || k.startsWith(QLatin1Char('#')))
        return false;
    QString v = value;
    v.replace(QLatin1String("\r\n"), QLatin1String(" "));
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_impl->set(s, k, v.trimmed());
    return m_impl->save();
}

bool SettingsFile::writeInteger(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool SettingsFile::writeFloat(const QString& section, const QString& key, double value, int decimals)
{
    return writeString(section, key, QString::number(value, 'f', decimals));
}

bool SettingsFile::writeBool(const QString& section, const QString& key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace kelvane::platform
