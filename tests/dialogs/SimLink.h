#pragma once

// A connected logger for the dialog tests: the in-process simulator on a pty, opened through
// the protocol layer exactly as the main window does it. Also resets the protocol's
// process-wide state, so that each test starts from a fresh program.

#include <vector>

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "Brevix_API.h"
#include "MessageBox.h"
#include "Simulator.h"

namespace kelvane::dialogs::testing {

inline void ResetProtocolState()
{
    Brevix_API::AccScaleX = Brevix_API::AccScaleY = Brevix_API::AccScaleZ = 1.0;
    Brevix_API::AccOffsetX = Brevix_API::AccOffsetY = Brevix_API::AccOffsetZ = 0.0;
    Brevix_API::TempOffset = 0.0;
}

class SimLinkTest : public ::testing::Test
{
protected:
    explicit SimLinkTest(sim::Scenario scenario = sim::Scenario::Empty)
        : m_sim(scenario)
    {
    }

    void SetUp() override
    {
        ResetProtocolState();
        platform::SetMessageAnswerer([this](const platform::MessageRequest& r) {
            messages.push_back(r);
            return QMessageBox::Ok;
        });
        const QString path = m_sim.start();
        ASSERT_FALSE(path.isEmpty()) << m_sim.errorString().toStdString();
        Brevix_API::ComPort = path;
        ASSERT_EQ(Brevix_API::ConnectLogger(), 0);
        ASSERT_TRUE(Brevix_API::PortOpen);
        m_sim.clearRequests();
    }

    void TearDown() override
    {
        Brevix_API::DisconnectLogger();
        m_sim.stop();
        platform::SetMessageAnswerer({});
        ResetProtocolState();
    }

    /// Requests with this command code the logger received since the last clearRequests().
    std::vector<sim::ReceivedRequest> requestsWith(std::uint8_t cmd) const
    {
        std::vector<sim::ReceivedRequest> out;
        for (const auto& r : m_sim.requests())
            if (r.cmd == cmd)
                out.push_back(r);
        return out;
    }

    /// Bytes waiting in the program's receive path (the kernel buffer included).
    static std::int64_t pendingInput() { return Brevix_API::LoggerPort ? Brevix_API::LoggerPort->waitingBytes() : 0; }

    sim::Simulator m_sim;
    std::vector<platform::MessageRequest> messages;
};

} // namespace kelvane::dialogs::testing
