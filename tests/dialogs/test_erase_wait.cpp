/*
 * Drives a real erase-wait form through its child widgets and checks its texts, timer, elapsed
 * display and abort flag. The fixture replaces the message box with a callback that records each
 * request and returns a preset answer, so no test blocks on a dialog. Abort and Escape both go
 * through that confirmation, whereas a close from code does not. The answer must be set before the
 * click or key press, and the callback is removed after each test.
 */
#include <optional>

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "MessageBox.h"
#include "UF_EraseWait.h"

namespace {

using kelvane::dialogs::TEraseWaitForm;
using kelvane::platform::MessageRequest;
using kelvane::platform::SetMessageAnswerer;

class EraseWait : public ::testing::Test
{
protected:
    // The answerer is installed before the form is shown, so a confirmation can't open a real box.
    // It reads the answer member when called, not when installed, which lets a test change the
    // reply after SetUp has run.
    void SetUp() override
    {
        SetMessageAnswerer([this](const MessageRequest& r) {
            requests.push_back(r);
            return answer;
        });
        form.show();
    }
    // The callback captures this fixture's pointer, and each test gets a new fixture. Leaving it
    // installed would let a later message request reach a destroyed object.
    void TearDown() override { SetMessageAnswerer({}); }

    // These lookups go by Qt object name and yield null when no child matches, so renaming a
    // widget in the form breaks the tests that use it.
    QLineEdit* elapsedEdit() { return form.findChild<QLineEdit*>("TimeElapsedEdit"); }
    QTimer* timer() { return form.findChild<QTimer*>("ElapsedTimer"); }
    QPushButton* abortButton() { return form.findChild<QPushButton*>("AbortButton"); }

    // A test that sets no answer declines the confirmation.
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    std::vector<MessageRequest> requests;
    // Declared last, so it is destroyed before the answer and the request list that the callback
    // uses.
    TEraseWaitForm form;
};

TEST_F(EraseWait, ControlsCarryTheirTexts)
{
    EXPECT_EQ(form.findChild<QLabel*>("Label1")->text(),
              "Erase of memory in progress. \nPlease wait, this may take up to 2 minutes if \n"
              "the memory was completely filled.");
    EXPECT_EQ(form.findChild<QLabel*>("Label2")->text(), "Time elapsed");
    EXPECT_EQ(elapsedEdit()->toolTip(), "This field shows the time elapsed in seconds \n"
                                        "since the memory erase operation was started.\n"
                                        "Please be patient, it may take up to 2 minutes.");
    EXPECT_EQ(abortButton()->text(), "Abort");
}

TEST_F(EraseWait, ShowStartsTimerAndResetsState)
{
    EXPECT_EQ(form.objectName(), "EraseWaitForm");
    EXPECT_EQ(form.windowTitle(), "Erase memory");
    EXPECT_FALSE(form.isModal());
    ASSERT_NE(timer(), nullptr);
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(timer()->interval(), 20);
    EXPECT_FALSE(form.Aborted);
    EXPECT_TRUE(elapsedEdit()->isReadOnly());
}

TEST_F(EraseWait, ElapsedSecondsShownWithOneDecimal)
{
    // The time-of-day clock has hundredths resolution, so 0.2 s is a safe first step.
    QTRY_VERIFY_WITH_TIMEOUT(elapsedEdit()->text().toDouble() >= 0.2, 3000);
    // The timer keeps updating the field while events are processed, so one copy of the text
    // serves both the format check and the upper bound.
    const QString text = elapsedEdit()->text();
    EXPECT_TRUE(QRegularExpression("^[0-9]+\\.[0-9]$").match(text).hasMatch()) << text.toStdString();
    EXPECT_LT(text.toDouble(), 2.0);
}

struct AbortCase
{
    const char* name;
    QMessageBox::StandardButton answer;
    bool aborted;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const AbortCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joining the plain fixture with WithParamInterface reuses its form and callback; TestWithParam
// would bring in a second Test base.
class EraseWaitAbort : public EraseWait, public ::testing::WithParamInterface<AbortCase>
{
};

TEST_P(EraseWaitAbort, ConfirmationDecidesAndWindowStaysOpen)
{
    // Set first, because the confirmation is requested while the click is being delivered.
    answer = GetParam().answer;
    QTest::mouseClick(abortButton(), Qt::LeftButton);
    // A fatal assertion, since indexing requests[0] below would be undefined on an empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].caption, "Confirm");
    EXPECT_EQ(requests[0].text, "Pressing Abort will not stop the Erase of the memory of the Brevix. It will only return "
                                "control to the program. Press OK to abort erase or press Esc.");
    EXPECT_EQ(requests[0].icon, QMessageBox::Question);
    EXPECT_EQ(requests[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    // The public field and the accessor must agree. Whatever the answer, the form stays visible
    // and its timer keeps running, because closing is left to the caller.
    EXPECT_EQ(form.Aborted, GetParam().aborted);
    EXPECT_EQ(form.aborted(), GetParam().aborted);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(timer()->isActive());
}

// Only Ok sets the flag; Cancel and Escape both leave it false. The lambda turns each name into a
// test name suffix, so names must be unique and hold only characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Answers, EraseWaitAbort,
                         ::testing::Values(AbortCase{"Ok", QMessageBox::Ok, true},
                                           AbortCase{"Cancel", QMessageBox::Cancel, false},
                                           AbortCase{"Escape", QMessageBox::Escape, false}),
                         [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

TEST_F(EraseWait, CloseStopsTimerWithoutAborting)
{
    // Closing from code is how the caller ends the wait: it hides the form and stops the timer,
    // but asks nothing and leaves the abort flag unset.
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(timer()->isActive());
    EXPECT_FALSE(form.Aborted);
    EXPECT_TRUE(requests.empty());
}

// Hiding the window would leave the caller waiting unseen: Escape asks what Abort asks, and the
// window stays until the caller closes it. (The title-bar close, which needs a window system,
// is tested on X in the main window's tests.)
struct UserCloseCase
{
    const char* name;
    // The user's action is stored as a function, so another way of closing can be covered by
    // adding a row to the instantiation.
    void (*close)(TEraseWaitForm&);
    QMessageBox::StandardButton answer;
    bool aborted;
};

void PrintTo(const UserCloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class EraseWaitUserClose : public EraseWait, public ::testing::WithParamInterface<UserCloseCase>
{
};

TEST_P(EraseWaitUserClose, IsTheSameAsAbort)
{
    const UserCloseCase& c = GetParam();
    answer = c.answer;
    c.close(form);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].caption, "Confirm");
    EXPECT_EQ(requests[0].text, "Pressing Abort will not stop the Erase of the memory of the Brevix. It will only return "
                                "control to the program. Press OK to abort erase or press Esc.");
    EXPECT_EQ(form.Aborted, c.aborted);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(timer()->isActive());
}

// The key goes to the form itself, not to a focused child, so it is the form's own Escape handling
// that is exercised.
void pressEscape(TEraseWaitForm& form)
{
    QTest::keyClick(&form, Qt::Key_Escape);
}

INSTANTIATE_TEST_SUITE_P(Ways, EraseWaitUserClose,
                         ::testing::Values(UserCloseCase{"EscapeOk", pressEscape, QMessageBox::Ok, true},
                                           UserCloseCase{"EscapeCancel", pressEscape, QMessageBox::Cancel, false}),
                         [](const ::testing::TestParamInfo<UserCloseCase>& info) { return std::string(info.param.name); });

TEST_F(EraseWait, ShowingAgainClearsAbortedAndElapsed)
{
    // Both states must be dirty before the second show, or the reset would prove nothing: the flag
    // is set through Ok, and the wait lasts until a tick has replaced the initial "0".
    answer = QMessageBox::Ok;
    abortButton()->click();
    ASSERT_TRUE(form.Aborted);
    QTRY_VERIFY_WITH_TIMEOUT(elapsedEdit()->text() != "0", 3000);
    form.close();
    form.show();
    EXPECT_FALSE(form.Aborted);
    EXPECT_TRUE(timer()->isActive());
    // The restarted timer may or may not have fired by now, so the untouched "0" and a small fresh
    // reading such as "0.1" both pass.
    EXPECT_TRUE(elapsedEdit()->text() == "0" || elapsedEdit()->text().toDouble() < 0.5);
}

} // namespace
