#pragma once

#include <memory>
#include <vector>

#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "MessageBox.h"
#include "SettingsFile.h"

/// Each chart test runs in a folder of its own, which is also the working directory the images
/// go to, with its own Brevix.ini. Message boxes are answered here and kept for the test to read:
/// Ok, or m_yesNo where the box asks Yes or No.
class ChartFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
        m_settings = std::make_unique<kelvane::platform::SettingsFile>(m_dir.filePath(QStringLiteral("Brevix.ini")));
        kelvane::platform::SetMessageAnswerer([this](const kelvane::platform::MessageRequest& r) {
            m_messages.push_back(r);
            return r.buttons.testFlag(QMessageBox::Yes) ? m_yesNo : QMessageBox::Ok;
        });
    }
    void TearDown() override
    {
        kelvane::platform::SetMessageAnswerer({});
        QDir::setCurrent(m_previousDir);
    }

    QTemporaryDir m_dir;
    QString m_previousDir;
    std::unique_ptr<kelvane::platform::SettingsFile> m_settings;
    std::vector<kelvane::platform::MessageRequest> m_messages;
    QMessageBox::StandardButton m_yesNo = QMessageBox::Ok;
};
