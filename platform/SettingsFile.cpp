#include "SettingsFile.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kelvane::platform {

namespace {

// The file is kept as its lines so that comments, blank lines, unknown keys and the
// spelling of names survive every rewrite; only the value part of a changed key moves.
struct Line
{
    enum class Kind
    {
        Other,
        Section,
        Entry
    };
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

// EightBit: a file that is not UTF-8. On Windows that is the user's ANSI code page, which
// older Windows builds and other Windows programs write; elsewhere Latin-1.
enum class Encoding
{
    Utf8,
    Utf8Bom,
    Utf16Le,
    Utf16Be,
    EightBit
};

QString decodeEightBit(const QByteArray& bytes)
{
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(bytes);
#else
    return QString::fromLatin1(bytes);
#endif
}

// What the user knows the 8-bit encoding by.
QString eightBitName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("the Windows code page %1").arg(GetACP());
#else
    return QStringLiteral("Latin-1");
#endif
}

// The bytes of `text` in the 8-bit encoding; nullopt when it cannot hold every character.
std::optional<QByteArray> encodeEightBit(const QString& text)
{
#ifdef Q_OS_WIN
    QByteArray bytes = text.toLocal8Bit();
    if (QString::fromLocal8Bit(bytes) != text)
        return std::nullopt;
    return bytes;
#else
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return std::nullopt;
    return text.toLatin1();
#endif
}

// Decodes the file and tells its encoding; empty when the bytes are not text.
std::optional<QString> decodeFile(const QByteArray& bytes, Encoding& encoding)
{
    const auto decodeStrict = [](QStringConverter::Encoding from, QByteArrayView data) -> std::optional<QString> {
        QStringDecoder decoder(from, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(data);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    };
    std::optional<QString> text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        encoding = Encoding::Utf8Bom;
        text = decodeStrict(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        encoding = Encoding::Utf16Le;
        text = decodeStrict(QStringConverter::Utf16LE, QByteArrayView(bytes).sliced(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = Encoding::Utf16Be;
        text = decodeStrict(QStringConverter::Utf16BE, QByteArrayView(bytes).sliced(2));
    } else if (bytes.contains('\0')) {
        return std::nullopt;
    } else {
        // Files written by older Windows builds are in the ANSI code page; anything that is
        // not valid UTF-8 is taken as 8-bit text rather than turned into replacement characters.
        encoding = Encoding::Utf8;
        text = decodeStrict(QStringConverter::Utf8, bytes);
        if (!text) {
            encoding = Encoding::EightBit;
            text = decodeEightBit(bytes);
        }
    }
    if (!text || text->contains(QChar(0)))
        return std::nullopt;
    return text;
}

// The first character of `text` that the file's encoding cannot hold; empty when it holds all.
QString firstUnencodable(const QString& text, Encoding encoding)
{
    if (encoding != Encoding::EightBit)
        return {};
    for (const QChar c : text)
        if (!encodeEightBit(QString(c)))
            return QString(c);
    return {};
}

std::optional<QByteArray> encodeFile(const QString& text, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8: return text.toUtf8();
    case Encoding::Utf8Bom: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        QStringEncoder encoder(encoding == Encoding::Utf16Le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                               QStringConverter::Flag::WriteBom);
        return QByteArray(encoder.encode(text));
    }
    case Encoding::EightBit: return encodeEightBit(text);
    }
    return std::nullopt;
}

} // namespace

struct SettingsFile::Impl
{
    QString path;
    std::vector<Line> lines;
    // A file that exists but could not be read is never overwritten: that would lose
    // every setting in it.
    bool readFailed = false;
    QString readError;
    Encoding encoding = Encoding::Utf8;
    QString lastError;
    WriteFailureHandler onWriteFailure;
    ValueRefusedHandler onValueRefused;

    void load()
    {
        QFile file(path);
        if (!file.exists())
            return;
        if (!file.open(QIODevice::ReadOnly)) {
            readFailed = true;
            readError = QStringLiteral("it cannot be read: %1; it is left as it is").arg(file.errorString());
            return;
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            readFailed = true;
            readError = QStringLiteral("it cannot be read: %1; it is left as it is").arg(file.errorString());
            lines.clear();
            return;
        }
        const std::optional<QString> decoded = decodeFile(bytes, encoding);
        if (!decoded) {
            readFailed = true;
            readError = QStringLiteral("it is not a text file; it is left as it is");
            return;
        }
        const QString& text = *decoded;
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

    bool fail(const QString& reason)
    {
        lastError = reason;
        if (onWriteFailure)
            onWriteFailure(path, reason);
        return false;
    }

    bool save()
    {
        if (readFailed)
            return fail(readError);
        QString text;
        for (const Line& line : lines)
            text += line.text + lineEnd;
        const std::optional<QByteArray> bytes = encodeFile(text, encoding);
        if (!bytes)
            return fail(QStringLiteral("a value cannot be written in the file's character encoding"));
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return fail(file.errorString());
        if (file.write(*bytes) != bytes->size()) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return fail(reason);
        }
        if (!file.commit())
            return fail(file.errorString());
        lastError.clear();
        return true;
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

void SettingsFile::setWriteFailureHandler(WriteFailureHandler handler)
{
    m_impl->onWriteFailure = std::move(handler);
}

void SettingsFile::setValueRefusedHandler(ValueRefusedHandler handler)
{
    m_impl->onValueRefused = std::move(handler);
}

QString SettingsFile::lastError() const
{
    return m_impl->lastError;
}

bool SettingsFile::checkWritable(QString* reason) const
{
    QString why;
    if (m_impl->readFailed) {
        why = m_impl->readError;
    } else {
        // Opening a save file creates its temporary beside the target and checks that an
        // existing file may be replaced; cancelling removes the temporary again.
        QSaveFile file(m_impl->path);
        if (file.open(QIODevice::WriteOnly))
            file.cancelWriting();
        else
            why = file.errorString();
    }
    if (reason)
        *reason = why;
    return why.isEmpty();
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
    if (s.contains(QLatin1Char(']')) || hasLineBreak(s) || k.contains(QLatin1Char('=')) || hasLineBreak(k)
        || k.startsWith(QLatin1Char('[')) || k.startsWith(QLatin1Char(';')) || k.startsWith(QLatin1Char('#')))
        return false;
    QString v = value;
    v.replace(QLatin1String("\r\n"), QLatin1String(" "));
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    v = v.trimmed();
    // Checked before the value goes into memory: once there, every later save of any setting
    // would fail on it.
    for (const QString& part : {s, k, v}) {
        const QString bad = firstUnencodable(part, m_impl->encoding);
        if (bad.isEmpty())
            continue;
        const QString reason =
            QStringLiteral("the file is written in %1, which has no character \"%2\"").arg(eightBitName(), bad);
        m_impl->lastError = reason;
        if (m_impl->onValueRefused)
            m_impl->onValueRefused(s, k, v, reason);
        return false;
    }
    m_impl->set(s, k, v);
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
