// A live main window with the modal boxes and the file dialog replaced by
// recorders, and the program-wide clip state reset.
#pragma once

#include "clip_slots.h"
#include "comparison_run.h"
#include "controls.h"
#include "message_box.h"
#include "spin_edit.h"
#include "unit1.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace kalvimo::test {

struct ShownMessage {
    MessageKind kind;
    QString text;
    bool operator==(const ShownMessage&) const = default;
};

inline void PrintTo(const ShownMessage& m, std::ostream* os)
{
    *os << (m.kind == MessageKind::Error ? "error box: " : "message box: ") << m.text.toStdString();
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        slot1 = {};
        slot2 = {};
        layoutPending = true;
        advisedRun.reset();
        messages.clear();
        choices.clear();
        dialogsShown = 0;
        SetMessageInterceptor([this](MessageKind kind, const QString& text) { messages.push_back({kind, text}); });
        TOpenDialog::SetChooser([this](const TOpenDialog&) -> std::optional<QString> {
            ++dialogsShown;
            const QString choice = choices.empty() ? QString() : choices.front();
            if (!choices.empty())
                choices.pop_front();
            if (choice.isEmpty())
                return std::nullopt;
            return choice;
        });
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    void TearDown() override
    {
        form.reset();
        SetMessageInterceptor({});
        TOpenDialog::SetChooser({});
    }

    // Opens the two clips through their open buttons; no message may come.
    void OpenClips(const QString& clip1, const QString& clip2)
    {
        choices = {clip1, clip2};
        form->BitBtn1->click();
        form->BitBtn2->click();
        ASSERT_TRUE(messages.empty()) << messages.front().text.toStdString();
    }

    void SetSampling(int start, int step, int count, int dist)
    {
        form->StartPos->SetValue(start);
        form->Step->SetValue(step);
        form->Count->SetValue(count);
        form->Dist->SetValue(dist);
    }

    // The next file dialogs return these (an empty one: cancelled); with none
    // left the dialog is cancelled.
    std::deque<QString> choices;
    int dialogsShown = 0;
    std::vector<ShownMessage> messages;
    std::unique_ptr<TForm1> form;
};

} // namespace kalvimo::test
