// The two home-made controls of the main window: the radio group whose handler must also run
// for program-made changes (and nested inside itself), and the file-name edit with its browse
// button.
#include <functional>
#include <vector>

#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "FileNameEdit.h"
#include "ModeSelectGroup.h"

using kelvane::mainwindow::FileNameEdit;
using kelvane::mainwindow::ModeSelectGroup;

namespace {

// One step: the user clicks item `index`, or the program calls setItemIndex(index).
struct Step
{
    bool userClick;
    // For a click this must be an existing button, 0 or 1 here, because the helper dereferences
    // what button() returns. A program step may also use -1 or an index past the end, and both
    // clear the selection.
    int index;
};

struct SelectionCase
{
    const char* name;
    std::vector<Step> steps;
    std::vector<int> reported;
    int finalIndex;
};

class ModeSelectSequence : public ::testing::TestWithParam<SelectionCase>
{
};

// A user's click lands on the indicator or the caption, not on the empty rest of the row.
void userClick(QRadioButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    // initFrom takes over the widget's general state but not the caption. Without the text the
    // style would compute a click area for an empty label.
    option.text = button->text();
    const QRect hit = button->style()->subElementRect(QStyle::SE_RadioButtonClickRect, &option, button);
    QTest::mouseClick(button, Qt::LeftButton, {}, hit.center());
}

std::vector<int> runSteps(ModeSelectGroup& group, const std::vector<Step>& steps)
{
    std::vector<int> reported;
    QObject::connect(&group, &ModeSelectGroup::itemIndexChanged, &group,
                     [&reported](int index) { reported.push_back(index); });
    // Shown before any click, so that the buttons have their laid-out size when the click position
    // is computed from it.
    group.show();
    for (const Step& step : steps) {
        if (step.userClick)
            userClick(group.button(step.index));
        else
            group.setItemIndex(step.index);
    }
    return reported;
}

} // namespace

TEST_P(ModeSelectSequence, ReportsEachChangeOnce)
{
    const SelectionCase& c = GetParam();
    ModeSelectGroup group(QStringLiteral("Logging mode"), {QStringLiteral("Idle"), QStringLiteral("Sample&store")});
    EXPECT_EQ(group.itemIndex(), -1);
    EXPECT_EQ(runSteps(group, c.steps), c.reported);
    EXPECT_EQ(group.itemIndex(), c.finalIndex);
}

// The two buttons have the indexes 0 and 1. In OutOfRangeClears the program selects 0 and then 7:
// 7 names no item, so the selection is cleared and -1 is reported, giving {0, -1}. In
// ProgramThenUser the third step selects 1, which the click has already selected, and the list
// stays {0, 1}.
INSTANTIATE_TEST_SUITE_P(
    Steps, ModeSelectSequence,
    ::testing::Values(SelectionCase{"NothingSelectedAtStart", {}, {}, -1}, SelectionCase{"UserClick", {{true, 1}}, {1}, 1},
                      SelectionCase{"UserClicksSelectedItemAgain", {{true, 1}, {true, 1}}, {1}, 1},
                      SelectionCase{"UserMovesSelection", {{true, 0}, {true, 1}, {true, 0}}, {0, 1, 0}, 0},
                      SelectionCase{"ProgramSelects", {{false, 0}}, {0}, 0},
                      SelectionCase{"ProgramSelectsSameItem", {{false, 1}, {false, 1}}, {1}, 1},
                      SelectionCase{"ProgramClears", {{false, 1}, {false, -1}}, {1, -1}, -1},
                      SelectionCase{"ClearingNothingIsNoChange", {{false, -1}}, {}, -1},
                      SelectionCase{"OutOfRangeClears", {{false, 0}, {false, 7}}, {0, -1}, -1},
                      SelectionCase{"ProgramThenUser", {{false, 0}, {true, 1}, {false, 1}}, {0, 1}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The handler that changes the selection from inside itself, as the refusal of a recording
// and the lost connection do: every nested change is reported at once, in order.
struct NestedCase
{
    const char* name;
    int first;
    std::function<int(int)> reaction; // index to select when `index` is reported; -2: none
    std::vector<int> reported;
    int finalIndex;
};

class ModeSelectNested : public ::testing::TestWithParam<NestedCase>
{
};

TEST_P(ModeSelectNested, NestedChangesAreReportedInsideTheHandler)
{
    const NestedCase& c = GetParam();
    ModeSelectGroup group(QStringLiteral("Logging mode"), {QStringLiteral("Idle"), QStringLiteral("Sample&store")});
    std::vector<int> reported;
    int depth = 0;
    int maxDepth = 0;
    // Runs again inside itself whenever the reaction changes the selection. depth counts the calls
    // now on the stack, and maxDepth keeps the highest count after they have returned.
    QObject::connect(&group, &ModeSelectGroup::itemIndexChanged, &group, [&](int index) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        reported.push_back(index);
        // The group must have taken over the new index before it signals, since a handler reads it
        // and may change it at once.
        EXPECT_EQ(group.itemIndex(), index);
        const int next = c.reaction(index);
        if (next != -2)
            group.setItemIndex(next);
        --depth;
    });
    group.show();
    userClick(group.button(c.first));
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(group.itemIndex(), c.finalIndex);
    // Each report but the first must come from inside the handler of the one before, so the depth
    // equals the number of reports. Reports delivered one after another would leave it at 1.
    EXPECT_EQ(maxDepth, static_cast<int>(c.reported.size()));
}

// TwoLevels traced: the click reports 1, the reaction selects 0, whose report clears with -1,
// whose report gets -2 and ends the chain. That gives {1, 0, -1} at depth 3.
// ReselectCurrentIsQuiet would recurse without end if selecting the current item reported a
// change.
INSTANTIATE_TEST_SUITE_P(
    Reactions, ModeSelectNested,
    ::testing::Values(NestedCase{"RefuseBackToIdle", 1, [](int i) { return i == 1 ? 0 : -2; }, {1, 0}, 0},
                      NestedCase{"ClearFromInside", 1, [](int i) { return i == 1 ? -1 : -2; }, {1, -1}, -1},
                      NestedCase{"TwoLevels", 1, [](int i) { return i == 1 ? 0 : (i == 0 ? -1 : -2); }, {1, 0, -1}, -1},
                      NestedCase{"ReselectCurrentIsQuiet", 0, [](int i) { return i; }, {0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileNameEditTest, BrowseAcceptsChosenNameAndCancelKeepsText)
{
    FileNameEdit edit;
    edit.setText(QStringLiteral("old.txt"));
    QSignalSpy accepted(&edit, &FileNameEdit::fileNameAccepted);
    QString answer = QStringLiteral("/tmp/chosen.txt");
    QString offered;
    edit.setChooser([&](QWidget*, const QString& current) {
        offered = current;
        return answer;
    });

    edit.browseButton()->click();
    EXPECT_EQ(offered, QStringLiteral("old.txt"));
    EXPECT_EQ(edit.text(), QStringLiteral("/tmp/chosen.txt"));
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(accepted.at(0).at(0).toString(), QStringLiteral("/tmp/chosen.txt"));

    // An empty name from the chooser counts as Cancel: the text stays and no second signal comes.
    // The chooser holds answer by reference, so it sees the change.
    answer.clear();
    edit.browseButton()->click();
    EXPECT_EQ(edit.text(), QStringLiteral("/tmp/chosen.txt"));
    EXPECT_EQ(accepted.count(), 1);
}

TEST(FileNameEditTest, EnterFinishesEditingAndDisablingCoversBrowse)
{
    FileNameEdit edit;
    edit.setPlaceholderText(QStringLiteral("Filename"));
    edit.show();
    QSignalSpy finished(&edit, &FileNameEdit::editingFinished);
    QTest::keyClicks(edit.lineEdit(), QStringLiteral("data.txt"));
    QTest::keyClick(edit.lineEdit(), Qt::Key_Return);
    // Checked before the edit is disabled further down, because a QLineEdit also finishes editing
    // when it loses the focus.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(edit.text(), QStringLiteral("data.txt"));
    EXPECT_EQ(edit.lineEdit()->placeholderText(), QStringLiteral("Filename"));

    edit.setEnabled(false);
    EXPECT_FALSE(edit.browseButton()->isEnabled());
    EXPECT_FALSE(edit.lineEdit()->isEnabled());
}
