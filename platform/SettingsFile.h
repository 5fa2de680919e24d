#pragma once

#include <functional>
#include <memory>

#include <QString>

namespace kelvane::platform {

/// The program's INI settings file ("Brevix.ini").
///
/// Section and key names match without regard to case; every write reaches the file at
/// once; a missing file reads as empty; a value that cannot be read as the wanted type
/// gives the default; booleans are written "1"/"0" and read as true only when the first
/// character is "1" (absent or empty gives the default); numbers use "." whatever the
/// locale. A write with an empty section or key is dropped.
///
/// The file is written back in the encoding it was read in (UTF-8 with or without a byte-order
/// mark, UTF-16 with its mark, or the 8-bit code page of older builds). A file that cannot be
/// read as text is never written: every setting in it would be lost.
class SettingsFile
{
public:
    explicit SettingsFile(const QString& path);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    QString path() const;

    /// Called after a write that could not reach the file, with the path and the system's reason.
    using WriteFailureHandler = std::function<void(const QString& path, const QString& reason)>;
    void setWriteFailureHandler(WriteFailureHandler handler);
    /// Called when a write is refused because the file's character encoding (an 8-bit code page
    /// of older builds) cannot hold the value or a name: with the section, the key, the value
    /// and the reason. The value is not kept, not even in memory; every other write goes on.
    using ValueRefusedHandler =
        std::function<void(const QString& section, const QString& key, const QString& value, const QString& reason)>;
    void setValueRefusedHandler(ValueRefusedHandler handler);
    /// Why the last write failed; empty after a write that succeeded.
    QString lastError() const;
    /// True when writes can reach the file: it could be read as text (or is absent) and a new
    /// version can be written beside it. Changes nothing on disk. `reason` gets why not.
    bool checkWritable(QString* reason = nullptr) const;

    QString readString(const QString& section, const QString& key, const QString& def) const;
    int readInteger(const QString& section, const QString& key, int def) const;
    double readFloat(const QString& section, const QString& key, double def) const;
    bool readBool(const QString& section, const QString& key, bool def) const;

    /// Each write returns false when the file could not be written (the value is kept in memory),
    /// or when the value was refused for the file's encoding (then it is not).
    /// The file is replaced whole through a temporary file, so a crash never leaves half of it;
    /// lines end in CR LF. A write dropped for an empty section or key returns true; a section
    /// name with "]" or a line break, or a key with "=" or a line break, is refused (false);
    /// line breaks in a value are written as blanks.
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    /// Written in fixed-point with `decimals` decimals and "." as the separator.
    bool writeFloat(const QString& section, const QString& key, double value, int decimals = 2);
    bool writeBool(const QString& section, const QString& key, bool value);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kelvane::platform
